// The list filter: yen-sign regular expressions, the filter rows over the
// master list, and the filter's controls.
#include "filelist/listeditem.h"
#include "filelist/yen_regex.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/regex.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vt;

namespace {

const std::string kFolder(kFolderMarker);
const std::string kIllustratorHead =
    "%!PS-Adobe-3.0 EPSF-3.0\r%%Creator: Adobe Illustrator(R) 13.0\r%%Title: a\r";
const std::string kPhotoshopHead = "%!PS-Adobe-3.0 EPSF-3.0\r%%Creator: Adobe Photoshop Version 12.0\r";
const std::string kPlainEpsHead = "%!PS-Adobe-3.0 EPSF-3.0\r%%Title: nobody\r";

using test_support::PatternError;

// ---- Yen-sign regular expressions -------------------------------------------

TEST(YenRegEx, MatchAndReplaceFollowTheYenSignRuleAndTheCaseOption) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);

    struct MatchCase {
        const char *text, *pattern;
        bool caseSensitive, expected;
    };
    const MatchCase matches[] = {
        {"photo.JPG", "¥.jpg$", false, true},
        {"photo.JPG", "¥.jpg$", true, false},
        {"photo.jpg", "¥.jpg", false, true}, // not anchored unless the pattern says so
        {"photojpg", "¥.jpg", false, false}, // the yen sign escapes the dot
        {"a\\b", "¥¥", false, true},         // two yen signs: one literal backslash
        {"ab", "¥¥", false, false},
        {"a.b", "\\.", false, true}, // a backslash stays a backslash
        {"ab", "\\.", false, false},
        {"ÄB", "äb", false, true}, // letters beyond ASCII ignore case too
        {"x", "y", false, false},
    };
    for (const auto &c : matches)
        EXPECT_EQ(MatchYenPattern(c.text, c.pattern, c.caseSensitive), c.expected)
            << c.text << " ~ " << c.pattern;

    struct ReplaceCase {
        const char *text, *pattern, *replacement;
        bool caseSensitive;
        const char *expected;
    };
    const ReplaceCase replaces[] = {
        {"a.b.c", "¥.", "_", false, "a_b_c"}, // every match
        {"a.b", ".", "_", false, "___"},
        {"ABC", "b", "x", false, "AxC"},
        {"ABC", "b", "x", true, "ABC"},
        {"ab", "b", "¥", false, "a¥"}, // the replacement keeps its yen sign
        {"img_1.jpg", "^(img)_(¥d)", "$2-$1", false, "1-img.jpg"},
        {"nothing here", "z", "y", false, "nothing here"},
    };
    for (const auto &c : replaces)
        EXPECT_EQ(ReplaceYenPattern(c.text, c.pattern, c.replacement, c.caseSensitive), c.expected) << c.text;

    EXPECT_TRUE(dialogs.messages().empty());
}

TEST(YenRegEx, AnInvalidPatternShowsTheEngineMessageOncePerCallOrOncePerRun) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);
    const std::string lone = PatternError("\\");
    ASSERT_NE(lone, "");

    // On their own, each call reports: a lone yen sign is a lone backslash.
    EXPECT_FALSE(MatchYenPattern("a", "¥", false));
    EXPECT_EQ(ReplaceYenPattern("a", "¥", "x", false), "a");
    EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{lone, lone}));

    // Within a run, each distinct message once, and every call still gives
    // the neutral result (false, the text unchanged); a valid pattern in the same run works as usual.
    dialogs.requests.clear();
    {
        RegExRun run;
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(MatchYenPattern("a", "¥", false));
            EXPECT_EQ(ReplaceYenPattern("a", "¥", "x", false), "a");
        }
        EXPECT_FALSE(MatchYenPattern("a", "(", false));
        EXPECT_TRUE(MatchYenPattern("ABC", "b", false));
        EXPECT_FALSE(MatchYenPattern("ABC", "b", true)); // same pattern, other case option
        EXPECT_EQ(ReplaceYenPattern("a.b", "¥.", "-", false), "a-b");
        {
            RegExRun nested;
            EXPECT_FALSE(MatchYenPattern("a", "¥", false));
        }
        EXPECT_FALSE(MatchYenPattern("a", "¥", false));
    }
    EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{lone, PatternError("(")}));

    // The next run reports again.
    {
        RegExRun run;
        EXPECT_FALSE(MatchYenPattern("a", "¥", false));
    }
    EXPECT_EQ(dialogs.messages().size(), 3u);
}

