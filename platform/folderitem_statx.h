#pragma once
// Inside the file layer (platform/folderitem*.cpp): what statx tells of an
// item, read without following a link.
#include "platform/folderitem_paths.h"

#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace vt::fileimpl {

Kind KindFromMode(unsigned mode);
Kind KindFromDirent(unsigned char type);
ItemIdentity IdentityOf(const struct statx &st);
ItemIdentity IdentityOf(const struct stat &st);
bool IsMountRoot(const struct statx &st);
bool HasAttr(const struct statx &st, std::uint64_t attr);
// `seen`: the name the fault seam sees, when not `name` (fsys::StatxAt).
int LStatAt(int dfd, const char *name, unsigned mask, struct statx &st, std::string_view seen = {});
int StatFd(int fd, unsigned mask, struct statx &st);
ItemStamp ItemStampOf(const struct statx &st);

} // namespace vt::fileimpl
