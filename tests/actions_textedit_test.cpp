// The name text edits: the split into base and extension, inserting and
// deleting characters, search and replace, and their previews on the list.
#include "actions/actionrows.h"
#include "actions/nameedit.h"
#include "actions/namesplit.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vt;
using namespace std::string_literals;

// ---- Name split ---------------------------------------------------------------

TEST(NameSplit, CutsAtTheLastDotWithOneToNineBytesAfterIt) {
    struct Case {
        std::string name, base, extension;
    };
    // The cases pin the split rule: the last dot that is not the final byte starts the extension
    // when 1 to 9 bytes follow it. For example, "archive.abcdefghi" has 9 bytes after its dot and
    // splits, while "archive.abcdefghij" has 10 and stays whole. "a.b." skips its final dot and
    // splits at index 1, since ".b." leaves 2 bytes after it. Lengths count bytes, so 3 three-byte
    // characters after the dot just fit.
    const Case cases[] = {
        {"photo.jpg", "photo", ".jpg"},
        {"a.b.c", "a.b", ".c"},
        {"x..y", "x.", ".y"},
        {"a.", "a.", ""},     // a final dot begins no extension
        {"a.b.", "a", ".b."}, // ... but can end one
        {"x..", "x", ".."},
        {".profile", "", ".profile"},
        {".", ".", ""},
        {"..", "", ".."},
        {"README", "README", ""},
        {"", "", ""},
        {"archive.abcdefghi", "archive", ".abcdefghi"},
        {"archive.abcdefghij", "archive.abcdefghij", ""},
        {"x.y.abcdefghij", "x.y.abcdefghij", ""}, // an earlier dot is never used
        {"写真.日本語", "写真", ".日本語"},       // 9 bytes
        {"資料.テキスト", "資料.テキスト", ""},   // 12 bytes
        {"報告書.txt", "報告書", ".txt"},
        {"a\0b.t\0t"s, "a\0b"s, ".t\0t"s}, // bytes are bytes
        {"\xff.\xfe", "\xff", ".\xfe"},
    };
    // Each case also checks that base plus extension gives back the name, so no split may drop or
    // add a byte. Embedded NULs and invalid UTF-8 are included.
    for (const Case &c : cases) {
        const NameSplit s = MG_KakuchoshiBunri(c.name);
        EXPECT_EQ(s.base, c.base) << c.name;
        EXPECT_EQ(s.extension, c.extension) << c.name;
        EXPECT_EQ(s.base + s.extension, c.name);
    }
}

// ---- Insert -------------------------------------------------------------------

TEST(InsertText, ByModeDirectionAndProtection) {
    struct Case {
        InsertMode mode;
        bool fromTail;
        int n;
        bool protect;
        std::string name, text, expected;
    };
    // In Position mode, n counts characters from the head, or from the tail when fromTail is set.
    // With protection the count runs over the base alone, so n=2 from the tail of "report.txt"
    // lands inside "report" as "repoXrt.txt". Without protection it lands inside ".txt" as
    // "report.tXxt".
    const auto H = InsertMode::Head, T = InsertMode::Tail, P = InsertMode::Position;
    // Out-of-range positions clamp rather than fail. A head count of 50 or -3 puts the text at the
    // end of the base or at the start. An empty text leaves the name as it is.
    const Case cases[] = {
        {H, false, 0, true, "report.txt", "new_", "new_report.txt"},
        {H, false, 0, false, "report.txt", "new_", "new_report.txt"},
        {T, false, 0, true, "report.txt", "_old", "report_old.txt"},
        {T, false, 0, false, "report.txt", "_old", "report.txt_old"},
        {T, false, 0, true, "archive.tar.gz", "_x", "archive.tar_x.gz"},
        {T, false, 0, true, "README", "_x", "README_x"},
        {P, false, 3, true, "report.txt", "X", "repXort.txt"},
        {P, false, 0, true, "report.txt", "X", "Xreport.txt"},
        {P, false, 6, true, "report.txt", "X", "reportX.txt"},
        {P, true, 2, true, "report.txt", "X", "repoXrt.txt"},
        {P, true, 2, false, "report.txt", "X", "report.tXxt"},
        {P, true, 0, true, "report.txt", "X", "reportX.txt"},
        {P, true, 6, true, "report.txt", "X", "Xreport.txt"},
        {P, false, 1, true, "写真.jpg", "X", "写X真.jpg"}, // characters, not bytes
        // Beyond the text: the head count puts it last, the tail count first.
        {P, false, 50, true, "report.txt", "X", "reportX.txt"},
        {P, true, 50, true, "report.txt", "X", "Xreport.txt"},
        {P, false, -3, false, "ab", "X", "Xab"},
        {P, false, 2, true, "ab", "", "ab"},
    };
    // The failure message prints the mode, direction and count, because many cases share a name.
    for (const Case &c : cases)
        EXPECT_EQ(MG_MojiTuika(c.name, c.text, c.mode, c.fromTail, c.n, c.protect), c.expected)
            << c.name << " mode " << int(c.mode) << " tail " << c.fromTail << " n " << c.n;
}