// ---- The filter -------------------------------------------------------------

class FilterTest : public test_support::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        scope = std::make_unique<ScopedDialogService>(dialogs);
    }
    void TearDown() override {
        Scheduler::waitIdle(vt::testing::kEventCeiling);
        scope.reset();
        WindowTest::TearDown();
    }

    // A master row as registration writes it; data "" is a zero-length file.
    // Whether it lists a folder is remembered apart from its data.
    void addMaster(const std::string &name, const std::string &data = "data", bool folder = false) {
        Listbox &m = *w->ListBox2();
        const std::string n = std::to_string(m.ListCount());
        ItemStamp stamp;
        stamp.id = ItemIdentity{1, static_cast<ino_t>(m.ListCount() + 1)};
        stamp.folder = folder;
        m.AddRow(test_support::FileListRow{n, name, "", "/tmp/x/" + name, data, "2026/01/0" + n,
                                           name + ".guess", stamp}
                     .cells());
    }
    void addMasters(const std::vector<std::string> &names) {
        for (const auto &n : names) addMaster(n);
    }

    std::vector<std::string> viewNames() const { return test_support::Column(*w->ListBox1(), kNameCell); }

    void preview() { w->PushButton6_Action(*w->PushButton6()); }

    // Chooses a filter row (refiltering even when it is already chosen).
    void chooseRow(int row) {
        if (w->PopupMenu5()->ListIndex() == row)
            preview();
        else
            w->PopupMenu5()->SetListIndex(row);
    }

    // Row 2 with a text and its three boxes, then the Preview button.
    std::vector<std::string> textFilter(const std::string &text, bool caseSensitive, bool regex,
                                        bool exclude) {
        chooseRow(2);
        w->EditField7()->SetText(text);
        w->Checkbox6()->SetValue(caseSensitive);
        w->Checkbox7()->SetValue(regex);
        w->Checkbox16()->SetValue(exclude); // its Action refilters too
        preview();
        return viewNames();
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<ScopedDialogService> scope;
};

using Names = std::vector<std::string>;

TEST_F(FilterTest, RowZeroCopiesEveryMasterRowWithItsPreviewReset) {
    addMaster("a.txt");
    addMaster("folder", kFolder);
    addMaster("c", std::string("\0\x01\xFF", 3));
    w->ListBox1()->SetVisible(false); // as the busy lock leaves it
    chooseRow(0);

    Listbox &v = *w->ListBox1(), &m = *w->ListBox2();
    ASSERT_EQ(v.ListCount(), 3);
    for (int i = 0; i < 3; ++i) {
        for (int c : {0, 1, 3, 4, 5, 6}) EXPECT_EQ(v.Cell(i, c), m.Cell(i, c)) << i << "," << c;
        EXPECT_EQ(v.Cell(i, 2), m.Cell(i, 1));
        EXPECT_EQ(v.CellType(i, 1), Listbox::kTypeEditable);
        EXPECT_EQ(v.CellType(i, 2), Listbox::kTypeEditable);
        EXPECT_EQ(m.Cell(i, 2), ""); // the master list is left as it was
    }
    EXPECT_TRUE(v.Visible());
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 3");
}

