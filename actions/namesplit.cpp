#include "actions/namesplit.h"

namespace vt {

NameSplit MG_KakuchoshiBunri(std::string_view name) {
    const std::size_t length = name.size();
    // k is the number of bytes after the candidate dot, nearest to the end first.
    for (std::size_t k = 1; k <= 9 && k < length; ++k) {
        const std::size_t dot = length - 1 - k;
        if (name[dot] == '.') return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
    }
    return {std::string(name), std::string()};
}

} // namespace vt
