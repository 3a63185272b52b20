#include "shell/labels.h"

#include "platform/fserror.h"
#include "platform/resources.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <map>
#include <mutex>
#include <optional>

namespace vt {

namespace {

struct Catalogue {
    qint64 size = -1;
    qint64 modified = -1;
    std::map<std::string, std::string, std::less<>> entries;
};

std::mutex &cacheMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, Catalogue> &cache() {
    static std::map<std::string, Catalogue> c;
    return c;
}

std::string &languageOverride() {
    static std::string language;
    return language;
}

void parse(const QByteArray &bytes, Catalogue &out) {
    out.entries.clear();
    const std::string text = bytes.toStdString();
    std::size_t pos = 0;
    // A UTF-8 byte order mark at the start is not part of the first key.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::size_t start = 0;
        while (start < key.size() && (key[start] == ' ' || key[start] == '\t')) ++start;
        key.erase(0, start);
        if (!key.empty()) out.entries[key] = line.substr(eq + 1);
    }
}

// The catalogue file of one language, or nullopt when there is none.
std::optional<std::string> catalogueText(const std::string &language, std::string_view key) {
    const std::string folder = ResourcesFolder();
    if (folder.empty() || language.empty()) return std::nullopt;
    const QString path = QString::fromStdString(folder + "/i18n/labels." + language + ".txt");
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;

    std::lock_guard lock(cacheMutex());
    Catalogue &cat = cache()[path.toStdString()];
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    if (cat.size != info.size() || cat.modified != modified) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        parse(file.readAll(), cat);
        cat.size = info.size();
        cat.modified = modified;
    }
    const auto it = cat.entries.find(key);
    if (it == cat.entries.end()) return std::string(); // present, but no text for the key
    return it->second;
}

bool hasCatalogue(const std::string &language) {
    const std::string folder = ResourcesFolder();
    return !folder.empty() && !language.empty() &&
           QFileInfo(QString::fromStdString(folder + "/i18n/labels." + language + ".txt")).isFile();
}

// "ja-JP", "ja_JP.UTF-8" -> {"ja_JP", "ja"}.
std::vector<std::string> candidates(std::string_view language) {
    std::string full(language);
    const std::size_t cut = full.find_first_of(".@");
    if (cut != std::string::npos) full.erase(cut);
    for (char &c : full)
        if (c == '-') c = '_';
    std::vector<std::string> out;
    if (full.empty()) return out;
    out.push_back(full);
    const std::size_t us = full.find('_');
    if (us != std::string::npos && us > 0) out.push_back(full.substr(0, us));
    return out;
}

bool isEnglish(const std::string &base) { return base == "en" || base == "C" || base == "POSIX"; }

// The catalogue language for a request: the first candidate with a
// catalogue; "" for English or when none exists.
std::string resolve(std::string_view language) {
    if (!language.empty()) {
        for (const auto &c : candidates(language))
            if (hasCatalogue(c)) return c;
        return {};
    }
    QStringList preferred;
    if (!languageOverride().empty())
        preferred << QString::fromStdString(languageOverride());
    else
        preferred = QLocale::system().uiLanguages();
    // The first preferred language that we can show wins; English is built in.
    for (const QString &lang : preferred) {
        const auto cands = candidates(lang.toStdString());
        if (cands.empty()) continue;
        if (isEnglish(cands.back())) return {};
        for (const auto &c : cands)
            if (hasCatalogue(c)) return c;
    }
    return {};
}

} // namespace

std::string LocalizedString(std::string_view key, std::string_view englishDefault,
                            std::string_view language) {
    const std::string lang = resolve(language);
    if (!lang.empty()) {
        const auto text = catalogueText(lang, key);
        if (text && !text->empty()) return *text;
    }
    return std::string(englishDefault);
}

