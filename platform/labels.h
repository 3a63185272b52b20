#pragma once
// Localisable labels of the main window. Each label is looked up by its key
// ("NameModule.c_Name_PushButton1") in the catalogue of the chosen language
// and falls back to the English default built into the program (the lookup
// and the catalogue format: platform/localized.h).
#include "platform/localized.h"

#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The message after a walk that met items it could not list: "%1" in the
// catalogue text stands for the count.
std::string NotListedMessage(long long count, std::string_view language = {});

// The message about an item a broken-off run left under a temporary name:
// its path now, its own name and the new name it was to get.
std::string LeftUnderTemporaryNameMessage(const std::string &path, const std::string &ownName,
                                          const std::string &newName, std::string_view language = {});

namespace NameModule {

struct Label {
    const char *function;       // e.g. "c_Name_PushButton1"; the key is "NameModule." + this
    const char *englishDefault; // e.g. "Run"
};

// All thirty labels in declaration order.
const std::vector<Label> &AllLabels();

std::string c_Name_PushButton1(std::string_view language = {});
std::string c_Name_PushButton2(std::string_view language = {});
std::string c_Name_PushButton3(std::string_view language = {});
std::string c_Name_PushButton4(std::string_view language = {});
std::string c_Name_PushButton6(std::string_view language = {});
std::string c_Name_CheckBox1(std::string_view language = {});
std::string c_Name_CheckBox2(std::string_view language = {});
std::string c_Name_CheckBox3(std::string_view language = {});
std::string c_Name_StaticText2(std::string_view language = {});
std::string c_Name_StaticText6(std::string_view language = {});
std::string c_Name_ListBox1_Name(std::string_view language = {});
std::string c_Name_ListBox1_Preview(std::string_view language = {});
std::string c_Name_ListBox1_Path(std::string_view language = {});
std::string c_Name_ListBox1_Data(std::string_view language = {});
std::string c_Name_Popupmenu1_None(std::string_view language = {});
std::string c_Name_Popupmenu1_Replace(std::string_view language = {});
std::string c_Name_Popupmenu1_Insert(std::string_view language = {});
std::string c_Name_Popupmenu1_Delete(std::string_view language = {});
std::string c_Name_Popupmenu1_UpLoCase(std::string_view language = {});
std::string c_Name_Popupmenu1_SequenceNumber(std::string_view language = {});
std::string c_Name_Popupmenu1_CangeExtension(std::string_view language = {});
std::string c_Name_Popupmenu1_GuessExtension(std::string_view language = {});
std::string c_Name_Popupmenu1_FileMove(std::string_view language = {});
std::string c_Name_Popupmenu1_FileCopy(std::string_view language = {});
std::string c_Name_Popupmenu1_FileDelete(std::string_view language = {});
std::string c_Name_Popupmenu1_Hikaku(std::string_view language = {});
std::string c_Name_Popupmenu1_FileBinding(std::string_view language = {});
std::string c_Name_Popupmenu2_FilesAndFolders(std::string_view language = {});
std::string c_Name_Popupmenu2_Files(std::string_view language = {});
std::string c_Name_Popupmenu2_Folders(std::string_view language = {});

} // namespace NameModule

// Texts of the failure reports of the duplicate-file actions and of the join,
// looked up like the labels (key "Report." + name) with English defaults. A
// report names each file with its reason in the user's language.
namespace ReportText {

struct Text {
    const char *name;           // e.g. "FailureHeader"; the key is "Report." + this
    const char *englishDefault; // "%1" stands for the argument
};
const std::vector<Text> &AllTexts();

// "Some items could not be processed (3):"
std::string FailureHeader(std::size_t count, std::string_view language = {});
// "... and 4 more"
std::string FailureMore(std::size_t count, std::string_view language = {});

// One item that an action could not process, and why.
struct FailedItem {
    std::string path;
    std::string reason;
};
// Every failure report of the program: the heading, then the first fifteen
// items as "path : reason", then how many more there are.
std::string FailureReport(const std::string &heading, const std::vector<FailedItem> &failed,
                          std::string_view language = {});
std::string NotAPlainFile(std::string_view language = {});
std::string NotTheComparedFile(std::string_view language = {});
std::string SameFileAs(const std::string &otherPath, std::string_view language = {});
std::string ChangedSinceComparison(std::string_view language = {});
std::string LastCopyKept(std::string_view language = {});
// The reason for a code of the file layer (platform/fserror.h).
std::string ForError(int fileErrorCode, std::string_view language = {});

} // namespace ReportText
} // namespace vt
