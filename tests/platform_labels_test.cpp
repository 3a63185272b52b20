/*
 * Checks how label and message texts are looked up: a key such as "NameModule.<function>" or
 * "Report.<name>" is searched in the catalogue "i18n/labels.<language>.txt" under the resources
 * folder, and the built-in English default is returned when no catalogue or entry gives a text.
 * The fixture steers the resources folder and the label language through the testing hooks, so
 * each test picks its catalogue and locale without touching the process environment.
 */
#include "platform/fserror.h"
#include "platform/labels.h"

#include "platform/resources.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <set>

using namespace vt;

namespace {

// Points the resources folder at `folder` for one test and restores the
// system language afterwards.
class LabelsTest : public ::testing::Test {
protected:
    // Both hooks are reset after every test so a folder or language set by one test never leaks
    // into the next.
    void TearDown() override {
        SetResourcesFolderForTesting("");
        SetLabelLanguageForTesting("");
    }

    void useResources(const std::string &folder) { SetResourcesFolderForTesting(folder); }

    std::string writeCatalogue(const std::string &language, const std::string &text) {
        const std::string folder = dir_.path().toStdString();
        std::filesystem::create_directories(folder + "/i18n");
        // Binary mode writes the test's bytes exactly, so the BOM and the CRLF line ends reach the
        // parser unchanged.
        std::ofstream(folder + "/i18n/labels." + language + ".txt", std::ios::binary) << text;
        // The caller hands this folder to useResources; for language "xx" the file written is
        // "<folder>/i18n/labels.xx.txt".
        return folder;
    }

    // Each test gets its own empty temporary folder, removed when the fixture is destroyed.
    QTemporaryDir dir_;
};

} // namespace

TEST_F(LabelsTest, EnglishDefaultsWithoutCatalogue) {
    useResources(dir_.path().toStdString()); // no i18n folder at all
    SetLabelLanguageForTesting("ja_JP.UTF-8");
    const auto &labels = NameModule::AllLabels();
    // The count is pinned at 30, and the insert check below fails on any function name listed
    // twice.
    ASSERT_EQ(labels.size(), 30u);
    std::set<std::string> functions;
    for (const auto &l : labels) {
        EXPECT_TRUE(functions.insert(l.function).second) << l.function;
        EXPECT_EQ(LocalizedString(std::string("NameModule.") + l.function, l.englishDefault),
                  l.englishDefault);
    }
    EXPECT_EQ(NameModule::c_Name_PushButton1(), "Run");
    // The English defaults are compared byte for byte, so their spelling stays exactly as built
    // in.
    EXPECT_EQ(NameModule::c_Name_PushButton6(), "Previw");
    EXPECT_EQ(NameModule::c_Name_StaticText2(), "Item Count : ");
    EXPECT_EQ(NameModule::c_Name_Popupmenu1_Replace(), "Search && Replace");
    EXPECT_EQ(NameModule::c_Name_Popupmenu1_CangeExtension(), "CangeExtension");
    EXPECT_EQ(NameModule::c_Name_CheckBox2(), "Guess Extension");
    // Two separate keys share this English text; the Japanese catalogue and the "xx" catalogue
    // below tell them apart.
    EXPECT_EQ(NameModule::c_Name_Popupmenu1_GuessExtension(), "Guess Extension");
    EXPECT_EQ(NameModule::c_Name_Popupmenu2_Folders(), "Folders");
}

TEST_F(LabelsTest, ShippedJapaneseCatalogue) {
    useResources(VT_SOURCE_RESOURCES);
    for (const auto &l : NameModule::AllLabels()) {
        const std::string ja =
            LocalizedString(std::string("NameModule.") + l.function, l.englishDefault, "ja");
        // Every label must have a Japanese entry whose text differs from its English default.
        EXPECT_NE(ja, l.englishDefault) << l.function << " has no Japanese text";
    }
    EXPECT_EQ(NameModule::c_Name_PushButton1("ja"), "処理実行");
    EXPECT_EQ(NameModule::c_Name_StaticText2("ja"), "項目数 : "); // the trailing blank stays
    EXPECT_EQ(NameModule::c_Name_ListBox1_Preview("ja"), "変更後ファイル名");
    EXPECT_NE(NameModule::c_Name_CheckBox2("ja"), NameModule::c_Name_Popupmenu1_GuessExtension("ja"));
    // English is built in, and a language without a catalogue falls back to it.
    EXPECT_EQ(NameModule::c_Name_PushButton1("en"), "Run");
    // A language with a region and no catalogue of its own still gets the built-in English.
    EXPECT_EQ(NameModule::c_Name_PushButton1("de_DE"), "Run");

    // The failure reports' texts, their argument put in place.
    for (const auto &t : ReportText::AllTexts()) {
        const std::string ja = LocalizedString(std::string("Report.") + t.name, t.englishDefault, "ja");
        EXPECT_NE(ja, t.englishDefault) << t.name << " has no Japanese text";
    }
    // The count argument is put into the translated header and into the English one.
    EXPECT_EQ(ReportText::FailureHeader(3, "ja"), "処理できなかった項目があります（3 件）");
    EXPECT_EQ(ReportText::FailureHeader(3, "en"), "Some items could not be processed (3):");
    EXPECT_EQ(ReportText::SameFileAs("/a/b", "ja"), "「/a/b」と同じファイルで、コピーではありません");
    // Error codes from fserror.h map to their own report texts in each language.
    EXPECT_EQ(ReportText::ForError(kFileDiskFull, "ja"), "ディスクの空き容量が足りません");
    EXPECT_EQ(ReportText::ForError(kFileIOError, "en"), "a read or write error occurred");
}

