#include "platform/localized.h"

#include "platform/resources.h"
#include "platform/scope.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace vt {

namespace {

// Puts errno back as it was when the scope that asked ends.
auto KeepErrno() {
    return OnScopeExit([saved = errno] { errno = saved; });
}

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
    // Messages are built at failure sites, often right beside a read of
    // errno: the lookup (which may open catalogue files) must not change it.
    const auto keep = KeepErrno();
    const std::string lang = resolve(language);
    if (!lang.empty()) {
        const auto text = catalogueText(lang, key);
        if (text && !text->empty()) return *text;
    }
    return std::string(englishDefault);
}

void SetLabelLanguageForTesting(const std::string &language) { languageOverride() = language; }

std::string LocalizedMessage(std::string_view key, std::string_view englishDefault,
                             std::initializer_list<std::string_view> args, std::string_view language) {
    const auto keep = KeepErrno();
    const std::string text = LocalizedString(key, englishDefault, language);
    std::string out;
    out.reserve(text.size() + 64);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < args.size()) {
                out.append(*(args.begin() + n));
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace vt
