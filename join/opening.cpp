#include "join/opening.h"

#include "join/joinoutput.h"
#include "join/jointexts.h"
#include "platform/joinfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vt::joinwork {

namespace {

std::vector<ItemIdentity> IdentitiesOf(const std::vector<std::string> &paths) {
    std::vector<ItemIdentity> ids;
    for (const std::string &path : paths) {
        struct stat st {};
        if (!path.empty() && joinfile::LookAt(AT_FDCWD, path.c_str(), st) == 0) ids.push_back(IdentityOf(st));
    }
    return ids;
}

// Whether the item at `path` is one of `inputs`.
bool IsOneOf(const std::string &path, const std::vector<ItemIdentity> &inputs) {
    struct stat st {};
    return joinfile::LookAt(AT_FDCWD, path.c_str(), st) == 0 &&
           std::find(inputs.begin(), inputs.end(), IdentityOf(st)) != inputs.end();
}

// The names of an absolute path, in order.
std::vector<std::string> NamesOf(const std::string &path) {
    std::vector<std::string> names;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Whether `a` and `b`, two paths of the same number of names that fold
// together name by name, reach one item: where a name differs, each is
// resolved to the spelling its folder lists (a disk folding letter case).
bool ListedAlike(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::string folder = "/";
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] != b[k]) {
            const std::optional<std::string> sa = FolderItem::SpellingInFolder(folder, a[k]);
            const std::optional<std::string> sb = FolderItem::SpellingInFolder(folder, b[k]);
            if (!sa || !sb || *sa != *sb) return false;
        }
        folder = FolderItem::PathInFolder(folder, a[k]);
    }
    return true;
}

// The input that the existing item at `path` is under another spelling of
// its path, on a disk that folds letter case; such a disk may show another
// identity for each spelling, so identity alone is no proof there. Empty
// when none is.
std::string InputSpelledOtherwise(const std::string &path, const std::vector<std::string> &inputs) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || joinfile::LookAt(AT_FDCWD, path.c_str(), st) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    const std::vector<std::string> target = NamesOf(path);
    for (const std::string &input : inputs) {
        if (input.empty() || input[0] != '/' || input == path) continue;
        const std::vector<std::string> names = NamesOf(input);
        if (names.size() != target.size()) continue;
        bool folds = true;
        for (std::size_t k = 0; k < names.size() && folds; ++k)
            folds = FolderItem::FoldedName(names[k]) == FolderItem::FoldedName(target[k]);
        struct stat ist {};
        if (folds && joinfile::LookAt(AT_FDCWD, input.c_str(), ist) == 0 && ist.st_size == st.st_size &&
            ListedAlike(target, names))
            return input;
    }
    return {};
}

// Every input that is missing or cannot be opened for reading, with why;
// only plain files are opened (anything else is refused by name later).
void FindUnusableInputs(const std::vector<std::string> &paths, Opening &res) {
    for (const std::string &path : paths) {
        if (path.empty()) continue; // no item: the run ends there
        struct stat st {};
        if (joinfile::LookAt(AT_FDCWD, path.c_str(), st) != 0) {
            res.unusable.emplace_back(path,
                                      errno == ENOENT ? JoinText::InputMissing() : JoinText::Reason(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        fsys::Fd in = joinfile::OpenToRead(AT_FDCWD, path.c_str());
        if (!in && errno != ELOOP)
            res.unusable.emplace_back(path,
                                      errno == ENOENT ? JoinText::InputMissing() : JoinText::Reason(errno));
    }
}

} // namespace

Opening LookBeforeOpening(const OpeningAsked &asked, Output &out) {
    Opening found;
    // The folder chosen may since have been replaced by another (or its disk
    // unmounted, leaving the bare mount point).
    if (asked.pinned && !asked.pinned->StillThePinnedItem()) return found;
    found.pinned = true;
    if (asked.paths.empty() || asked.targetPath.empty()) return found;
    // An existing output is appended to; it must not be one of the inputs.
    // (Each input is checked again when it is opened.)
    const std::vector<ItemIdentity> inputs = IdentitiesOf(asked.paths);
    if (IsOneOf(asked.targetPath, inputs)) {
        found.outputIsInput = true;
        return found;
    }
    found.inputSpelledOtherwise = InputSpelledOtherwise(asked.targetPath, asked.paths);
    if (!found.inputSpelledOtherwise.empty()) {
        found.outputPath = asked.targetPath;
        found.outputIsInput = true;
        return found;
    }
    if (asked.checkInputs) FindUnusableInputs(asked.paths, found);
    if (!found.unusable.empty()) return found;
    found.box = out.OpenFolder(asked.folderPath, asked.name, asked.paths, inputs, found.proofs);
    found.notes = out.notes();
    found.opened = found.box.empty();
    return found;
}

} // namespace vt::joinwork
