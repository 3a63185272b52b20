#include "platform/folderitem_paths.h"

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

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p.append(dir);
    if (p != "/") p += '/';
    p.append(name);
    return p;
}

// The folder part of a normalised absolute path (not "/"), viewing it.
std::string_view ParentView(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
}

// The last name of a normalised absolute path (not "/"), as a C string
// inside it: valid while the path is not changed.
const char *LastNameIn(const std::string &path) { return path.c_str() + path.rfind('/') + 1; }

// Splits a normalised absolute path (not "/") into its folder and last name.
std::pair<std::string, std::string> SplitPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    return {parent, path.substr(slash + 1)};
}

} // namespace fileimpl

using namespace fileimpl;

std::optional<std::string> ValidateNewName(std::string_view name) {
    if (name.empty()) return LocalizedMessage("File.NameEmpty", "the name is empty");
    if (name == "." || name == "..")
        return LocalizedMessage("File.NameReserved", "the name \"%1\" is reserved", {name});
    if (name.find('/') != std::string_view::npos)
        return LocalizedMessage("File.NameSlash", "the name contains \"/\"");
    if (name.find('\0') != std::string_view::npos)
        return LocalizedMessage("File.NameNul", "the name contains a NUL byte");
    if (name.size() > kMaxNameBytes)
        return LocalizedMessage("File.NameTooLong", "the name is longer than 255 bytes");
    return std::nullopt;
}

} // namespace vt
