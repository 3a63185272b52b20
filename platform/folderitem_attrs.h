#pragma once
// Inside the file layer (platform/folderitem*.cpp): the attributes a copy
// carries beyond owner, mode and times, as `cp -a` does. Extended
// attributes go raw: user.* and trusted.* (where the process may read
// them), the POSIX ACLs (system.posix_acl_access, and on a folder
// system.posix_acl_default) and file capabilities (security.capability,
// which a change of owner clears: they are carried after the owner). No
// item of a copy keeps an ACL its folder handed down to it that its
// original does not have.
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vt::fileimpl {

// The item open at `fd`, or when fd is negative the item at `path` itself
// (a link is not followed).
struct XattrItem {
    int fd = -1;
    const char *path = nullptr;

    ssize_t List(char *buf, std::size_t n) const;
    ssize_t Get(const char *name, void *buf, std::size_t n) const;
    int Remove(const char *name) const;
};

// A path naming the entry `name` of the folder open at `dfd` without going
// through the folder's own path (for the calls that have no *at form).
std::string EntryPath(int dfd, const char *name);

// Whether the folder open at `dfd` hands an ACL down to what is made in it
// (it has a default ACL); true when that cannot be told.
bool HandsDownAcl(int dfd);

// Carries the extended attributes of items to their copies, one item after
// another; reuses its buffers. Used by one thread at a time.
class AttributeCarrier {
public:
    // Told of what a copy lacks: the errno, and the attribute (with the
    // item's name `shown` and the reason) in the user's language. Returns
    // false to end the copy there.
    using Lack = std::function<bool(int e, std::string what)>;

    // Sets the extended attributes of `from` on `to`. One the destination
    // cannot take is told to `lack`, except a security label the
    // destination gives items itself (security.selinux and the like) and,
    // for a link (`link`), a user.* attribute a link cannot have. With
    // `stripInherited`, an ACL `to` was handed down by its folder is taken
    // away unless `from` has one of its own that `to` took (for a `folder`,
    // the default ACL too). False when `lack` ended the copy.
    bool Carry(const XattrItem &from, const XattrItem &to, const std::string &shown, bool link, bool folder,
               bool stripInherited, const Lack &lack);

private:
    std::vector<std::pair<std::string, std::string>> xattrs_;
    std::string names_;
};

} // namespace vt::fileimpl