namespace {
// The catalogue text with "%1" to "%9" replaced by the arguments in one
// pass, so an argument's own "%2" stays as it is.
std::string Filled(const std::string &text, const std::vector<std::string> &args) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto k = static_cast<std::size_t>(text[i + 1] - '1');
            if (k < args.size()) {
                out += args[k];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
} // namespace

std::string NotListedMessage(long long count, std::string_view language) {
    return Filled(LocalizedString("Messages.NotListed", "%1 items could not be listed: their paths are too long",
                                  language),
                  {std::to_string(count)});
}

std::string LeftUnderTemporaryNameMessage(const std::string &path, const std::string &ownName,
                                          const std::string &newName, std::string_view language) {
    return Filled(LocalizedString("Messages.LeftUnderTemporaryName",
                                  "The run was broken off while \"%1\" had a temporary name; neither its own name "
                                  "\"%2\" nor its new name \"%3\" could be given to it",
                                  language),
                  {path, ownName, newName});
}

void SetLabelLanguageForTesting(const std::string &language) { languageOverride() = language; }

namespace NameModule {

namespace {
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

#define VT_LABEL_FUNCTION(function, english) \
    std::string function(std::string_view language) { return lookup(#function, english, language); }
VT_LABELS(VT_LABEL_FUNCTION)
#undef VT_LABEL_FUNCTION

const std::vector<Label> &AllLabels() {
#define VT_LABEL_ENTRY(function, english) {#function, english},
    static const std::vector<Label> labels = {VT_LABELS(VT_LABEL_ENTRY)};
#undef VT_LABEL_ENTRY
    return labels;
}

#undef VT_LABELS

} // namespace NameModule

namespace ReportText {

namespace {

#define VT_REPORT_TEXTS(X) \
    X(FailureHeader, "Some items could not be processed (%1):") \
    X(FailureMore, "... and %1 more") \
    X(NotAPlainFile, "it is no longer a plain file") \
    X(NotTheComparedFile, "it is no longer the file that was compared") \
    X(SameFileAs, "it is the same file as \"%1\", not a copy of it") \
    X(ChangedSinceComparison, "it has changed since the comparison") \
    X(LastCopyKept, "kept: no other copy of this content would remain") \
    X(NotFound, "it no longer exists") \
    X(AccessDenied, "permission denied") \
    X(Exists, "an item of that name is already there") \
    X(BadName, "the name cannot be used") \
    X(DiskFull, "the disk is full") \
    X(Busy, "it is in use") \
    X(Refused, "refused for safety") \
    X(WrongKind, "a folder where a file is needed, or a file where a folder is needed") \
    X(IOError, "a read or write error occurred")

enum class Id {
#define VT_REPORT_ID(name, english) name,
    VT_REPORT_TEXTS(VT_REPORT_ID)
#undef VT_REPORT_ID
};

std::string text(Id id, std::string_view language, std::string_view arg = {}) {
    const Text &t = AllTexts()[static_cast<std::size_t>(id)];
    std::string out = LocalizedString(std::string("Report.") + t.name, t.englishDefault, language);
    if (const std::size_t at = out.find("%1"); at != std::string::npos)
        out.replace(at, 2, arg);
    return out;
}

} // namespace

const std::vector<Text> &AllTexts() {
#define VT_REPORT_ENTRY(name, english) {#name, english},
    static const std::vector<Text> texts = {VT_REPORT_TEXTS(VT_REPORT_ENTRY)};
#undef VT_REPORT_ENTRY
    return texts;
}

std::string FailureHeader(std::size_t count, std::string_view language) {
    return text(Id::FailureHeader, language, std::to_string(count));
}
std::string FailureMore(std::size_t count, std::string_view language) {
    return text(Id::FailureMore, language, std::to_string(count));
}
std::string NotAPlainFile(std::string_view language) { return text(Id::NotAPlainFile, language); }
std::string NotTheComparedFile(std::string_view language) { return text(Id::NotTheComparedFile, language); }
std::string SameFileAs(const std::string &otherPath, std::string_view language) {
    return text(Id::SameFileAs, language, otherPath);
}
std::string ChangedSinceComparison(std::string_view language) { return text(Id::ChangedSinceComparison, language); }
std::string LastCopyKept(std::string_view language) { return text(Id::LastCopyKept, language); }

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