// ---- Delete -------------------------------------------------------------------

TEST(DeleteText, ByModeDirectionAndProtection) {
    struct Case {
        DeleteMode mode;
        int n, m;
        bool fromHead, protect;
        std::string name, expected;
    };
    // In Range mode, n is the 1-based start character and m is how many to delete. With fromHead
    // false, both are counted from the tail toward the head. For example, R,2,3 on "abcdefgh" from
    // the tail starts at "g" and removes g, f and e, which gives "abcdh".
    const auto H = DeleteMode::Head, T = DeleteMode::Tail, R = DeleteMode::Range;
    // A range that runs past either end is cut at that end: from the tail, start 6 is "c", and
    // deleting 5 takes c, b, a and stops. A zero or negative count deletes nothing. Protection
    // keeps the extension found by the split out of reach, so it has no effect on
    // "archive.abcdefghij".
    const Case cases[] = {
        {H, 2, 0, true, true, "abcdefgh", "cdefgh"},
        {T, 2, 0, true, true, "abcdefgh", "abcdef"},
        {R, 2, 3, true, true, "abcdefgh", "aefgh"},
        {R, 2, 3, false, true, "abcdefgh", "abcdh"},
        {H, 2, 0, true, true, "abcdefgh.txt", "cdefgh.txt"},
        {T, 2, 0, true, true, "abcdefgh.txt", "abcdef.txt"},
        {R, 2, 3, true, true, "abcdefgh.txt", "aefgh.txt"},
        {R, 2, 3, false, true, "abcdefgh.txt", "abcdh.txt"},
        {T, 2, 0, true, false, "abcdefgh.txt", "abcdefgh.t"},
        {R, 2, 3, false, false, "abcdefgh.txt", "abcdefght"},
        {H, 2, 0, true, true, "写真アルバム.jpg", "アルバム.jpg"},
        {R, 3, 2, false, true, "写真アルバム.jpg", "写真バム.jpg"},
        // Nothing to delete.
        {H, 0, 0, true, true, "abc.txt", "abc.txt"},
        {T, 0, 0, true, true, "abc.txt", "abc.txt"},
        {R, 2, 0, true, true, "abcdefgh", "abcdefgh"},
        {R, 2, 0, false, true, "abcdefgh", "abcdefgh"},
        {R, 0, 0, true, true, "abcdefgh", "abcdefgh"},
        {R, 0, 0, false, true, "abcdefgh", "abcdefgh"},
        // Ranges at the ends.
        {R, 1, 3, true, true, "abcdefgh", "defgh"},
        {R, 1, 3, false, true, "abcdefgh", "abcde"},
        {R, 8, 1, false, true, "abcdefgh", "bcdefgh"},
        {R, 6, 3, false, true, "abcdefgh", "defgh"},
        {R, 6, 5, false, true, "abcdefgh", "defgh"},   // runs past the head
        {R, 7, 5, true, true, "abcdefgh", "abcdef"},   // runs past the tail
        {R, 9, 2, true, true, "abcdefgh", "abcdefgh"}, // starts past the tail
        {R, 9, 2, false, true, "abcdefgh", "abcdefgh"},
        // Negative counts: nothing is deleted and nothing repeated.
        {R, 5, -2, true, false, "abcdefgh", "abcdefgh"},
        {R, 5, -2, false, false, "abcdefgh", "abcdefgh"},
        {H, -3, 0, true, false, "abcdefgh", "abcdefgh"},
        {T, -3, 0, true, false, "abcdefgh", "abcdefgh"},
        // The whole text, or more.
        {H, 8, 0, true, true, "abcdefgh.txt", ".txt"},
        {T, 8, 0, true, false, "abcdefgh", ""},
        {H, 99, 0, true, false, "abcdefgh", ""},
        {T, 99, 0, true, true, "abcdefgh.txt", ".txt"},
        // No extension by the split: protection changes nothing.
        {T, 2, 0, true, true, "archive.abcdefghij", "archive.abcdefgh"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MG_MojiSakujo(c.name, c.mode, c.n, c.m, c.fromHead, c.protect), c.expected)
            << c.name << " mode " << int(c.mode) << " n " << c.n << " m " << c.m << " head " << c.fromHead
            << " protect " << c.protect;
}

TEST(DeleteText, ExtremeCountsGiveATextWithoutOverflow) {
    // The lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in an int. Negating it would therefore not give an int32 minimum.
    const std::int32_t big = 2147483647, low = -2147483647 - 1;
    for (DeleteMode mode : {DeleteMode::Head, DeleteMode::Tail, DeleteMode::Range})
        for (bool head : {true, false}) {
            EXPECT_NO_THROW(MG_MojiSakujo("abc.txt", mode, big, big, head, true));
            EXPECT_NO_THROW(MG_MojiSakujo("abc.txt", mode, low, low, head, true));
        }
    // A tail count at the int32 minimum puts the text last. This mirrors a negative head count,
    // which puts it first.
    EXPECT_EQ(MG_MojiTuika("abc", "X", InsertMode::Position, true, low, false), "abcX");
}

// ---- The window -----------------------------------------------------------------

namespace {

class TextEditWindowTest : public test_support::WindowTest {
protected:
    // Rows as the filter leaves them: the preview equal to the name.
    void fill(const std::vector<std::string> &names) {
        // Each fill clears the list first, so rows from an earlier case never mix in. Rows are
        // numbered from 1, and each path is "/tmp/" plus the name. Later tests read these cells
        // back to check that only previews change.
        Listbox &list = *w->ListBox1();
        list.DeleteAllRows();
        for (std::size_t i = 0; i < names.size(); ++i)
            list.AddRow(test_support::FileListRow{
                std::to_string(i + 1), names[i], names[i], "/tmp/" + names[i], "data", "date", names[i], {}}
                            .cells());
    }
    // Reads only the preview column, in row order.
    std::vector<std::string> previews() const { return test_support::Column(*w->ListBox1(), kPreviewCell); }
};

class TreeFixturePreview : public test_support::TreeWindowTest {
protected:
    std::vector<std::string> previews() const { return test_support::Column(*w->ListBox1(), kPreviewCell); }
};

} // namespace

// Only the first two elements are written: the third survives both calls. An empty vector is grown
// to exactly two elements.
TEST_F(TextEditWindowTest, SplitWritesBothElementsOnlyAndGrowsAShortArray) {
    std::vector<std::string> parts{"old", "old", "keep"};
    w->MP_KakuchoshiBunri("photo.jpg", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"photo", ".jpg", "keep"}));
    w->MP_KakuchoshiBunri("README", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"README", "", "keep"}));
    std::vector<std::string> empty;
    w->MP_KakuchoshiBunri("a.b", empty);
    EXPECT_EQ(empty, (std::vector<std::string>{"a", ".b"}));
}

