#pragma once
// Guessing a file's extension from its leading bytes.
#include <string_view>

namespace vt::Kakuchoshi {

// Returns the extension (lower case, no dot) that files starting with `head`
// usually bear, or the empty text when no signature matches. `head` is
// normally a file's first 256 bytes; longer inputs are accepted and the
// windows of 500, 1024 and 2048 bytes then see more of them.
//
// The result points at static storage. The function allocates nothing and
// never reads outside `head`.
std::string_view MG_KakuchoshiHanbetu(std::string_view head);

} // namespace vt::Kakuchoshi
