// The list filter on the main window: its controls, the filter itself and
// the regular-expression match and replace it shares with the search and
// replace preview.
#include "filelist/listcells.h"
#include "filelist/listeditem.h"
#include "filelist/yen_regex.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/listrows.h"
#include "window1/window1.h"

#include <memory>
#include <string>

namespace vt {

namespace {

// Rows of the filter pop-up with a test of their own.
constexpr int kRowNone = 0;
constexpr int kRowText = 2;
constexpr int kRowFiles = 4;
constexpr int kRowFolders = 5;
constexpr int kRowFirstType = 7;
constexpr int kRowEpsIllustrator = 54;
constexpr int kRowEpsPhotoshop = 55;

// The patterns of the six category rows ("¥" stands for the backslash).
const char *categoryPattern(int row) {
    switch (row) {
    case 7: return "¥.jpg$|¥.jpeg$|¥.tif$|¥.tiff$|¥.psd$|¥.gif$|¥.pict$|¥.png$|¥.eps$|¥.bmp$";
    case 16: return "¥.mov$|¥.mp4$|¥.mpg$|¥.avi$|¥.divx$|¥.wmv$|¥.3gp$|¥.flv$";
    case 26: return "¥.mp3$|¥.aac$|¥.m4a$|¥.m4b$|¥.m4p$|¥.aiff$|¥.aif$|¥.mid$|¥.midi$|¥.wav$|¥.wma$";
    case 33: return "¥.zip$|¥.lzh$|¥.rar$|¥.sit$|¥.sitx$|¥.gz$|¥.tar$|¥.tgz$|¥.dmg$";
    case 40: return "¥.txt$|¥.html$|¥.htm$|¥.pdf$|¥.doc$|¥.rtf$|¥.xml$|¥.xhtml$";
    case 45: return "¥.xls$|¥.doc$|¥.ppt$|¥.xlsx$|¥.docx$|¥.pptx$|¥.xlsm$|¥.docm$|¥.pptm$";
    default: return nullptr;
    }
}

// A type row's pattern from its caption: "JPG/JPEG" gives "¥.JPG$|¥.JPEG$".
std::string typePattern(const std::string &caption) { return "¥." + ReplaceAllB(caption, "/", "$|¥.") + "$"; }

const char *const kEpsPattern = "¥.EPS$";

// Adds master row `i` to the view: every cell of it, the hidden ones
// included, with the Preview set to the Name.
void AddPassingRow(Listbox &view, Listbox &master, int i) {
    view.AddRowCopy(master, i);
    const int added = view.LastIndex();
    view.CopyCell(added, kNameCell, kPreviewCell);
    view.SetCellType(added, kNameCell, Listbox::kTypeEditable);
    view.SetCellType(added, kPreviewCell, Listbox::kTypeEditable);
}

} // namespace

// ---- Controls ---------------------------------------------------------------

void Window1::PopupMenu5_Open(PopupMenu &sender) {
    sender.AddRows({"なし",
                    "-",
                    "文字列",
                    "-",
                    "ファイル",
                    "フォルダ",
                    "-",
                    "画像ファイル",
                    "JPG/JPEG",
                    "PNG",
                    "GIF",
                    "TIF/TIFF",
                    "PSD",
                    "EPS",
                    "BMP",
                    "-",
                    "動画ファイル",
                    "MP4",
                    "MPG",
                    "AVI",
                    "WMV",
                    "FLV",
                    "MOV",
                    "3GP",
                    "DIVX",
                    "-",
                    "音楽ファイル",
                    "MP3",
                    "M4A/M4B/M4P",
                    "WAV",
                    "AIF",
                    "WMA",
                    "-",
                    "圧縮ファイル",
                    "ZIP",
                    "RAR",
                    "LZH",
                    "SIT/SITX",
                    "DMG",
                    "-",
                    "文書関連ファイル",
                    "PDF",
                    "TXT",
                    "HTM/HTML",
                    "-",
                    "オフィス関連ファイル",
                    "XLS/XLSX",
                    "DOC/DOCX",
                    "PPT/PPTX",
                    "-",
                    "AI",
                    "IDD/INDD",
                    "QXD/QXP",
                    "-",
                    "EPS(Illustrator)",
                    "EPS(Photoshop)"});
}

void Window1::StaticText9_Open(Label &sender) { sender.SetTop(sender.Top() + 3); }

void Window1::PopupMenu5_Change(PopupMenu &sender) {
    const int row = sender.ListIndex();
    if (row == kRowText) {
        EditField7()->SetText("");
        EditField7()->SetVisible(true);
        Checkbox6()->SetValue(false);
        Checkbox6()->SetVisible(true);
        Checkbox7()->SetValue(false);
        Checkbox7()->SetVisible(true);
        Checkbox16()->SetVisible(true);
    } else if (row >= 6) {
        // The text options stay as they are: these rows never read them.
        Checkbox16()->SetVisible(true);
    } else {
        // Rows 0 to 5 and no row at all. The boxes keep their values while hidden.
        EditField7()->SetText("");
        EditField7()->SetVisible(false);
        Checkbox6()->SetVisible(false);
        Checkbox7()->SetVisible(false);
        Checkbox16()->SetVisible(false);
    }
    MP_FilterAndPreview();
}

void Window1::PushButton6_Action(PushButton &) { MP_FilterAndPreview(); }

void Window1::Checkbox16_Action(CheckBox &) { MP_FilterAndPreview(); }

// ---- The filter -------------------------------------------------------------

void Window1::MP_Filtering() {
    Listbox &view = *ListBox1();
    Listbox &master = *ListBox2();
    view.SetVisible(false);

    const int n = master.ListCount();
    const int row = PopupMenu5()->ListIndex();
    if (n > 0 && row >= 0 && row != 1 && row != 3 && row != 6) {
        // The test of the chosen row, prepared once for the run.
        const bool exclude = Checkbox16()->Value();
        const bool caseSensitive = Checkbox6()->Value();
        const bool regularExpression = Checkbox7()->Value();
        std::string pattern;
        if (row == kRowText) {
            pattern = EditField7()->Text();
        } else if (row >= kRowFirstType && row < kRowEpsIllustrator) {
            const char *category = categoryPattern(row);
            pattern = category ? std::string(category) : typePattern(PopupMenu5()->List(row));
        }

        // One compile of the pattern and one message for an invalid one, for
        // the whole list.
        RegExRun run;
        auto passes = [&](const std::string &name, const std::string &data, bool folder) -> bool {
            switch (row) {
            case kRowNone: return true;
            case kRowText: {
                if (pattern.empty()) return true;
                bool found;
                if (regularExpression)
                    found = MP_RegEX_Match(name, pattern, caseSensitive);
                else if (caseSensitive)
                    found = InStrB(name, pattern) > 0;
                else
                    found = InStr(name, pattern) > 0;
                return found != exclude;
            }
            case kRowFiles: return !folder;
            case kRowFolders: return folder;
            case kRowEpsIllustrator:
            case kRowEpsPhotoshop: {
                if (!MP_RegEX_Match(name, kEpsPattern, false)) return false;
                const int kind = MP_Check_EPS(data);
                return (kind == (row == kRowEpsIllustrator ? 1 : 2)) != exclude;
            }
            default: return MP_RegEX_Match(name, pattern, false) != exclude;
            }
        };

        // Only a regular expression typed by the user can fail and show a
        // message box, which lets the event loop run inside the test: an
        // open-document request may then append a row to the master list,
        // which moves the rows in memory. That test works on copies; every
        // other test reads the master's cells in place.
        const bool testMayShowMessage = row == kRowText && regularExpression && !pattern.empty();

        view.DeleteAllRows();
        view.ReserveRows(n);
        ForEachRowYielding(master, [&](int i) {
            // Only the kind rows read the listed kind (decoding it costs).
            const bool folder = (row == kRowFiles || row == kRowFolders) && ListedAsFolder(master, i);
            bool pass;
            if (testMayShowMessage)
                pass = passes(std::string(master.Cell(i, kNameCell)), std::string(master.Cell(i, kDataCell)),
                              folder);
            else
                pass = passes(master.Cell(i, kNameCell), master.Cell(i, kDataCell), folder);
            // The test's message box may have let master rows go.
            if (pass && i < master.ListCount()) AddPassingRow(view, master, i);
        });
    }

    MP_Count();
    view.SetVisible(true);
}

// ---- Regular expressions ----------------------------------------------------

std::string Window1::MP_RegEX(const std::string &source, const std::string &pattern,
                              const std::string &replacement, bool caseSensitive) {
    return ReplaceYenPattern(source, pattern, replacement, caseSensitive);
}

bool Window1::MP_RegEX_Match(const std::string &text, const std::string &pattern, bool caseSensitive) {
    return MatchYenPattern(text, pattern, caseSensitive);
}

} // namespace vt