// The last argument is false in every case, so search and replacement are plain text. "$1¥1" and
// "." stand for themselves. Ignoring case folds the non-ASCII "Ä" to "ä", while case-sensitive
// matching leaves "ÄRGER" alone. An empty search text changes nothing.
TEST_F(TextEditWindowTest, PlainReplaceIgnoresCaseByCharacterOrComparesBytes) {
    struct Case {
        std::string text, search, replacement;
        bool caseSensitive;
        std::string expected;
    };
    const Case cases[] = {
        {"DSC05", "dsc", "trip", false, "trip05"},
        {"DSC05", "dsc", "trip", true, "DSC05"},
        {"a-b-c", "-", "", false, "abc"},
        {"a-b", "-", "$1¥1", false, "a$1¥1b"}, // inserted literally
        {"ÄRGER ärger", "ä", "ae", false, "aeRGER aerger"},
        {"ÄRGER ärger", "ä", "ae", true, "ÄRGER aerger"},
        {"abc", "", "x", false, "abc"},
        {"ver1.2", ".", "_", false, "ver1_2"}, // no pattern syntax
    };
    for (const Case &c : cases)
        EXPECT_EQ(w->MP_KensakuOkikae(c.text, c.search, c.replacement, c.caseSensitive, false), c.expected)
            << c.text << " / " << c.search;
}

