/*
 * Case-insensitive ordering and lookup of names. FoldKey turns a name into case-folded code
 * points; CompareKeyed orders by that key and then by the raw bytes, so two different names never
 * compare equal. ReadNames lists an open folder through its own duplicate descriptor, and
 * ListedSpelling uses it to find how a name is actually spelled in a folder.
 */
#include "platform/folderitem_names.h"

#include "platform/folderitem.h"
#include "platform/fssys.h"
#include "platform/localized.h"
#include "platform/thread.h"
#include "platform/utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unicode/uchar.h>
#include <unistd.h>

namespace vt {

namespace fileimpl {

// The sort key of a name: case-folded code points; an invalid byte keeps its
// place above every code point.
std::u32string FoldKey(std::string_view name) {
    std::u32string key;
    // Each byte yields at most one code point, so the name's length bounds the key.
    key.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            // ASCII is folded here without ICU: 'A' (0x41) becomes 'a' (0x61).
            key.push_back(b >= 'A' && b <= 'Z' ? char32_t(b + 32) : char32_t(b));
            ++i;
            continue;
        }
        const char32_t c = utf8::next(name, i);
        key.push_back(
            utf8::isInvalid(c) ? c : char32_t(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
    }
    return key;
}

int CompareKeyed(const std::u32string &ka, std::string_view a, const std::u32string &kb, std::string_view b) {
    // Ties on the folded key fall back to bytes: "ABC" and "abc" share a key, and "ABC" sorts
    // first since 0x41 < 0x61.
    if (const int c = ka.compare(kb)) return c < 0 ? -1 : 1;
    if (const int c = a.compare(b)) return c < 0 ? -1 : 1;
    return 0;
}

// Reads the names in an open folder (without "." and ".."). The descriptor
// stays open and owned by the caller.
bool ReadNames(int dirfd, std::vector<std::pair<std::string, unsigned char>> &out) {
    // fdopendir takes the descriptor and closedir closes it, so a duplicate is used; it shares the
    // read position with dirfd, which is why the listing is rewound first.
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return false;
    DIR *d = ::fdopendir(dup);
    if (!d) {
        fsys::Close(dup);
        return false;
    }
    ::rewinddir(d);
    // readdir returns null both at the end and on error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (struct dirent *e = ::readdir(d)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        out.emplace_back(n, e->d_type);
        errno = 0;
    }
    // Kept because closedir may change errno.
    const int readErr = errno;
    ::closedir(d);
    errno = readErr;
    return readErr == 0;
}

std::optional<std::string> ListedSpelling(int dfd, std::string_view name) {
    // Opening "." gives this lookup its own descriptor for the folder at dfd.
    const fsys::Fd dir(fsys::OpenAt(dfd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!dir || !ReadNames(dir.get(), names)) return std::nullopt;
    const std::u32string key = FoldKey(name);
    std::optional<std::string> found;
    for (auto &[n, type] : names) {
        // An exact match wins even if other spellings with the same key exist.
        if (n == name) return std::move(n);
        if (FoldKey(n) != key) continue;
        // Looking for "readme" with "Readme" and "README" listed: neither matches exactly and both
        // fold alike, so no spelling is returned.
        if (found) return std::nullopt; // more than one: none is known to be it
        found = std::move(n);
    }
    // Also empty when no name matches, the same as when the folder cannot be read.
    return found;
}

} // namespace fileimpl

using namespace fileimpl;

int CompareNames(std::string_view a, std::string_view b) {
    return CompareKeyed(FoldKey(a), a, FoldKey(b), b);
}

} // namespace vt
