#include "filelist/listeditem.h"

#include <charconv>

namespace vt {

namespace {

// Reads an unsigned number and the separator after it (none at the end).
template <class T> bool ReadField(std::string_view &text, T &out) {
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || (ptr != end && *ptr != ':')) return false;
    text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + (ptr != end ? 1 : 0));
    return true;
}

} // namespace

// "device:inode:kind" with kind "d" (folder) or "f", then ":seconds:nanoseconds"
// of the birth time where there is one.
std::string EncodeItemStamp(const ItemStamp &s) {
    // Every listed row makes one: numbers are written with to_chars into one
    // string with room for all of them.
    std::string out;
    out.reserve(80);
    auto number = [&out](auto v) {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    };
    number(static_cast<unsigned long long>(s.id.dev));
    out += ':';
    number(static_cast<unsigned long long>(s.id.ino));
    out += s.folder ? ":d" : ":f";
    if (s.hasBirth) {
        out += ':';
        number(static_cast<long long>(s.birthSec));
        out += ':';
        number(static_cast<unsigned long>(s.birthNsec));
    }
    return out;
}

std::optional<ItemStamp> DecodeItemStamp(std::string_view text) {
    ItemStamp s;
    unsigned long long dev = 0, ino = 0;
    if (!ReadField(text, dev) || !ReadField(text, ino) || text.empty()) return std::nullopt;
    s.id = ItemIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    if (text[0] != 'd' && text[0] != 'f') return std::nullopt;
    s.folder = text[0] == 'd';
    text.remove_prefix(1);
    if (text.empty()) return s;
    if (text[0] != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!ReadField(text, s.birthSec) || !ReadField(text, s.birthNsec) || !text.empty()) return std::nullopt;
    s.hasBirth = true;
    return s;
}

} // namespace vt