// With Checkbox13 as first set, only the base is searched, and case is ignored. So "JPG.jpg"
// becomes "png.jpg", and names whose base lacks the text keep their preview. Clearing it lets the
// extension be searched too.
TEST_F(TextEditWindowTest, ReplacePreviewSearchesTheBaseOnlyUnderProtection) {
    fill({"photo.jpg", "README", ".profile", "JPG.jpg", "手帳.jpg"});
    Listbox &master = *w->ListBox2();
    // A row in ListBox2 lets the test show that a replace preview never writes to that list.
    master.AddRow(
        test_support::FileListRow{"1", "photo.jpg", "photo.jpg", "/tmp/photo.jpg", "", "", "", {}}.cells());
    w->EditField1()->SetText("jpg");
    w->EditField2()->SetText("png");
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(),
              (std::vector<std::string>{"photo.jpg", "README", ".profile", "png.jpg", "手帳.jpg"}));
    w->Checkbox13()->SetValue(false);
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(),
              (std::vector<std::string>{"photo.png", "README", ".profile", "png.png", "手帳.png"}));
    // Only the previews change.
    EXPECT_EQ(w->ListBox1()->Cell(0, 1), "photo.jpg");
    EXPECT_EQ(w->ListBox1()->Cell(0, 3), "/tmp/photo.jpg");
    EXPECT_EQ(master.Cell(0, 2), "photo.jpg");
}

TEST_F(TextEditWindowTest, ReplacePreviewNormalisesTheTypedTextsAsTheNamesWere) {
    // The listed name is in composed form; the search text is typed decomposed.
    fill({"\xe3\x81\x8c.txt"});                           // が
    // The search text is in decomposed form while the listed name is composed. The whole name
    // therefore becomes "x.txt" only if both are brought to one form before matching.
    w->EditField1()->SetText("\xe3\x81\x8b\xe3\x82\x99"); // か + combining voiced mark
    w->EditField2()->SetText("x");
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(), (std::vector<std::string>{"x.txt"}));
}

