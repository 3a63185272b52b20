#include "actions/nameedit.h"

#include "actions/namesplit.h"
#include "platform/text.h"

#include <algorithm>

namespace vt {

namespace {
// The edited part and what is put back after it.
struct EditedPart {
    std::string s;
    std::string suffix;
};

EditedPart editedPart(std::string_view name, bool protectExtension) {
    if (!protectExtension) return {std::string(name), std::string()};
    NameSplit split = MG_KakuchoshiBunri(name);
    return {std::move(split.base), std::move(split.extension)};
}
} // namespace

std::string MG_MojiTuika(std::string_view name, std::string_view text, InsertMode mode, bool fromTail,
                         std::int32_t n, bool protectExtension) {
    if (mode == InsertMode::Head) return std::string(text) + std::string(name);
    const EditedPart p = editedPart(name, protectExtension);
    if (mode == InsertMode::Tail) return p.s + std::string(text) + p.suffix;
    const std::int64_t k = fromTail ? Len(p.s) - n : n;
    return Left(p.s, k) + std::string(text) + Mid(p.s, k + 1) + p.suffix;
}

std::string MG_MojiSakujo(std::string_view name, DeleteMode mode, std::int32_t count,
                          std::int32_t rangeLength, bool rangeFromHead, bool protectExtension) {
    // A range of negative length deletes nothing (it would repeat characters).
    const std::int64_t n = count, m = std::max<std::int64_t>(rangeLength, 0);
    const EditedPart p = editedPart(name, protectExtension);
    const std::int64_t length = Len(p.s);
    std::string result;
    switch (mode) {
    case DeleteMode::Head: result = Mid(p.s, n + 1); break;
    case DeleteMode::Tail: result = Left(p.s, length - n); break;
    case DeleteMode::Range:
        // Counted from the tail, the n-th character from the end is position
        // length - n + 1, and the range runs m characters towards the head.
        result = rangeFromHead ? Left(p.s, n - 1) + Mid(p.s, n + m)
                               : Left(p.s, length - n - m + 1) + Mid(p.s, length - n + 2);
        break;
    }
    return result + p.suffix;
}

} // namespace vt
