#pragma once
// Inserting and deleting characters in a name.
//
// Positions and counts are in characters (the character-wise Left, Mid and
// Len), 1-based. With extension protection only the base of the name (by
// MG_KakuchoshiBunri) is edited and the extension is put back unchanged.
// Counts and positions are used as given, with no bound: they may lie beyond
// the text or below zero, and the text functions' clamping decides the
// result, so every call gives a text. The result is not checked as a name.
#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

enum class InsertMode { Head = 0, Tail = 1, Position = 2 };

// `name` with `text` inserted. Position mode: after the n-th character of the
// edited part counted from its head, or before its last n characters when
// fromTail is set.
std::string MG_MojiTuika(std::string_view name, std::string_view text, InsertMode mode, bool fromTail,
                         std::int32_t n, bool protectExtension);

enum class DeleteMode { Head = 0, Tail = 1, Range = 2 };

// `name` with characters deleted: the first n (Head), the last n (Tail), or in
// Range mode m characters from the n-th one towards the tail (rangeFromHead)
// or from the n-th one from the end towards the head. A negative m counts
// as 0. Only ever characters of `name` come out, each at most once.
std::string MG_MojiSakujo(std::string_view name, DeleteMode mode, std::int32_t n, std::int32_t m,
                          bool rangeFromHead, bool protectExtension);

} // namespace vt