TEST_F(TextEditWindowTest, AnUnusableRegularExpressionIsReportedOnceAndRenamesNothing) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);
    struct Case {
        std::string search, replacement;
    };
    // Each pattern fails in its own way: in the pattern itself, through the yen sign, or through a
    // group reference the pattern lacks. Every one must give exactly one message and no changed
    // preview.
    const Case cases[] = {
        {"(", "x"},      // unbalanced group
        {"¥", "x"},      // the yen sign alone is a lone backslash
        {"(a)", "${9}"}, // no such group
    };
    for (const Case &c : cases) {
        // Clearing the recorded requests makes each case count only its own message.
        dialogs.requests.clear();
        fill({"a.txt", "ab.jpg", "abc"});
        // Row 1's cell 2 gets a text of its own before each pass. The checks still expect every
        // preview to equal its listed name.
        w->ListBox1()->SetCell(1, 2, "typed by the user");
        w->EditField1()->SetText(c.search);
        w->EditField2()->SetText(c.replacement);
        w->Checkbox5()->SetValue(true);
        w->MP_MojiOkikae();
        // ASSERT stops the case before messages()[0] is read when no message came.
        ASSERT_EQ(dialogs.messages().size(), 1u) << c.search;
        EXPECT_FALSE(dialogs.messages()[0].empty());
        EXPECT_EQ(previews(), (std::vector<std::string>{"a.txt", "ab.jpg", "abc"})) << c.search;
    }
}

// Errors that only show on some names: the up-front check passes, and each
// failing row keeps its own name (never its bare extension or ""), with the
// engine's message once for the pass.
TEST_F(TextEditWindowTest, ARegularExpressionThatFailsOnSomeNamesLeavesThemAsTheyAre) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);
    // Forty "a" followed by "!" never satisfies "(a+)+$", so the engine backtracks on this long
    // name until it gives up. The shorter names stay within its limit.
    const std::string runaway = std::string(40, 'a') + "!";
    struct Case {
        std::string search, replacement;
    };
    const Case cases[] = {
        {"(*UCP)a", "${x}"}, // a leading verb: no up-front check of the replacement
        {"(a+)+$", "x"},     // the engine's match limit on the long name only
    };
    for (const bool protect : {true, false}) {
        for (const Case &c : cases) {
            dialogs.requests.clear();
            fill({runaway + ".txt", "bcd.txt", "a", "xa.jpg"});
            w->EditField1()->SetText(c.search);
            w->EditField2()->SetText(c.replacement);
            w->Checkbox5()->SetValue(true);
            w->Checkbox13()->SetValue(protect);
            w->MP_MojiOkikae();
            // Several rows may fail in one pass, yet exactly one message is expected for the pass.
            EXPECT_EQ(dialogs.messages().size(), 1u) << c.search;
            const std::vector<std::string> p = previews();
            ASSERT_EQ(p.size(), 4u);
            EXPECT_EQ(p[0], runaway + ".txt") << c.search;
            EXPECT_EQ(p[1], "bcd.txt") << c.search;
            // For "(a+)+$" with protection, the base "xa" ends in "a" and becomes "xx", giving
            // "xx.jpg". Without protection, "xa.jpg" ends in "jpg", so nothing matches and it
            // keeps its name. With "${x}" every matching row fails, so "a" and "xa.jpg" stay.
            if (c.replacement == "x") { // the short names match as usual
                EXPECT_EQ(p[2], "x") << c.search;
                EXPECT_EQ(p[3], protect ? "xx.jpg" : "xa.jpg") << c.search;
            } else {
                EXPECT_EQ(p[2], "a") << c.search;
                EXPECT_EQ(p[3], "xa.jpg") << c.search;
            }
        }
    }
}

// On an empty list, even an unusable pattern with regular expressions on must raise no dialog from
// any of the three previews.
TEST_F(TextEditWindowTest, ReplacePreviewOnAnEmptyListReadsNothing) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);
    w->EditField1()->SetText("(");
    w->Checkbox5()->SetValue(true);
    w->MP_MojiOkikae();
    w->MP_MojiTuika();
    w->MP_MojiSakujo();
    EXPECT_TRUE(dialogs.requests.empty());
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
}

