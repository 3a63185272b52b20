#pragma once
// Inside the file layer (platform/folderitem*.cpp): the deleter, which
// removes items and folder trees relative to open folder descriptors.
#include "platform/folderitem_names.h"
#include "platform/folderitem_paths.h"
#include "platform/folderitem_reached.h"
#include "platform/folderitem_statx.h"
#include "platform/fssys.h"
#include "platform/localized.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vt::fileimpl {

// Clears the immutable attribute of a plain file or folder given by an open
// descriptor. True when it is (now) clear.
bool ClearImmutableFd(int fd, std::string_view name);
bool ClearImmutableAt(int dfd, const char *name);

// The source entries a move has copied: identity, and for all but folders
// the size and modification time the copy was made from.
struct CopiedStamp {
    std::uint64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
};
using CopiedSet = std::map<std::pair<dev_t, ino_t>, CopiedStamp>;

CopiedStamp StampOf(const struct statx &st);

// Removes files and folder trees relative to open folder descriptors, never
// following a link and never entering another file system. Given the set of
// entries a move copied, it removes only those, unchanged since their copy:
// whatever appeared or changed meanwhile is kept. Given a stop flag, it
// reads it before each entry of a folder and, once it is set, removes nothing
// more: the folders on the way keep what is left in them.
class Deleter {
public:
    Deleter(bool unlock, FileErrorState &err, const CopiedSet *onlyCopied = nullptr,
            const std::atomic<bool> *stop = nullptr)
        : unlock_(unlock), err_(err), only_(onlyCopied), stop_(stop) {}

    bool failed() const { return failed_; }
    // Stopped by the stop flag before it was done.
    bool stopped() const { return stopped_; }
    // The items removed so far, files, links and folders.
    std::uint64_t removed() const { return removed_; }

    bool RemoveNonFolder(int dfd, const char *name, const std::string &shown, dev_t dev) {
        if (only_) {
            struct statx st {};
            if (LStatAt(dfd, name, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, st) != 0) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            if (S_ISDIR(st.stx_mode)) return RemoveFolder(dfd, name, shown, dev);
            const auto it =
                only_->find({makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)});
            const CopiedStamp now = StampOf(st);
            if (it == only_->end() || it->second.size != now.size || it->second.mtimeSec != now.mtimeSec ||
                it->second.mtimeNsec != now.mtimeNsec) {
                Refuse(LocalizedMessage("File.AppearedOrChangedAfterItWasCopiedItIsKept",
                                        "\"%1\" appeared or changed after it was copied; it is kept",
                                        {shown}));
                return false;
            }
        }
        if (fsys::UnlinkAt(dfd, name, 0) == 0) return Removed();
        int e = errno;
        if (e == EISDIR) { // replaced meanwhile
            ForgetReachedFolder();
            return RemoveFolder(dfd, name, shown, dev);
        }
        if (e == EPERM && unlock_ && ClearImmutableAt(dfd, name)) {
            if (fsys::UnlinkAt(dfd, name, 0) == 0) return Removed();
            e = errno;
        }
        Fail(e, LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {shown}));
        return false;
    }

    bool RemoveFolder(int dfd, const char *name, const std::string &shown, dev_t dev) {
        bool ok = true;
        {
            fsys::Fd fd(fsys::OpenAt(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
            if (!fd) {
                const int e = errno;
                if (e == ENOTDIR || e == ELOOP) return RemoveNonFolder(dfd, name, shown, dev);
                Fail(e, LocalizedMessage("File.CannotOpen", "cannot open \"%1\"", {shown}));
                return false;
            }
            struct statx st {};
            if (StatFd(fd.get(), STATX_TYPE | STATX_INO, st) != 0) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            if (makedev(st.stx_dev_major, st.stx_dev_minor) != dev || IsMountRoot(st)) {
                Refuse(LocalizedMessage("File.IsAMountPointItIsNotDeleted",
                                        "\"%1\" is a mount point; it is not deleted", {shown}));
                return false;
            }
            if (only_ && !only_->count(
                             {makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)})) {
                Refuse(LocalizedMessage("File.AppearedAfterItWasCopiedItIsKept",
                                        "\"%1\" appeared after it was copied; it is kept", {shown}));
                return false;
            }
            if (unlock_ && HasAttr(st, STATX_ATTR_IMMUTABLE)) ClearImmutableFd(fd.get(), name);
            std::vector<std::pair<std::string, unsigned char>> names;
            if (!ReadNames(fd.get(), names)) {
                const int e = errno;
                Fail(e, LocalizedMessage("File.CannotRead", "cannot read \"%1\"", {shown}));
                return false;
            }
            for (const auto &[child, type] : names) {
                if (stop_ && stop_->load(std::memory_order_relaxed)) stopped_ = true;
                if (stopped_) return false;
                const std::string childShown = JoinPath(shown, child);
                Kind k = KindFromDirent(type);
                if (k == Kind::Unknown) {
                    struct statx cs {};
                    k = LStatAt(fd.get(), child.c_str(), STATX_TYPE, cs) == 0 ? KindFromMode(cs.stx_mode)
                                                                              : Kind::Special;
                }
                if (k == Kind::Folder)
                    ok = RemoveFolder(fd.get(), child.c_str(), childShown, dev) && ok;
                else
                    ok = RemoveNonFolder(fd.get(), child.c_str(), childShown, dev) && ok;
            }
            if (stopped_) return false;
        }
        if (fsys::UnlinkAt(dfd, name, AT_REMOVEDIR) == 0) return Removed() && ok;
        int e = errno;
        if (e == EPERM && unlock_ && ClearImmutableAt(dfd, name)) {
            if (fsys::UnlinkAt(dfd, name, AT_REMOVEDIR) == 0) return Removed() && ok;
            e = errno;
        }
        Fail(e, LocalizedMessage("File.CannotDelete", "cannot delete \"%1\"", {shown}));
        return false;
    }

private:
    bool Removed() {
        ++removed_;
        return true;
    }
    void Fail(int e, const std::string &what) {
        if (!failed_) err_.FromErrno(e, what);
        failed_ = true;
    }
    void Refuse(const std::string &what) {
        if (!failed_) err_.Set(kFileRefused, what);
        failed_ = true;
    }

    bool unlock_;
    FileErrorState &err_;
    const CopiedSet *only_;
    const std::atomic<bool> *stop_;
    bool failed_ = false;
    bool stopped_ = false;
    std::uint64_t removed_ = 0;
};

// Removes an entry that a failed copy created, with everything in it.
void RemovePartialCopy(int dfd, const std::string &name);

} // namespace vt::fileimpl
