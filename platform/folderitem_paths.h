#pragma once
// Inside the file layer (platform/folderitem*.cpp): paths as raw bytes.
#include "platform/folderitem.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vt::fileimpl {

using Kind = FolderItem::Kind;

constexpr std::size_t kMaxNameBytes = 255;

std::string JoinPath(std::string_view dir, std::string_view name);
std::string_view ParentView(const std::string &path);
const char *LastNameIn(const std::string &path);
std::pair<std::string, std::string> SplitPath(const std::string &path);

} // namespace vt::fileimpl
