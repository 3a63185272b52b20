/*
 * Builds the localised strings of the main window and of the failure reports, one macro list per
 * group. Each list is expanded twice: once into lookup functions (or the Id enum) and once into a
 * table of name and English default, so functions, AllLabels, AllTexts and Id follow the list's
 * order. Every lookup forms its key from a prefix and the entry's name and hands the English
 * default to LocalizedString or LocalizedMessage, which supply the fallback and fill %1.
 */
#include "platform/labels.h"

#include "platform/fserror.h"

namespace vt {

// The count is converted with std::to_string, so it appears as plain decimal digits: 12 gives "12
// items could not be listed: their paths are too long".
std::string NotListedMessage(long long count, std::string_view language) {
    return LocalizedMessage("Messages.NotListed", "%1 items could not be listed: their paths are too long",
                            {std::to_string(count)}, language);
}

std::string LeftUnderTemporaryNameMessage(const std::string &path, const std::string &ownName,
                                          const std::string &newName, std::string_view language) {
    // The three arguments fill %1, %2 and %3 in order: the current path, then the item's own name,
    // then the new name it was to get.
    return LocalizedMessage("Messages.LeftUnderTemporaryName",
                            "The run was broken off while \"%1\" had a temporary name; neither its own name "
                            "\"%2\" nor its new name \"%3\" could be given to it",
                            {path, ownName, newName}, language);
}

namespace NameModule {

namespace {
// The key is "NameModule." followed by the function's name, for example
// "NameModule.c_Name_CheckBox1", and the lookup passes no arguments.
std::string lookup(const char *function, const char *englishDefault, std::string_view language) {
    return LocalizedString(std::string("NameModule.") + function, englishDefault, language);
}
} // namespace

// Every label: its function (the last part of its key) and its English default.
#define VT_LABELS(X)                                          \
    X(c_Name_PushButton1, "Run")                              \
    X(c_Name_PushButton2, "Clear")                            \
    X(c_Name_PushButton3, "Run Selected Files")               \
    X(c_Name_PushButton4, "Add List...")                      \
    X(c_Name_PushButton6, "Previw")                           \
    X(c_Name_CheckBox1, "SubFolder")                          \
    X(c_Name_CheckBox2, "Guess Extension")                    \
    X(c_Name_CheckBox3, "Extension protection")               \
    X(c_Name_StaticText2, "Item Count : ")                    \
    X(c_Name_StaticText6, "Select Action :")                  \
    X(c_Name_ListBox1_Name, "File Name")                      \
    X(c_Name_ListBox1_Preview, "Preview File Name")           \
    X(c_Name_ListBox1_Path, "Path")                           \
    X(c_Name_ListBox1_Data, "Data")                           \
    X(c_Name_Popupmenu1_None, "None")                         \
    X(c_Name_Popupmenu1_Replace, "Search && Replace")         \
    X(c_Name_Popupmenu1_Insert, "Insert")                     \
    X(c_Name_Popupmenu1_Delete, "Delete")                     \
    X(c_Name_Popupmenu1_UpLoCase, "Uppercase / Lowercase")    \
    X(c_Name_Popupmenu1_SequenceNumber, "Sequence Number")    \
    X(c_Name_Popupmenu1_CangeExtension, "CangeExtension")     \
    X(c_Name_Popupmenu1_GuessExtension, "Guess Extension")    \
    X(c_Name_Popupmenu1_FileMove, "File Move")                \
    X(c_Name_Popupmenu1_FileCopy, "File Copy")                \
    X(c_Name_Popupmenu1_FileDelete, "File Delete")            \
    X(c_Name_Popupmenu1_Hikaku, "File Compare")               \
    X(c_Name_Popupmenu1_FileBinding, "File Binding")          \
    X(c_Name_Popupmenu2_FilesAndFolders, "Files and Folders") \
    X(c_Name_Popupmenu2_Files, "Files")                       \
    X(c_Name_Popupmenu2_Folders, "Folders")

// Defines one function per label. #function turns the macro argument into its name string, so
// c_Name_CheckBox1 looks up "NameModule.c_Name_CheckBox1" with the default "SubFolder".
#define VT_LABEL_FUNCTION(function, english) \
    std::string function(std::string_view language) { return lookup(#function, english, language); }
VT_LABELS(VT_LABEL_FUNCTION)
#undef VT_LABEL_FUNCTION

const std::vector<Label> &AllLabels() {
#define VT_LABEL_ENTRY(function, english) {#function, english},
    // A function-local static: built on the first call and the same vector returned afterwards,
    // its entries in the order of VT_LABELS.
    static const std::vector<Label> labels = {VT_LABELS(VT_LABEL_ENTRY)};
#undef VT_LABEL_ENTRY
    return labels;
}

#undef VT_LABELS

} // namespace NameModule

namespace ReportText {

namespace {

// The order of this list is the order of both Id and AllTexts, which lets text() index AllTexts by
// an Id's value. A new entry added anywhere in it keeps all three aligned, because all three
// expand from this list.
#define VT_REPORT_TEXTS(X)                                                              \
    X(FailureHeader, "Some items could not be processed (%1):")                         \
    X(FailureMore, "... and %1 more")                                                   \
    X(NotAPlainFile, "it is no longer a plain file")                                    \
    X(NotTheComparedFile, "it is no longer the file that was compared")                 \
    X(SameFileAs, "it is the same file as \"%1\", not a copy of it")                    \
    X(ChangedSinceComparison, "it has changed since the comparison")                    \
    X(LastCopyKept, "kept: no other copy of this content would remain")                 \
    X(NotFound, "it no longer exists")                                                  \
    X(AccessDenied, "permission denied")                                                \
    X(Exists, "an item of that name is already there")                                  \
    X(BadName, "the name cannot be used")                                               \
    X(DiskFull, "the disk is full")                                                     \
    X(Busy, "it is in use")                                                             \
    X(Refused, "refused for safety")                                                    \
    X(WrongKind, "a folder where a file is needed, or a file where a folder is needed") \
    X(IOError, "a read or write error occurred")

// Ids number from 0 in list order: FailureHeader is 0, FailureMore 1, NotAPlainFile 2, and so on.
enum class Id {
#define VT_REPORT_ID(name, english) name,
    VT_REPORT_TEXTS(VT_REPORT_ID)
#undef VT_REPORT_ID
};

// Every text is looked up with exactly one argument, which is an empty one when the caller gives
// none.
std::string text(Id id, std::string_view language, std::string_view arg = {}) {
    const Text &t = AllTexts()[static_cast<std::size_t>(id)];
    return LocalizedMessage(std::string("Report.") + t.name, t.englishDefault, {arg}, language);
}

} // namespace

const std::vector<Text> &AllTexts() {
#define VT_REPORT_ENTRY(name, english) {#name, english},
    // Built once, on the first call, like the label table. Its entries line up with Id, which
    // text() depends on.
    static const std::vector<Text> texts = {VT_REPORT_TEXTS(VT_REPORT_ENTRY)};
#undef VT_REPORT_ENTRY
    return texts;
}

// The count fills %1 as decimal digits.
std::string FailureHeader(std::size_t count, std::string_view language) {
    return text(Id::FailureHeader, language, std::to_string(count));
}
std::string FailureMore(std::size_t count, std::string_view language) {
    return text(Id::FailureMore, language, std::to_string(count));
}
std::string FailureReport(const std::string &heading, const std::vector<FailedItem> &failed,
                          std::string_view language) {
    // At most kShown items are listed. With 20 failures, items 0 to 14 appear and a last line
    // tells of 5 more. An empty list gives the heading alone, and the heading is used as given,
    // without localisation here.
    constexpr std::size_t kShown = 15;
    // Appended piece by piece: the same text built as "\n" + path + ... has
    // GCC 12 at -O3 warn falsely of an overlapping copy (-Wrestrict) in the
    // string insert the first + makes.
    std::string text = heading;
    // Each item goes on its own line after the heading, as the path, " : ", then the reason.
    for (std::size_t i = 0; i < failed.size() && i < kShown; ++i)
        text.append("\n").append(failed[i].path).append(" : ").append(failed[i].reason);
    // The remainder is the total minus the fifteen shown, worded by FailureMore in the same
    // language.
    if (failed.size() > kShown) text.append("\n").append(FailureMore(failed.size() - kShown, language));
    return text;
}
std::string NotAPlainFile(std::string_view language) { return text(Id::NotAPlainFile, language); }
std::string NotTheComparedFile(std::string_view language) { return text(Id::NotTheComparedFile, language); }
// The other path fills %1.
std::string SameFileAs(const std::string &otherPath, std::string_view language) {
    return text(Id::SameFileAs, language, otherPath);
}
std::string ChangedSinceComparison(std::string_view language) {
    return text(Id::ChangedSinceComparison, language);
}
std::string LastCopyKept(std::string_view language) { return text(Id::LastCopyKept, language); }

// Maps each code of the file layer to its own report text. Any other code, including an unknown
// one, reads as a read or write error.
std::string ForError(int code, std::string_view language) {
    switch (code) {
    case kFileNotFound: return text(Id::NotFound, language);
    case kFileAccessDenied: return text(Id::AccessDenied, language);
    case kFileExists: return text(Id::Exists, language);
    case kFileBadName: return text(Id::BadName, language);
    case kFileDiskFull: return text(Id::DiskFull, language);
    case kFileBusy: return text(Id::Busy, language);
    case kFileRefused: return text(Id::Refused, language);
    case kFileWrongKind: return text(Id::WrongKind, language);
    default: return text(Id::IOError, language);
    }
}

#undef VT_REPORT_TEXTS

} // namespace ReportText
} // namespace vt
