/*
 * Builds localized message and label strings: each function asks LocalizedMessage or
 * LocalizedString for a key, giving an English default and the language wanted, with the values
 * for the placeholders passed in order. The label functions and the AllLabels table are both made
 * from one X-macro list, so each label's function and its table entry share the same key name and
 * default text.
 */
#include "shell/labels.h"

namespace vt {

std::string NotListedMessage(long long count, std::string_view language) {
    return LocalizedMessage("Messages.NotListed", "%1 items could not be listed: their paths are too long",
                            {std::to_string(count)}, language);
}

std::string LeftUnderTemporaryNameMessage(const std::string &path, const std::string &ownName,
                                          const std::string &newName, std::string_view language) {
    // The three strings fill %1, %2 and %3 in that order: the path, its own name, then its new
    // name.
    return LocalizedMessage("Messages.LeftUnderTemporaryName",
                            "The run was broken off while \"%1\" had a temporary name; neither its own name "
                            "\"%2\" nor its new name \"%3\" could be given to it",
                            {path, ownName, newName}, language);
}

namespace NameModule {

namespace {
// The key is "NameModule." plus the function's name; for example, c_Name_PushButton1 looks up
// "NameModule.c_Name_PushButton1" with "Run" as its default.
std::string lookup(const char *function, const char *englishDefault, std::string_view language) {
    return LocalizedString(std::string("NameModule.") + function, englishDefault, language);
}
} // namespace

// Every label: its function (the last part of its key) and its English default.
#define VT_LABELS(X) \
    X(c_Name_PushButton1, "Run") \
    X(c_Name_PushButton2, "Clear") \
    X(c_Name_PushButton3, "Run Selected Files") \
    X(c_Name_PushButton4, "Add List...") \
    X(c_Name_PushButton6, "Previw") \
    X(c_Name_CheckBox1, "SubFolder") \
    X(c_Name_CheckBox2, "Guess Extension") \
    X(c_Name_CheckBox3, "Extension protection") \
    X(c_Name_StaticText2, "Item Count : ") \
    X(c_Name_StaticText6, "Select Action :") \
    X(c_Name_ListBox1_Name, "File Name") \
    X(c_Name_ListBox1_Preview, "Preview File Name") \
    X(c_Name_ListBox1_Path, "Path") \
    X(c_Name_ListBox1_Data, "Data") \
    X(c_Name_Popupmenu1_None, "None") \
    X(c_Name_Popupmenu1_Replace, "Search && Replace") \
    X(c_Name_Popupmenu1_Insert, "Insert") \
    X(c_Name_Popupmenu1_Delete, "Delete") \
    X(c_Name_Popupmenu1_UpLoCase, "Uppercase / Lowercase") \
    X(c_Name_Popupmenu1_SequenceNumber, "Sequence Number") \
    X(c_Name_Popupmenu1_CangeExtension, "CangeExtension") \
    X(c_Name_Popupmenu1_GuessExtension, "Guess Extension") \
    X(c_Name_Popupmenu1_FileMove, "File Move") \
    X(c_Name_Popupmenu1_FileCopy, "File Copy") \
    X(c_Name_Popupmenu1_FileDelete, "File Delete") \
    X(c_Name_Popupmenu1_Hikaku, "File Compare") \
    X(c_Name_Popupmenu1_FileBinding, "File Binding") \
    X(c_Name_Popupmenu2_FilesAndFolders, "Files and Folders") \
    X(c_Name_Popupmenu2_Files, "Files") \
    X(c_Name_Popupmenu2_Folders, "Folders")

// Each X entry becomes a function named after the label that takes a language; #function turns
// that name into the key's last part, so renaming an entry changes its key too.
#define VT_LABEL_FUNCTION(function, english) \
    std::string function(std::string_view language) { return lookup(#function, english, language); }
VT_LABELS(VT_LABEL_FUNCTION)
#undef VT_LABEL_FUNCTION

const std::vector<Label> &AllLabels() {
#define VT_LABEL_ENTRY(function, english) {#function, english},
    // Built once, on the first call, in the list's order from the same names and defaults the
    // functions pass to lookup, so the table and the functions cannot differ.
    static const std::vector<Label> labels = {VT_LABELS(VT_LABEL_ENTRY)};
#undef VT_LABEL_ENTRY
    return labels;
}

#undef VT_LABELS

} // namespace NameModule
} // namespace vt
