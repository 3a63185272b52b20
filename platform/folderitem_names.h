#pragma once
// Inside the file layer (platform/folderitem*.cpp): a folder's names, read
// once and sorted by case-folded code point.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::fileimpl {

std::u32string FoldKey(std::string_view name);
int CompareKeyed(const std::u32string &ka, std::string_view a, const std::u32string &kb, std::string_view b);
bool ReadNames(int dirfd, std::vector<std::pair<std::string, unsigned char>> &out);

} // namespace vt::fileimpl
