// The case and width, serial-number and extension previews on the main
// window, and the option controls of their pages.
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vt;

namespace {

// Fixture over the window test that fills the file list (ListBox1) with rows built from plain
// names and reads back the preview column the conversion methods write.
class PreviewTest : public test_support::WindowTest {
protected:
    // Rows as the file list makes them: the preview starts equal to the name;
    // the guessed name is the name with the guessed extension (the name when
    // none is given).
    void setRows(const std::vector<std::string> &names, const std::vector<std::string> &guessed = {}) {
        // Rebuilds the list on every call, so each case in a loop starts from fresh rows and no
        // earlier case's preview survives.
        Listbox &list = *w->ListBox1();
        list.DeleteAllRows();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A guessed list shorter than the names, including the empty default, leaves the
            // remaining rows guessing the name itself.
            const std::string g = i < guessed.size() ? guessed[i] : names[i];
            // Cells in order: a one-based row number, the name, the preview set equal to the name,
            // a path under /tmp/x/, two empty cells, the guessed name and a default stamp.
            list.AddRow(test_support::FileListRow{
                std::to_string(i + 1), names[i], names[i], "/tmp/x/" + names[i], "", "", g, {}}
                            .cells());
        }
    }
    // Serial-number cases only care about how many rows there are, so every row gets the same
    // name.
    void setRows(int count, const std::string &name) { setRows(std::vector<std::string>(count, name)); }

    std::vector<std::string> previews() const { return test_support::Column(*w->ListBox1(), kPreviewCell); }
    // Reads row 0 unless told otherwise; most cases fill a single row.
    std::string preview(int row = 0) const { return w->ListBox1()->Cell(row, kPreviewCell); }

    // The name split is owned by the action pipeline; extension cases only
    // mean something once it cuts names.
    bool splitCutsNames() {
        // Two slots so that index 1 exists for the split to fill; for "a.txt" a cutting split
        // leaves ".txt" there.
        std::vector<std::string> parts(2);
        w->MP_KakuchoshiBunri("a.txt", parts);
        return parts[1] == ".txt";
    }
};

// ---- Case and width -----------------------------------------------------------

RadioButton *caseButton(Window1 &w, int which) {
    // Buttons 4 and 5 have no case, so they and every other unmatched number, 9 included, fall
    // through to RadioButton9.
    switch (which) {
    case 1: return w.RadioButton1();
    case 2: return w.RadioButton2();
    case 3: return w.RadioButton3();
    case 6: return w.RadioButton6();
    case 7: return w.RadioButton7();
    case 8: return w.RadioButton8();
    default: return w.RadioButton9();
    }
}

// Each case converts the whole name with one button; with Checkbox10 off the part after the dot is
// converted too, as in "photo.jpg" becoming "PHOTO.JPG".
TEST_F(PreviewTest, CaseAndWidthConvertTheWholeNameWithoutProtection) {
    struct Case {
        int button;
        const char *name, *expected;
    };
    const Case cases[] = {
        {1, "photo.jpg", "PHOTO.JPG"},
        {2, "DSC0042.JPG", "dsc0042.jpg"},
        {3, "my holiday photo", "My Holiday Photo"},
        {6, "ｶﾞｲﾄﾞ", "ガイド"},
        {7, "カタカナ.txt", "ｶﾀｶﾅ.txt"},
        {8, "abc1", "ａｂｃ１"},
        {9, "ＡＢＣ.ｔｘｔ", "ABC.txt"},
        {9, "a：b", "a:b"},
        {1, "漢字 123", "漢字 123"},
    };
    // Checkbox10 is the protection box; clearing it once holds for every case below.
    w->Checkbox10()->SetValue(false);
    for (const Case &c : cases) {
        setRows({c.name});
        // Each case switches on its own button before converting, so the conversion follows that
        // button.
        caseButton(*w, c.button)->SetValue(true);
        w->MP_OmojiKomoji();
        EXPECT_EQ(preview(), c.expected) << c.name << " button " << c.button;
    }
}

