#pragma once
// Inside the file layer (platform/folderitem*.cpp): a folder's names, read
// once and sorted by case-folded code point.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::fileimpl {

std::u32string FoldKey(std::string_view name);
int CompareKeyed(const std::u32string &ka, std::string_view a, const std::u32string &kb, std::string_view b);
bool ReadNames(int dirfd, std::vector<std::pair<std::string, unsigned char>> &out);

// The spelling under which the folder open at `dfd` (O_PATH will do) lists
// the entry that `name` reaches there: `name` itself where an entry is
// spelled so, else the only entry whose case-folded name is the same (a
// disk that folds letter case); nothing when there is neither, or the
// listing cannot be read. A disk that numbers each spelling of a name anew
// tells by this, not by identity, that another spelling is the item's own.
std::optional<std::string> ListedSpelling(int dfd, std::string_view name);

} // namespace vt::fileimpl