TEST_F(LabelsTest, UserLanguageChoosesTheCatalogue) {
    useResources(VT_SOURCE_RESOURCES);
    struct Case {
        const char *language;
        const char *run;
    };
    // Region, encoding suffix and hyphen spellings of Japanese all choose the Japanese catalogue;
    // "C", English and French choose English.
    const Case cases[] = {
        {"ja_JP.UTF-8", "処理実行"}, {"ja-JP", "処理実行"}, {"ja", "処理実行"},
        {"en_US.UTF-8", "Run"},      {"C", "Run"},          {"fr_FR", "Run"},
    };
    for (const auto &c : cases) {
        SetLabelLanguageForTesting(c.language);
        EXPECT_EQ(NameModule::c_Name_PushButton1(), c.run) << c.language;
    }
}

TEST_F(LabelsTest, CatalogueFormatAndSeparateKeys) {
    // BOM, CRLF line ends, comments, blanks around the key, "=" inside a
    // value, and a translation for only one of the two "Guess Extension" keys.
    useResources(writeCatalogue("xx", "\xEF\xBB\xBFNameModule.c_Name_PushButton1=Go\r\n"
                                      "# NameModule.c_Name_PushButton2=commented out\n"
                                      "\n"
                                      "  NameModule.c_Name_StaticText6 =a=b \n"
                                      "NameModule.c_Name_Popupmenu1_GuessExtension=Guess it\n"
                                      "not an entry\n"
                                      "NameModule.c_Name_PushButton3="));
    EXPECT_EQ(NameModule::c_Name_PushButton1("xx"), "Go");
    // The commented-out line gives no entry, so the English default is returned.
    EXPECT_EQ(NameModule::c_Name_PushButton2("xx"), "Clear");
    // Blanks around the key are dropped, the value is split at the first "=" only, and its
    // trailing blank is kept.
    EXPECT_EQ(NameModule::c_Name_StaticText6("xx"), "a=b ");
    EXPECT_EQ(NameModule::c_Name_Popupmenu1_GuessExtension("xx"), "Guess it");
    // The entry for the menu's "Guess Extension" key does not reach the checkbox's key.
    EXPECT_EQ(NameModule::c_Name_CheckBox2("xx"), "Guess Extension");
    EXPECT_EQ(NameModule::c_Name_PushButton3("xx"), "Run Selected Files"); // empty text: default
}

// Messages with counts and names: every part filled in once, in both
// languages, and a name that itself holds "%2" shown as it is.
TEST_F(LabelsTest, MessagesFillInTheirPartsOnce) {
    useResources(VT_SOURCE_RESOURCES);
    EXPECT_EQ(NotListedMessage(3, "en"), "3 items could not be listed: their paths are too long");
    EXPECT_EQ(NotListedMessage(3, "ja"), "パスが長すぎるため、3 件の項目を登録できませんでした");
    // The inserted names themselves hold "%2" and "%1"; each must appear once, quoted, and never
    // be substituted again.
    const std::string en = LeftUnderTemporaryNameMessage("/d/vt-swap-%2", "a%1", "b", "en");
    EXPECT_NE(en.find("\"/d/vt-swap-%2\""), std::string::npos) << en;
    EXPECT_NE(en.find("\"a%1\""), std::string::npos) << en;
    EXPECT_NE(en.find("\"b\""), std::string::npos) << en;
    const std::string ja = LeftUnderTemporaryNameMessage("/d/vt-swap-%2", "a%1", "b", "ja");
    EXPECT_NE(ja.find("「/d/vt-swap-%2」"), std::string::npos) << ja;
    EXPECT_NE(ja.find("「a%1」"), std::string::npos) << ja;
    EXPECT_NE(ja.find("「b」"), std::string::npos) << ja;
}