// With protection on, only the part before the split's extension changes, so "photo.jpg" under
// button 1 gives "PHOTO.jpg".
TEST_F(PreviewTest, CaseAndWidthLeaveAProtectedExtensionAlone) {
    ASSERT_TRUE(splitCutsNames()) << "the name split keeps the extension apart";
    struct Case {
        int button;
        const char *name, *expected;
    };
    const Case cases[] = {
        {1, "photo.jpg", "PHOTO.jpg"},
        {2, "DSC0042.JPG", "dsc0042.JPG"},
        {3, "my holiday photo.txt", "My Holiday Photo.txt"},
        {1, "archive.backup2024", "ARCHIVE.BACKUP2024"}, // ten bytes after the dot: no extension
        {1, ".profile", ".profile"},
        {6, "ｶﾀｶﾅ.txt", "カタカナ.txt"},
        {7, "カタカナ.txt", "ｶﾀｶﾅ.txt"},
        {9, "ＡＢＣ.ｔｘｔ", "ABC.ｔｘｔ"},
        {9, "ＲＥＡＤＭＥ．ＴＸＴ", "README.TXT"}, // the full-width stop separates nothing
    };
    // Checks that the window starts with protection on, since this test never sets the box itself.
    ASSERT_TRUE(w->Checkbox10()->Value());
    for (const Case &c : cases) {
        setRows({c.name});
        caseButton(*w, c.button)->SetValue(true);
        w->MP_OmojiKomoji();
        EXPECT_EQ(preview(), c.expected) << c.name << " button " << c.button;
    }
}

// The conversion rebuilds every row from its name, so the preview typed into row 1 is replaced by
// "B".
TEST_F(PreviewTest, CaseConvertsEveryRowAndOverwritesAnEditedPreview) {
    setRows({"a", "b", "c"});
    // Column 2 is the preview cell that the conversion writes.
    w->ListBox1()->SetCell(1, 2, "edited");
    ASSERT_TRUE(w->RadioButton1()->Value()); // the design default
    w->MP_OmojiKomoji();
    EXPECT_EQ(previews(), (std::vector<std::string>{"A", "B", "C"}));
}

// With no case button on, the conversion leaves the preview as it was, so the edited text remains.
TEST_F(PreviewTest, CaseWithNoButtonOnWritesNothing) {
    setRows({"name"});
    w->ListBox1()->SetCell(0, 2, "edited");
    // Clears every button the helper can reach, RadioButton9 included.
    for (int b : {1, 2, 3, 6, 7, 8, 9}) caseButton(*w, b)->SetValue(false);
    w->MP_OmojiKomoji();
    EXPECT_EQ(preview(), "edited");
}

// ---- Extension presets -----------------------------------------------------------

TEST_F(PreviewTest, PresetPopupsOfferTheSameFortyTwoRows) {
    // Forty-two rows, separators "-" counted; index 2 is "jpg", 3 is "png", 5 is "tif" and 40 is
    // "indd", the indices used below.
    const std::vector<std::string> expected = {
        "なし", "-",   "jpg", "png",  "gif", "tif",  "psd", "eps", "bmp", "-",   "mp4", "mpg", "avi",  "wmv",
        "flv",  "mov", "3gp", "divx", "-",   "mp3",  "m4a", "wav", "aif", "wma", "-",   "zip", "rar",  "lzh",
        "sit",  "dmg", "-",   "pdf",  "txt", "html", "-",   "xls", "doc", "ppt", "-",   "ai",  "indd", "qxd"};
    // Both preset popups must match the list exactly and start on row 0, and both extension fields
    // start empty.
    for (PopupMenu *menu : {w->PopupMenu11(), w->PopupMenu12()}) {
        std::vector<std::string> rows;
        for (int i = 0; i < menu->ListCount(); ++i) rows.push_back(menu->List(i));
        EXPECT_EQ(rows, expected) << menu->Name();
        EXPECT_EQ(menu->ListIndex(), 0);
    }
    EXPECT_EQ(w->EditField12()->Text(), "");
    EXPECT_EQ(w->EditField13()->Text(), "");
}

// PopupMenu11 writes only EditField12 and PopupMenu12 writes only EditField13, so choosing index
// 40 on the second popup leaves the first field empty.
TEST_F(PreviewTest, PresetChoiceFillsOnlyItsOwnField) {
    PopupMenu &p11 = *w->PopupMenu11();
    TextField &f12 = *w->EditField12();
    TextField &f13 = *w->EditField13();

    p11.SetListIndex(2);
    EXPECT_EQ(f12.Text(), "jpg");
    EXPECT_EQ(f13.Text(), "");
    p11.SetListIndex(0); // "なし" keeps the field
    EXPECT_EQ(f12.Text(), "jpg");
    p11.SetListIndex(5);
    f12.SetText("tiff"); // typing keeps the chosen row
    EXPECT_EQ(f12.Text(), "tiff");
    EXPECT_EQ(p11.Text(), "tif");
    p11.SetListIndex(1); // a separator, where one can be chosen, empties it
    EXPECT_EQ(f12.Text(), "");

    w->PopupMenu12()->SetListIndex(40);
    EXPECT_EQ(f13.Text(), "indd");
    EXPECT_EQ(f12.Text(), "");
}

