// The packed group records of the result lists and the references of the
// result rows to their groups.
#include "compare/engine.h"

#include "platform/text.h"

#include <charconv>

namespace vt::compare {

namespace {
// Starts a two-byte escape, whose second byte says which byte it stands for.
constexpr char kEscape = '\x02';
} // namespace

std::string EscapeField(std::string_view s) {
    // A field with none of the three bytes comes back as it is. Otherwise each of those bytes
    // becomes kEscape plus a fixed second byte, which UnescapeField maps back; kEscape itself is
    // doubled, so a\x02b becomes a\x02\x02b.
    if (s.find_first_of(std::string_view("\x01\x02\x0D", 3)) == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == kEscape) {
            out += "\x02\x02";
        } else if (c == kFieldSeparator) {
            out += "\x02\x11";
        } else if (c == kRecordTerminator) {
            out += "\x02\x1D";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeField(std::string_view s) {
    if (s.find(kEscape) == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only the three known pairs are decoded. A kEscape at the end, or one followed by any
        // other byte, is kept as it stands.
        if (s[i] == kEscape && i + 1 < s.size()) {
            const char n = s[i + 1];
            if (n == kEscape || n == '\x11' || n == '\x1D') {
                out.push_back(n == kEscape ? kEscape : n == '\x11' ? kFieldSeparator : kRecordTerminator);
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string PackRecord(const CompareRow &row) {
    std::string r;
    r.reserve(row.size.size() + row.name.size() + row.sizeText.size() + row.path.size() + row.data.size() +
              row.date.size() + row.digest.size() + row.identity.size() + 8);
    // Fields go in the order size, name, size text, path, data, date, digest, identity. Each is
    // followed by the separator except identity, which ends with the record terminator. The digest
    // goes through StripSeparators instead of being escaped.
    for (const std::string *f : {&row.size, &row.name, &row.sizeText, &row.path, &row.data, &row.date}) {
        r += EscapeField(*f);
        r.push_back(kFieldSeparator);
    }
    r += StripSeparators(row.digest);
    r.push_back(kFieldSeparator);
    r += EscapeField(row.identity);
    r.push_back(kRecordTerminator);
    return r;
}

std::string RecordOf(std::string_view group, std::int64_t k) {
    return NthFieldB(group, std::string_view(&kRecordTerminator, 1), k);
}

std::vector<std::string> Records(std::string_view group) {
    return SplitB(group, std::string_view(&kRecordTerminator, 1));
}

CompareRow UnpackRecord(std::string_view record) {
    const std::vector<std::string> f = SplitB(record, std::string_view(&kFieldSeparator, 1));
    // Fields are counted from 1, and a field past the end is empty, so a short record unpacks
    // without error. Field 7, the digest, is not read back.
    auto field = [&f](std::size_t n) { return n <= f.size() ? UnescapeField(f[n - 1]) : std::string(); };
    CompareRow row;
    row.size = field(1);
    row.name = field(2);
    row.sizeText = field(3);
    row.path = field(4);
    row.data = field(5);
    row.date = field(6);
    row.identity = field(8);
    return row;
}

// ---- Result references ---------------------------------------------------------

std::string RefText(const ResultRef &ref) {
    // For example, group 3 and source 7 with the source included give "3:7:1".
    return Str(static_cast<std::uint64_t>(ref.group)) + ":" + Str(static_cast<std::uint64_t>(ref.source)) +
           (ref.includeSource ? ":1" : ":0");
}

// Reads exactly three unsigned 32-bit decimals joined by colons, the last of them 0 or 1, with
// nothing after. "3:7:1" passes, while "3:7", "3:7:2", "3:7:1x", " 3:7:1" and values above 2^32-1
// give nothing.
std::optional<ResultRef> ParseRef(std::string_view text) {
    std::uint32_t n[3] = {0, 0, 0};
    const char *p = text.data();
    const char *const end = text.data() + text.size();
    for (int k = 0; k < 3; ++k) {
        const auto r = std::from_chars(p, end, n[k]);
        if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
        p = r.ptr;
        if (k < 2) {
            if (p == end || *p != ':') return std::nullopt;
            ++p;
        }
    }
    if (p != end || n[2] > 1) return std::nullopt;
    return ResultRef{n[0], n[1], n[2] == 1};
}

std::vector<std::uint32_t> Entries(const ResultGroups &groups, const ResultRef &ref) {
    // A group or source index out of range gives an empty list. When the source is included it
    // comes first, followed by the group's members in their stored order.
    if (ref.group >= groups.groups.size() || ref.source >= groups.members.size()) return {};
    const std::vector<std::uint32_t> &group = groups.groups[ref.group];
    std::vector<std::uint32_t> out;
    out.reserve(group.size() + 1);
    if (ref.includeSource) out.push_back(ref.source);
    out.insert(out.end(), group.begin(), group.end());
    return out;
}

} // namespace vt::compare
