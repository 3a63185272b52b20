/*
 * Tests the conversion of a path into a file URI and the showing of a path in the file manager. A
 * Recorder stands in for the two reveal services: it records the URI each one is asked for and
 * returns a success flag the test can set. The fixture installs it before each test and clears the
 * services afterwards. The tests show that the first service is asked to show the item, and the
 * second, to open its parent folder, is used only when the first reports failure.
 */
#include "shell/reveal.h"

#include <gtest/gtest.h>

using namespace vt;

namespace {

// Each lambda captures this, so the Recorder must outlive its installation; the fixture keeps it
// as a member and clears the services in TearDown.
struct Recorder {
    bool showOk = true;
    bool openOk = true;
    std::vector<std::string> shown, opened;

    void install() {
        SetRevealServicesForTesting({
            [this](const std::string &uri) { shown.push_back(uri); return showOk; },
            [this](const std::string &uri) { opened.push_back(uri); return openOk; },
        });
    }
};

class RevealTest : public ::testing::Test {
protected:
    void SetUp() override { rec_.install(); }
    void TearDown() override { SetRevealServicesForTesting({}); }
    Recorder rec_;
};

} // namespace

TEST(RevealUri, KeepsEveryByteOfThePath) {
    struct Case { std::string path, uri; };
    // Spaces and the reserved characters % # ? ; & become uppercase %XX escapes. Bytes that are
    // not valid UTF-8, such as FF and FE, are escaped as they are rather than replaced. A relative
    // path, an empty path and a path containing a NUL all give "". The NUL case is built with an
    // explicit length so the string keeps the byte.
    const Case cases[] = {
        {"/tmp/a b/c.txt", "file:///tmp/a%20b/c.txt"},
        {"/x/100%#?;&", "file:///x/100%25%23%3F%3B%26"},
        {"/x/\xE3\x81\x82", "file:///x/%E3%81%82"},          // あ
        {"/x/\xFF\xFE.bin", "file:///x/%FF%FE.bin"},          // not UTF-8
        {"/x/new\nline", "file:///x/new%0Aline"},
        {"relative/name", ""},
        {"", ""},
        {std::string("/x/a\0b", 6), ""},
    };
    for (const auto &c : cases) EXPECT_EQ(FileUriFromPath(c.path), c.uri) << c.path;
    EXPECT_EQ(ParentFolderPath("/a/b/c.txt"), "/a/b");
    // A trailing slash is ignored, and a top-level entry has "/" as its parent.
    EXPECT_EQ(ParentFolderPath("/a/b/"), "/a");
    EXPECT_EQ(ParentFolderPath("/top"), "/");
}

TEST_F(RevealTest, FileManagerFirstThenTheFolder) {
    EXPECT_TRUE(RevealInFileManager("/data/a b.txt"));
    EXPECT_EQ(rec_.shown, std::vector<std::string>{"file:///data/a%20b.txt"});
    EXPECT_TRUE(rec_.opened.empty());

    rec_.showOk = false;
    // Showing the item fails, so its parent folder "/data/sub" is opened instead, and the call
    // still reports success.
    EXPECT_TRUE(RevealInFileManager("/data/sub/x.txt"));
    EXPECT_EQ(rec_.opened, std::vector<std::string>{"file:///data/sub"});

    rec_.openOk = false; // neither way works: reported, nothing else happens
    EXPECT_FALSE(RevealInFileManager("/data/y.txt"));
}

TEST_F(RevealTest, BadPathsAskNothing) {
    EXPECT_FALSE(RevealInFileManager("relative.txt"));
    EXPECT_FALSE(RevealInFileManager(std::string("/a\0b", 4)));
    EXPECT_TRUE(rec_.shown.empty());
    EXPECT_TRUE(rec_.opened.empty());
}

TEST_F(RevealTest, ScriptItemRevealsEachTextInOrder) {
    // The number among the values is skipped, and each text is shown in its own order. An empty
    // list asks for nothing.
    folderopenselect2({std::string("/one"), std::int32_t{7}, std::string("/two")});
    EXPECT_EQ(rec_.shown, (std::vector<std::string>{"file:///one", "file:///two"}));
    folderopenselect2({});
    EXPECT_EQ(rec_.shown.size(), 2u);
}
