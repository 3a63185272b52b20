#pragma once
// Inside the file layer (platform/folderitem*.cpp): the hidden temporaries a
// copy is built under, and their sweep from a destination folder.
#include "platform/fserror.h"

#include <string>
#include <string_view>

namespace vt::fileimpl {

// A fresh hidden temporary name for building `name` under (cut to fit a
// name's bytes, never inside a UTF-8 sequence).
std::string PartName(std::string_view name);

// Removes the hidden temporaries of processes that are gone from the folder
// (platform/sweeper.h says when one is), never one of the items `keep`.
void SweepStaleParts(int dfd, const KeptItems &keep);

} // namespace vt::fileimpl