TEST_F(TextEditWindowTest, InsertPreviewReadsItsPage) {
    fill({"report.txt", "写真.jpg", "folder.d"});
    w->EditField3()->SetText("X");
    // List index 2 of PopupMenu3 is the position mode. It shows EditField4 for the count; the
    // other two modes here, head and tail, hide it.
    w->PopupMenu3()->SetListIndex(2);
    EXPECT_TRUE(w->EditField4()->Visible());
    w->EditField4()->SetText("1");
    w->MP_MojiTuika();
    EXPECT_EQ(previews(), (std::vector<std::string>{"rXeport.txt", "写X真.jpg", "fXolder.d"}));
    // Counting from the tail with Checkbox3 cleared makes the position run over the whole name. So
    // 1 from the end of "report.txt" gives "report.txXt".
    w->PopupMenu4()->SetListIndex(1);
    w->Checkbox3()->SetValue(false);
    w->MP_MojiTuika();
    EXPECT_EQ(previews(), (std::vector<std::string>{"report.txXt", "写真.jpXg", "folder.Xd"}));
    // A new mode resets the position and hides its controls.
    w->PopupMenu3()->SetListIndex(1);
    // Switching modes resets the count to "0". A position left from the old mode therefore cannot
    // carry over.
    EXPECT_EQ(w->EditField4()->Text(), "0");
    EXPECT_FALSE(w->EditField4()->Visible() || w->PopupMenu4()->Visible() || w->StaticText5()->Visible());
    w->Checkbox3()->SetValue(true);
    w->MP_MojiTuika();
    EXPECT_EQ(previews(), (std::vector<std::string>{"reportX.txt", "写真X.jpg", "folderX.d"}));
}

TEST_F(TextEditWindowTest, DeletePreviewReadsItsPage) {
    fill({"abcdefgh.txt", "写真アルバム.jpg"});
    // Index 2 of PopupMenu7 is the range mode. It shows the count field and the direction buttons,
    // and changes the label after the start field.
    w->PopupMenu7()->SetListIndex(2);
    EXPECT_TRUE(w->EditField6()->Visible() && w->RadioButton4()->Visible() && w->StaticText13()->Visible());
    EXPECT_EQ(w->StaticText11()->Text(), "文字目から");
    w->EditField5()->SetText("3");
    w->EditField6()->SetText("2");
    // RadioButton5 counts from the tail. Start 3 is "f" in "abcdefgh" and "ル" in the Japanese
    // name, and 2 characters going toward the head are removed.
    w->RadioButton5()->SetValue(true);
    w->MP_MojiSakujo();
    EXPECT_EQ(previews(), (std::vector<std::string>{"abcdgh.txt", "写真バム.jpg"}));
    // Leaving the range mode resets both fields: nothing is deleted.
    w->PopupMenu7()->SetListIndex(1);
    EXPECT_EQ(w->EditField5()->Text(), "0");
    EXPECT_EQ(w->EditField6()->Text(), "0");
    EXPECT_FALSE(w->EditField6()->Visible() || w->RadioButton4()->Visible() || w->RadioButton5()->Visible());
    EXPECT_EQ(w->StaticText11()->Text(), "文字を削除する");
    // Changing the mode resets fields but runs no preview. The previews stay as the last call left
    // them until MP_MojiSakujo runs again.
    EXPECT_EQ(previews(), (std::vector<std::string>{"abcdgh.txt", "写真バム.jpg"})); // no preview by itself
    w->MP_MojiSakujo();
    EXPECT_EQ(previews(), (std::vector<std::string>{"abcdefgh.txt", "写真アルバム.jpg"}));
    w->EditField5()->SetText("2");
    // Index 1 of PopupMenu7 deletes from the tail. With Checkbox8 cleared, the extension is
    // counted, so 2 characters come off "abcdefgh.txt" to give "abcdefgh.t".
    w->Checkbox8()->SetValue(false);
    w->MP_MojiSakujo();
    EXPECT_EQ(previews(), (std::vector<std::string>{"abcdefgh.t", "写真アルバム.j"}));
}