// Choosing a preset only fills a field; the previews keep the names until a conversion runs.
TEST_F(PreviewTest, PresetChoiceChangesNoPreview) {
    setRows({"a.txt", "b.txt"});
    w->PopupMenu12()->SetListIndex(3);
    w->PopupMenu11()->SetListIndex(3);
    EXPECT_EQ(previews(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// ---- Serial numbers ------------------------------------------------------------

TEST_F(PreviewTest, SerialNumbersShareOneWidth) {
    // The width of row count x step, widened to the longest number written.
    struct Case {
        // Row count for the case; every row is named "file".
        int rows;
        // Texts typed into the start field (EditField8) and the step field (EditField9); an empty
        // start numbers from 0, and an empty or zero step counts as 1.
        const char *start, *step;
        // CheckBox12; off leaves the numbers unpadded, so "10" stands beside "1".
        bool align;
        std::vector<std::string> expected;
    };
    // Worked example: three rows from 98 give a reference of 3, one digit, but the last number 100
    // has three, so every number is padded to three: "098".
    const std::vector<Case> cases = {
        {10, "1", "1", true, {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}},
        {10, "95", "1", true, {"095", "096", "097", "098", "099", "100", "101", "102", "103", "104"}},
        {3, "98", "1", true, {"098", "099", "100"}},
        {3, "1", "1", true, {"1", "2", "3"}},
        {5, "1", "2", true, {"02", "04", "06", "08", "10"}},
        {4, "3", "2", true, {"04", "06", "08", "10"}},
        {2, "5", "3", true, {"07", "10"}}, // reference 6, last number 10
        {10, "", "1", true, {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09"}},
        {2, "-100", "1", true, {"-100", "-099"}}, // only code can type the sign
        {10, "1", "1", false, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {3, "1", "", true, {"1", "2", "3"}}, // no step: step 1
        {3, "1", "0", true, {"1", "2", "3"}},
        {2, "9999999999", "1", true, {"09999999999", "10000000000"}}, // beyond 32 bits, no wrap
        {1, "7", "1", true, {"7"}},                                   // a single row is numbered too
    };
    // Mode 0 replaces the whole name with the number, and with Checkbox11 off no extension is
    // kept, so the preview is the bare number.
    w->PopupMenu10()->SetListIndex(0);
    w->Checkbox11()->SetValue(false);
    for (const Case &c : cases) {
        setRows(c.rows, "file");
        w->EditField8()->SetText(c.start);
        w->EditField9()->SetText(c.step);
        w->CheckBox12()->SetValue(c.align);
        w->MP_Renban();
        EXPECT_EQ(previews(), c.expected) << "start " << c.start << " step " << c.step;
    }
}

// Prefix "a" and suffix "z" frame the number; mode 0 writes it alone, mode 1 puts it before the
// name and mode 2 after it.
TEST_F(PreviewTest, SerialTextGoesInsteadOfBeforeOrAfterTheBase) {
    struct Case {
        int mode;
        bool protect;
        const char *ext, *name, *expected;
    };
    const Case cases[] = {
        {0, false, "", "photo", "a1z"},
        {1, false, "jpg", "photo", "a1zphoto.jpg"},
        {2, false, ".jpg", "photo", "photoa1z..jpg"},
        {2, true, "txt", "README", "READMEa1z.txt"}, // no own extension: the chosen one
    };
    // Two rows keep the number one digit wide; only row 0 is read.
    setRows({"x", "y"});
    w->EditField10()->SetText("a");
    w->EditField11()->SetText("z");
    for (const Case &c : cases) {
        // Writes the name cell, not the preview, since the serial conversion builds from the name.
        w->ListBox1()->SetCell(0, 1, c.name);
        w->PopupMenu10()->SetListIndex(c.mode);
        w->Checkbox11()->SetValue(c.protect);
        w->EditField12()->SetText(c.ext);
        w->MP_Renban();
        EXPECT_EQ(preview(), c.expected) << c.name << " mode " << c.mode;
    }
}

// Prefix "img_" with padding off, so row 0's text is always "img_1" and only the placement and
// extension vary.
TEST_F(PreviewTest, SerialNumbersKeepAProtectedExtension) {
    ASSERT_TRUE(splitCutsNames()) << "the name split keeps the extension apart";
    struct Case {
        int mode;
        bool protect;
        const char *ext, *name, *expected;
    };
    const Case cases[] = {
        {1, true, "jpg", "photo.png", "img_1photo.png"}, {1, false, "jpg", "photo.png", "img_1photo.jpg"},
        {2, false, "", "photo.png", "photoimg_1"}, // the old extension goes
        {2, true, "", "Scan.01", "Scanimg_1.01"},        {0, true, "jpg", "a.txt", "img_1.txt"},
    };
    setRows({"x", "y"});
    w->EditField10()->SetText("img_");
    // Padding off here; with two rows it would give the same one-digit numbers anyway.
    w->CheckBox12()->SetValue(false);
    for (const Case &c : cases) {
        w->ListBox1()->SetCell(0, 1, c.name);
        w->PopupMenu10()->SetListIndex(c.mode);
        w->Checkbox11()->SetValue(c.protect);
        w->EditField12()->SetText(c.ext);
        w->MP_Renban();
        EXPECT_EQ(preview(), c.expected) << c.name << " mode " << c.mode;
    }
}

// The mode popup's three rows and the step arrows, which change EditField9 by one.
TEST_F(PreviewTest, SerialModePopupAndStepArrows) {
    PopupMenu &mode = *w->PopupMenu10();
    ASSERT_EQ(mode.ListCount(), 3);
    EXPECT_EQ(mode.List(0), "新規に連番作成");
    EXPECT_EQ(mode.List(1), "連番 + 元の名前");
    EXPECT_EQ(mode.List(2), "元の名前 + 連番");
    EXPECT_EQ(mode.ListIndex(), 0);

    struct Case {
        const char *before;
        bool up;
        const char *after;
    };
    // An empty field goes to "1" when pressed up and stays empty when pressed down; "0" does not
    // go below zero.
    const Case cases[] = {
        {"1", true, "2"},
        {"1", false, "1"},
        {"", true, "1"},
        {"", false, ""},
        {"0", false, "0"},
        {"9998", true, "9999"},
        {"5", false, "4"},
        // The field holds four digits: the arrows stop there.
        {"9999", true, "9999"},
    };
    for (const Case &c : cases) {
        w->EditField9()->SetText(c.before);
        if (c.up)
            w->UpDownArrows1()->pressUp();
        else
            w->UpDownArrows1()->pressDown();
        EXPECT_EQ(w->EditField9()->Text(), c.after) << c.before << (c.up ? " up" : " down");
    }
}

// ---- Extension add, change, delete -------------------------------------------------

TEST_F(PreviewTest, ExtensionAddChangeDelete) {
    // Modes of PopupMenu13: 0 adds, 1 changes, 2 deletes; Checkbox14 protects an existing
    // extension and EditField13 holds the new one, dot included as typed.
    ASSERT_TRUE(splitCutsNames()) << "the name split keeps the extension apart";
    struct Case {
        int mode;
        bool protect;
        const char *field, *name, *expected;
    };
    // The ten-byte rule again: "x.markdown" has eight bytes after the dot and is changed,
    // "x.markdown12" has ten and is appended to; in UTF-8, "テキス" is nine bytes and counts as an
    // extension, "テキスト" is twelve and does not.
    const Case cases[] = {
        {0, true, "png", "photo.jpeg", "photo.jpeg"},
        {0, true, "png", "README", "README.png"},
        {0, false, "png", "photo.jpeg", "photo.jpeg.png"},
        {0, false, "", "photo.jpeg", "photo.jpeg"},
        {1, true, "png", "photo.jpeg", "photo.jpeg"},
        {1, true, "png", "README", "README.png"},
        {1, false, "png", "photo.jpeg", "photo.png"},
        {1, false, "png", "archive.tar.gz", "archive.tar.png"},
        {1, false, ".png", "photo.jpeg", "photo..png"},
        {1, false, "", "photo.jpeg", "photo"},
        {1, false, "png", "x.markdown", "x.png"},
        {1, false, "png", "x.markdown12", "x.markdown12.png"},
        {1, false, "png", "My.Folder", "My.png"},
        {1, false, "png", "メモ.テキス", "メモ.png"},
        {1, false, "png", "ファイル.テキスト", "ファイル.テキスト.png"},
        {0, false, "png", "photo.", "photo..png"},
        {1, false, "png", "photo.", "photo..png"},
        {2, true, "png", "archive.tar.gz", "archive.tar"},
        {2, false, "png", "README", "README"},
        {2, false, "png", "x.markdown12", "x.markdown12"},
        {2, false, "png", "photo.", "photo."},
        {2, true, "png", ".profile", ""},
    };
    for (const Case &c : cases) {
        setRows({c.name});
        w->PopupMenu13()->SetListIndex(c.mode);
        w->Checkbox14()->SetValue(c.protect);
        w->EditField13()->SetText(c.field);
        // Each case rebuilds its row first, so the mode, box and field set just before this call
        // decide the result.
        w->MP_KakuchoshiChange();
        EXPECT_EQ(preview(), c.expected) << c.name << " mode " << c.mode << " protect " << c.protect;
    }
}

// Holds without checking the split, since dotless names give the same result in both modes.
TEST_F(PreviewTest, ExtensionAddCoversEveryRowWithoutASplit) {
    // Names without a dot need no split: add and change both append.
    setRows({"README", "notes", "Makefile"});
    w->EditField13()->SetText("txt");
    for (int mode : {0, 1}) {
        w->PopupMenu13()->SetListIndex(mode);
        w->MP_KakuchoshiChange();
        EXPECT_EQ(previews(), (std::vector<std::string>{"README.txt", "notes.txt", "Makefile.txt"}));
    }
}

// Delete mode hides the label, the field, the preset popup and the protection box; going back to
// another mode shows them again with the field text and box value they had before.
TEST_F(PreviewTest, DeleteModeHidesTheExtensionControlsAndKeepsTheirValues) {
    PopupMenu &mode = *w->PopupMenu13();
    ASSERT_EQ(mode.ListCount(), 3);
    EXPECT_EQ(mode.List(0), "拡張子を付ける");
    EXPECT_EQ(mode.List(1), "拡張子を変更");
    EXPECT_EQ(mode.List(2), "拡張子を削除");
    EXPECT_EQ(mode.ListIndex(), 0);

    w->EditField13()->SetText("png");
    w->Checkbox14()->SetValue(false);
    // Read in a fixed order, so that all four can be compared with one vector.
    auto visible = [&] {
        return std::vector<bool>{w->StaticText24()->Visible(), w->EditField13()->Visible(),
                                 w->PopupMenu12()->Visible(), w->Checkbox14()->Visible()};
    };
    mode.SetListIndex(2);
    EXPECT_EQ(visible(), std::vector<bool>(4, false));
    mode.SetListIndex(1);
    EXPECT_EQ(visible(), std::vector<bool>(4, true));
    EXPECT_EQ(w->EditField13()->Text(), "png");
    EXPECT_FALSE(w->Checkbox14()->Value());
}

// ---- Guessed extension ---------------------------------------------------------

TEST_F(PreviewTest, GuessOffersTheGuessedName) {
    // "001" was "photo" before a provisional commit: the guess keeps the
    // name as listed.
    setRows({"photo", "folder", "001", "odd"}, {"photo.png", "folder", "photo.png", ""});
    // With protection off, each preview takes the guessed name, and an empty guess keeps the
    // listed name, as for "odd".
    w->Checkbox15()->SetValue(false);
    w->MP_KakuchoshiSuisoku();
    EXPECT_EQ(previews(), (std::vector<std::string>{"photo.png", "folder", "photo.png", "odd"}));
}

// With protection on, "photo.jpg" keeps its own extension, while "photo" and "x.markdown12", which
// have none under the ten-byte rule, take the guess.
TEST_F(PreviewTest, GuessKeepsAProtectedExtension) {
    ASSERT_TRUE(splitCutsNames()) << "the name split keeps the extension apart";
    setRows({"photo.jpg", "photo", "x.markdown12"}, {"photo.png", "photo.png", "x.markdown12.txt"});
    w->Checkbox15()->SetValue(true);
    w->MP_KakuchoshiSuisoku();
    EXPECT_EQ(previews(), (std::vector<std::string>{"photo.jpg", "photo.png", "x.markdown12.txt"}));
    // Turning protection off lets row 0 take the guess as well.
    w->Checkbox15()->SetValue(false);
    w->MP_KakuchoshiSuisoku();
    EXPECT_EQ(preview(0), "photo.png");
}

// All four conversions run over zero rows, and none of them adds a row.
TEST_F(PreviewTest, PreviewsOfAnEmptyListDoNothing) {
    setRows(std::vector<std::string>{});
    w->MP_OmojiKomoji();
    w->MP_Renban();
    w->MP_KakuchoshiChange();
    w->MP_KakuchoshiSuisoku();
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
}

} // namespace
