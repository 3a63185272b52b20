#include "platform/folderitem_attrs.h"

#include "platform/fserror.h"
#include "platform/fssys.h"
#include "platform/localized.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vt::fileimpl {

namespace {

constexpr const char *kAclAccess = "system.posix_acl_access";
constexpr const char *kAclDefault = "system.posix_acl_default";

using XattrList = std::vector<std::pair<std::string, std::string>>;

bool NoXattrsHere(int e) { return e == ENOTSUP || e == ENOSYS; }

// Whether the disk of `item`, whose attributes could not be listed (`e`),
// keeps none at all: asked for one that no item has, it fails the same way
// rather than saying there is none (an rclone mount answers every attribute
// call with EIO). Its items then have no attributes to carry.
bool KeepsNoXattrs(const XattrItem &item, int e) {
    if (e == ERANGE || e == ENODATA) return false;
    char none[1];
    const bool same = item.Get("user.vt-none", none, sizeof none) < 0 && errno == e;
    errno = e;
    return same;
}

// Reads every extended attribute of `item`, names and values. False with
// errno set when they cannot be read; an item on a file system without
// them has none.
bool ReadXattrs(const XattrItem &item, XattrList &out, std::string &names) {
    out.clear();
    if (names.size() < 256) names.resize(256);
    for (int tries = 0;; ++tries) {
        const ssize_t n = item.List(names.data(), names.size());
        if (n == 0) return true; // the usual case: one call
        if (n > 0) {
            names.resize(static_cast<std::size_t>(n));
            break;
        }
        if (NoXattrsHere(errno) || KeepsNoXattrs(item, errno)) return true;
        if (errno != ERANGE || tries == 8) return false;
        const ssize_t need = item.List(nullptr, 0);
        if (need < 0) return NoXattrsHere(errno);
        names.resize(static_cast<std::size_t>(need) + 256);
    }
    for (std::size_t at = 0; at < names.size();) {
        const char *name = names.c_str() + at;
        const std::size_t len = std::strlen(name);
        at += len + 1;
        if (len == 0) continue;
        std::string value;
        for (int tries = 0;; ++tries) {
            const ssize_t need = item.Get(name, nullptr, 0);
            if (need < 0) break;
            value.resize(static_cast<std::size_t>(need));
            if (need == 0) {
                out.emplace_back(name, std::move(value));
                break;
            }
            const ssize_t got = item.Get(name, value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<std::size_t>(got));
                out.emplace_back(name, std::move(value));
                break;
            }
            if (errno != ERANGE || tries == 8) break;
        }
        if (out.empty() || out.back().first != name) {
            if (errno == ENODATA) continue; // removed meanwhile
            return false;
        }
    }
    names.resize(256);
    return true;
}

// Whether the copy lacking the attribute `name` (refused with `e`) loses
// something: a security label the destination gives items itself
// (security.selinux and the like) is no loss, nor a user.* attribute a link
// cannot have.
bool AttributeLost(std::string_view name, int e, bool link) {
    if (name.substr(0, 9) == "security." && name != "security.capability") return false;
    if (link && name.substr(0, 5) == "user." && (e == EPERM || NoXattrsHere(e))) return false;
    return true;
}

} // namespace

ssize_t XattrItem::List(char *buf, std::size_t n) const {
    return fd >= 0 ? ::flistxattr(fd, buf, n) : ::llistxattr(path, buf, n);
}

ssize_t XattrItem::Get(const char *name, void *buf, std::size_t n) const {
    return fd >= 0 ? ::fgetxattr(fd, name, buf, n) : ::lgetxattr(path, name, buf, n);
}

int XattrItem::Remove(const char *name) const {
    return fd >= 0 ? ::fremovexattr(fd, name) : ::lremovexattr(path, name);
}

std::string EntryPath(int dfd, const char *name) {
    return "/proc/self/fd/" + std::to_string(dfd) + "/" + name;
}

bool HandsDownAcl(int dfd) {
    if (::fgetxattr(dfd, kAclDefault, nullptr, 0) >= 0) return true;
    return !(errno == ENODATA || NoXattrsHere(errno));
}

bool AttributeCarrier::Carry(const XattrItem &from, const XattrItem &to, const std::string &shown, bool link,
                             bool folder, bool stripInherited, const Lack &lack) {
    // The ACLs `to` has now that are its original's own.
    bool acl = false, defaultAcl = false;
    const auto strip = [&] {
        if (!stripInherited || link) return;
        if (!acl) (void)to.Remove(kAclAccess);
        if (folder && !defaultAcl) (void)to.Remove(kAclDefault);
    };
    if (!ReadXattrs(from, xattrs_, names_)) {
        const int e = errno;
        if (!lack(e, LocalizedMessage("File.AttributesNotRead",
                                      "the attributes of \"%1\", which cannot be read (%2)",
                                      {shown, ErrnoText(e)})))
            return false;
        strip(); // what the original has is not known: nothing handed down stays
        return true;
    }
    for (const auto &[name, value] : xattrs_) {
        if (fsys::SetXattr(to.fd, to.path, name.c_str(), value.data(), value.size()) == 0) {
            acl = acl || name == kAclAccess;
            defaultAcl = defaultAcl || name == kAclDefault;
            continue;
        }
        const int e = errno;
        if (!AttributeLost(name, e, link)) continue;
        if (!lack(e, LocalizedMessage("File.AttributeNotTaken", "the attribute %1 of \"%2\" (%3)",
                                      {name, shown, ErrnoText(e)})))
            return false;
    }
    strip();
    return true;
}

} // namespace vt::fileimpl