TEST_F(TextEditWindowTest, RegularExpressionPreviewUsesYenSignPatterns) {
    ScriptedDialogs dialogs;
    ScopedDialogService scope(dialogs);
    fill({"ver1.2.txt", "IMG_01.JPG", "README"});
    w->EditField1()->SetText("¥.");
    w->EditField2()->SetText("_");
    // In plain mode, "¥." matches no name literally, so every preview stays.
    w->MP_MojiOkikae(); // plain: the texts stand for themselves
    EXPECT_EQ(previews(), (std::vector<std::string>{"ver1.2.txt", "IMG_01.JPG", "README"}));
    w->Checkbox5()->SetValue(true);
    // With Checkbox5 set, "¥." acts as an escaped dot. Under protection, only the dot inside the
    // base "ver1.2" is replaced.
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(), (std::vector<std::string>{"ver1_2.txt", "IMG_01.JPG", "README"}));
    w->EditField1()->SetText("img_(¥d+)");
    w->EditField2()->SetText("photo-$1¥");
    // The search ignores case, so "img_" matches "IMG_", and $1 brings back the digits. The
    // trailing "¥" of the replacement shows up as a yen sign in "photo-01¥.JPG".
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(), (std::vector<std::string>{"ver1.2.txt", "photo-01¥.JPG", "README"}));
    // Setting Checkbox4 makes the search case-sensitive, so "img_" no longer matches "IMG_01".
    // Every preview returns to its name.
    w->Checkbox4()->SetValue(true);
    w->MP_MojiOkikae();
    EXPECT_EQ(previews(), (std::vector<std::string>{"ver1.2.txt", "IMG_01.JPG", "README"}));
    // Every pattern here is usable, so no dialog may appear.
    EXPECT_TRUE(dialogs.requests.empty());
}

// A preview asked for while a job waits or runs (as a long pass over many
// rows always is) runs as a job of its own behind it, the window locked; a
// run pressed meanwhile waits for it, so every file gets the name the
// chosen action gives it, never a preview left from before.
TEST_F(TreeFixturePreview, APreviewQueuedAsAJobComesBeforeARunPressedAfterIt) {
    // The three files are listed with PopupMenu3 on index 0, which inserts at the head. The name
    // they get on disk is therefore "x_" followed by the old name.
    for (const char *n : {"a.txt", "b.txt", "c.txt"}) file(std::string("d/") + n, n);
    w->PopupMenu2()->SetListIndex(1); // files only
    w->EditField3()->SetText("x_");
    w->PopupMenu3()->SetListIndex(0);
    dropAndWait("d");
    ASSERT_EQ(w->ListBox1()->ListCount(), 3);

    // A job of another worker holds the queue until released.
    bool release = false;
    // The blocker spins on release from another worker's job. Any preview or run the window queues
    // must then wait behind it.
    Thread blocker;
    blocker.setRunHandler([&](Thread &) {
        while (!release) YieldNow();
    });
    blocker.Run();
    // Choosing the insert action asks for a preview. Previews still equal to the names prove that
    // it was queued rather than run at once.
    w->PopupMenu1()->SetListIndex(kInsertAction);
    ASSERT_EQ(previews(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"})) << "the preview ran at once";
    ScriptedDialogs dialogs;
    ScopedDialogService scoped(dialogs);
    // The scripted answer lets the run proceed past its confirmation alert.
    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton1()->Push(); // Run
    // The names on disk show whether the run came after the preview.
    release = true;
    waitForJobs();
    // Names starting with "x_" show that the run used the insert preview queued before it, not the
    // unchanged previews it was pressed over.
    EXPECT_EQ(names("d"), (std::vector<std::string>{"x_a.txt", "x_b.txt", "x_c.txt"}));
    EXPECT_EQ(dialogs.messages().size(), 1u);
    EXPECT_FALSE(w->p_ProtectCheck);
}