TEST_F(FilterTest, TextRowMatchesPlainOrRegularWithCaseAndExclude) {
    addMasters({"Photo.JPG", "ajpgb", "photo.png", "IMG_001.jpg", "noext", "cost$5", "a\\b"});
    struct Case {
        const char *text;
        bool caseSensitive, regex, exclude;
        Names expected;
    };
    const Case cases[] = {
        {"",
         false,
         false,
         false,
         {"Photo.JPG", "ajpgb", "photo.png", "IMG_001.jpg", "noext", "cost$5", "a\\b"}},
        {"", true, true, true, {"Photo.JPG", "ajpgb", "photo.png", "IMG_001.jpg", "noext", "cost$5", "a\\b"}},
        {"jpg", false, false, false, {"Photo.JPG", "ajpgb", "IMG_001.jpg"}},
        {"jpg", true, false, false, {"ajpgb", "IMG_001.jpg"}},
        {"jpg", false, false, true, {"photo.png", "noext", "cost$5", "a\\b"}},
        {"^img", false, true, false, {"IMG_001.jpg"}},
        {"^img", true, true, false, {}},
        {"^img", false, false, false, {}}, // plain: "^" is a character
        {".", false, false, false, {"Photo.JPG", "photo.png", "IMG_001.jpg"}},
        {".",
         false,
         true,
         false,
         {"Photo.JPG", "ajpgb", "photo.png", "IMG_001.jpg", "noext", "cost$5", "a\\b"}},
        {"$5", false, false, false, {"cost$5"}},
        {"¥.p", false, true, false, {"photo.png"}}, // yen sign in a typed pattern
        {"¥¥", false, true, true, {"Photo.JPG", "ajpgb", "photo.png", "IMG_001.jpg", "noext", "cost$5"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textFilter(c.text, c.caseSensitive, c.regex, c.exclude), c.expected)
            << "'" << c.text << "' case " << c.caseSensitive << " regex " << c.regex << " exclude "
            << c.exclude;
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(FilterTest, AnInvalidRegularExpressionIsReportedOncePerRun) {
    for (int i = 0; i < 50; ++i) addMaster("file" + std::to_string(i));
    EXPECT_EQ(textFilter("(", false, true, false), Names{});
    EXPECT_EQ(dialogs.messages(), Names{PatternError("(")});

    // With exclude every row counts as not matching, so every row passes:
    // the exclude box refilters once, the Preview button once more.
    dialogs.requests.clear();
    w->Checkbox16()->SetValue(true);
    EXPECT_EQ(w->ListBox1()->ListCount(), 50);
    preview();
    EXPECT_EQ(w->ListBox1()->ListCount(), 50);
    EXPECT_EQ(dialogs.messages(), (Names{PatternError("("), PatternError("(")}));
}

TEST_F(FilterTest, KindRowsTellFilesFromFoldersByWhatWasListed) {
    addMaster("dir", kFolder, true);
    addMaster("file.txt", "hello");
    addMaster("empty", "");
    addMaster("holds-marker", "abc" + kFolder + "def");
    addMaster("DIR2", kFolder, true);
    addMaster("marker-file", kFolder); // a file whose first bytes are the folder marker

    chooseRow(4);
    EXPECT_EQ(viewNames(), (Names{"file.txt", "empty", "holds-marker", "marker-file"}));
    w->Checkbox16()->SetValue(true); // the kind rows never read the exclude box
    EXPECT_EQ(viewNames(), (Names{"file.txt", "empty", "holds-marker", "marker-file"}));
    chooseRow(5);
    EXPECT_EQ(viewNames(), (Names{"dir", "DIR2"}));
    // The view's rows keep what they listed.
    EXPECT_TRUE(ListedAsFolder(*w->ListBox1(), 0));
}

TEST_F(FilterTest, TypeRowsMatchTheEndOfTheNameInAnyCase) {
    addMasters({"a.jpg", "b.JPEG", "c.Jpg", "d.jpg.txt", "jpg", "e.jpgx", "f.pict", "g.eps", "h.doc", "i.M4B",
                "j.tar.gz", "k.sitx", "l.indd"});
    struct Case {
        int row;
        Names expected;
    };
    const Case cases[] = {
        {8, {"a.jpg", "b.JPEG", "c.Jpg"}},                    // JPG/JPEG
        {7, {"a.jpg", "b.JPEG", "c.Jpg", "f.pict", "g.eps"}}, // images
        {13, {"g.eps"}},                                      // EPS, whatever the content
        {28, {"i.M4B"}},                                      // M4A/M4B/M4P
        {33, {"j.tar.gz", "k.sitx"}},                         // archives
        {37, {"k.sitx"}},                                     // SIT/SITX
        {40, {"d.jpg.txt", "h.doc"}},                         // documents
        {45, {"h.doc"}},                                      // office
        {47, {"h.doc"}},                                      // DOC/DOCX
        {51, {"l.indd"}},                                     // IDD/INDD
        {9, {}},                                              // PNG
    };
    for (const auto &c : cases) {
        chooseRow(c.row);
        EXPECT_EQ(viewNames(), c.expected) << "row " << c.row;
    }

    // Exclude lists the others.
    chooseRow(8);
    w->Checkbox16()->SetValue(true);
    EXPECT_EQ(viewNames(), (Names{"d.jpg.txt", "jpg", "e.jpgx", "f.pict", "g.eps", "h.doc", "i.M4B",
                                  "j.tar.gz", "k.sitx", "l.indd"}));
    EXPECT_TRUE(dialogs.messages().empty());
}

TEST_F(FilterTest, EpsRowsNeedTheNameAndTheCreator) {
    addMaster("ai.eps", kIllustratorHead);
    addMaster("ps.EPS", kPhotoshopHead);
    addMaster("plain.eps", kPlainEpsHead);
    addMaster("ai-named.ai", kIllustratorHead);
    addMaster("h.jpg", "\xFF\xD8\xFF");

    chooseRow(54);
    EXPECT_EQ(viewNames(), Names{"ai.eps"});
    chooseRow(55);
    EXPECT_EQ(viewNames(), Names{"ps.EPS"});
    // Exclude works only among the names ending in ".eps".
    w->Checkbox16()->SetValue(true);
    EXPECT_EQ(viewNames(), (Names{"ai.eps", "plain.eps"}));
    chooseRow(54);
    EXPECT_EQ(viewNames(), (Names{"ps.EPS", "plain.eps"}));
}

TEST_F(FilterTest, ARefilterDiscardsWhatWasDoneToTheViewAlone) {
    addMasters({"one", "two", "three"});
    chooseRow(0);
    Listbox &v = *w->ListBox1();
    v.RemoveRow(1);
    v.SetCell(0, 2, "typed");
    v.SetCell(0, 1, "renamed");
    preview();
    ASSERT_EQ(viewNames(), (Names{"one", "two", "three"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.Cell(i, 2), v.Cell(i, 1));
}

TEST_F(FilterTest, NoMasterRowsOrASeparatorKeepTheViewButRewriteTheCount) {
    Listbox &v = *w->ListBox1();
    v.AddRow({"0", "stray", "stray"});
    v.SetVisible(false);
    preview();
    EXPECT_EQ(viewNames(), Names{"stray"});
    EXPECT_TRUE(v.Visible());
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : 1");

    addMasters({"a", "b"});
    for (int separator : {1, 3, 6}) {
        w->PopupMenu5()->SetListIndex(separator);
        EXPECT_EQ(viewNames(), Names{"stray"}) << separator;
    }
}

TEST_F(FilterTest, RunsOnAWorkerWithItsMessageShownFromTheMainStack) {
    for (int i = 0; i < 20; ++i) addMaster(i % 2 ? "x.png" : "y.jpg");
    chooseRow(2);
    w->EditField7()->SetText("[");
    w->Checkbox7()->SetValue(true);
    Scheduler::setSwitchOnEveryYield(true);
    Thread worker;
    worker.setRunHandler([this](Thread &) { w->MP_Filtering(); });
    worker.Run();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    Scheduler::setSwitchOnEveryYield(false);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_TRUE(dialogs.requests[0].onMainStack);
    EXPECT_EQ(dialogs.requests[0].text, PatternError("["));
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
}

// A big list is filtered by a job, with the window locked until the view
// and its preview are rebuilt; the view's rows refer to the master's texts.
TEST_F(FilterTest, ABigListIsRebuiltByAJobThatLocksTheWindow) {
    constexpr int kRows = 50000;
    Listbox &m = *w->ListBox2();
    for (int i = 0; i < kRows; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + (i % 2 ? ".png" : ".JPG");
        m.AddRow({std::to_string(i + 1), name, "", "/photos/library/2024/" + name, "data"});
    }
    chooseRow(8); // JPG/JPEG
    EXPECT_FALSE(Scheduler::idle());
    Scheduler::setSwitchOnEveryYield(true);
    Scheduler::step(); // the job starts and gives the event loop its turn
    Scheduler::setSwitchOnEveryYield(false);
    EXPECT_TRUE(w->p_ProtectCheck);
    EXPECT_FALSE(w->ListBox1()->Visible());
    ASSERT_TRUE(Scheduler::waitIdle(std::chrono::milliseconds(60000)));
    EXPECT_FALSE(w->p_ProtectCheck);
    Listbox &v = *w->ListBox1();
    EXPECT_TRUE(v.Visible());
    ASSERT_EQ(v.ListCount(), kRows / 2);
    EXPECT_EQ(w->StaticText2()->Text(), "Item Count : " + std::to_string(kRows / 2));
    for (int i : {0, 1, kRows / 2 - 1}) {
        EXPECT_EQ(v.Cell(i, kNameCell), m.Cell(2 * i, kNameCell));
        EXPECT_EQ(v.Cell(i, kPreviewCell), v.Cell(i, kNameCell));
        EXPECT_EQ(v.Cell(i, kNumberCell), std::to_string(2 * i + 1));
        EXPECT_EQ(&v.Cell(i, kPathCell), &m.Cell(2 * i, kPathCell));
        EXPECT_EQ(m.Cell(2 * i, kPreviewCell), "");
    }
}

// ---- The filter's controls ----------------------------------------------------

TEST_F(FilterTest, PopupHoldsFiftySixRowsWithSeparatorsCounted) {
    PopupMenu &p = *w->PopupMenu5();
    ASSERT_EQ(p.ListCount(), 56);
    EXPECT_EQ(p.ListIndex(), 0);
    for (int r : {1, 3, 6, 15, 25, 32, 39, 44, 49, 53}) EXPECT_EQ(p.List(r), "-") << r;
    EXPECT_EQ(p.List(0), "なし");
    EXPECT_EQ(p.List(2), "文字列");
    EXPECT_EQ(p.List(28), "M4A/M4B/M4P");
    EXPECT_EQ(p.List(54), "EPS(Illustrator)");
    EXPECT_EQ(p.List(55), "EPS(Photoshop)");
}

TEST_F(FilterTest, ChoosingARowShowsHidesAndResetsTheOptions) {
    addMasters({"a.jpg", "b.png"});
    auto shown = [&] {
        return std::vector<bool>{w->EditField7()->Visible(), w->Checkbox6()->Visible(),
                                 w->Checkbox7()->Visible(), w->Checkbox16()->Visible()};
    };
    using Shown = std::vector<bool>;

    // Row 2 with a typed text: the text takes effect only at the next refilter.
    chooseRow(2);
    EXPECT_EQ(shown(), (Shown{true, true, true, true}));
    w->EditField7()->SetText("png");
    w->Checkbox6()->SetValue(true);
    w->Checkbox7()->SetValue(true);
    EXPECT_EQ(viewNames(), (Names{"a.jpg", "b.png"}));
    preview();
    EXPECT_EQ(viewNames(), Names{"b.png"});

    // Row 0 hides and empties; row 2 again shows the field empty and the boxes unchecked.
    chooseRow(0);
    EXPECT_EQ(shown(), (Shown{false, false, false, false}));
    EXPECT_EQ(w->EditField7()->Text(), "");
    EXPECT_TRUE(w->Checkbox6()->Value()); // kept while hidden
    chooseRow(2);
    EXPECT_EQ(w->EditField7()->Text(), "");
    EXPECT_FALSE(w->Checkbox6()->Value());
    EXPECT_FALSE(w->Checkbox7()->Value());
    EXPECT_EQ(viewNames(), (Names{"a.jpg", "b.png"}));

    // Exclude checked under a type row stays checked while hidden and applies again.
    chooseRow(9);
    EXPECT_TRUE(w->Checkbox16()->Visible());
    w->Checkbox16()->SetValue(true);
    EXPECT_EQ(viewNames(), Names{"a.jpg"});
    chooseRow(0);
    EXPECT_FALSE(w->Checkbox16()->Visible());
    EXPECT_TRUE(w->Checkbox16()->Value());
    EXPECT_EQ(viewNames(), (Names{"a.jpg", "b.png"}));
    chooseRow(9);
    EXPECT_TRUE(w->Checkbox16()->Visible());
    EXPECT_EQ(viewNames(), Names{"a.jpg"});

    // No current row hides the options like row 0.
    w->PopupMenu5()->SetListIndex(-1);
    EXPECT_EQ(shown(), (Shown{false, false, false, false}));
}

} // namespace
