#include "compare/engine.h"

#include "platform/binarystream.h"
#include "platform/encoding.h"
#include "platform/md5.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace vt::compare {

namespace {
constexpr char kEscape = '\x02';
} // namespace

std::string SizeText(std::uint64_t bytes) {
    if (bytes > 1023000) {
        std::string t = Format(static_cast<double>(bytes) / 1024000.0, "#.#");
        if (!t.empty() && t.back() == '.')
            t.pop_back();
        return t + "MB";
    }
    if (bytes > 1023)
        return Str(static_cast<std::uint64_t>(Round(static_cast<double>(bytes) / 1024.0))) + "KB";
    return "1KB";
}

std::string StripSeparators(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != kFieldSeparator && c != kRecordTerminator)
            out.push_back(c);
    return out;
}

std::vector<Sample> SamplePlaces(std::uint64_t length) {
    auto take = [length](std::uint64_t at) {
        return Sample{at, static_cast<std::size_t>(std::min<std::uint64_t>(kSampleSize, length - at))};
    };
    std::vector<Sample> places{take(0), take(length / 2)};
    if (length >= kSampleSize)
        places.push_back(take(length - kSampleSize));
    return places;
}

std::optional<CompareRow> ReadCompareRow(const FolderItem &file) {
    if (file.IsFolder() || file.IsAlias())
        return std::nullopt;
    const auto created = file.CreationDate();
    if (!created)
        return std::nullopt;
    const BinaryStreamPtr in = file.OpenAsBinaryFile(false);
    if (!in)
        return std::nullopt;
    const std::optional<ItemIdentity> id = in->Identity();
    if (!id)
        return std::nullopt;
    const std::uint64_t length = in->Length();

    MD5Digest digest;
    std::string head;
    const std::vector<Sample> places = SamplePlaces(length);
    for (std::size_t k = 0; k < places.size(); ++k) {
        in->SetPosition(places[k].offset);
        std::string bytes = in->Read(places[k].size);
        if (in->LastErrorCode() >= 100)
            return std::nullopt;
        digest.Process(bytes);
        if (k == 0)
            head = std::move(bytes);
    }
    in->Close();

    CompareRow row;
    row.size = Str(length);
    row.name = ShiftJISRoundTrip(file.Name());
    row.sizeText = SizeText(length);
    row.path = file.AbsolutePath();
    row.data = StripSeparators(head);
    row.date = SqlDateTime(*created);
    row.digest = digest.Value();
    row.identity = IdentityText(*id);
    return row;
}

std::string IdentityText(const ItemIdentity &id) {
    return Str(static_cast<std::uint64_t>(id.dev)) + ":" + Str(static_cast<std::uint64_t>(id.ino));
}

std::optional<ItemIdentity> ParseIdentity(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::uint64_t dev = 0, ino = 0;
    const char *b = text.data();
    const auto r1 = std::from_chars(b, b + colon, dev);
    const auto r2 = std::from_chars(b + colon + 1, b + text.size(), ino);
    if (r1.ec != std::errc() || r1.ptr != b + colon || r2.ec != std::errc() || r2.ptr != b + text.size() ||
        colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    return ItemIdentity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
}

// ---- Group records -------------------------------------------------------------

std::string EscapeField(std::string_view s) {
    if (s.find_first_of(std::string_view("\x01\x02\x0D", 3)) == std::string_view::npos)
        return std::string(s);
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
    if (s.find(kEscape) == std::string_view::npos)
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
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

// ---- Comparison ----------------------------------------------------------------

Combination ChooseCombination(bool name, bool size, bool content, int contentMode) {
    const bool fast = content && contentMode == 0;
    const bool exact = content && contentMode == 1;
    if (name && fast) return Combination::A;
    if (size && fast) return Combination::B;
    if (name && exact) return Combination::C;
    if (name && size) return Combination::D;
    if (name) return Combination::E;
    if (fast) return Combination::F;
    if (exact) return Combination::G;
    if (size) return Combination::H;
    return Combination::None;
}

bool UsesFullDigest(Combination c) { return c == Combination::C || c == Combination::G; }

int RowProgress(int index, int count) { return count <= 1 ? 100 : ProgressPercent(index, count - 1); }

namespace {

// Two keys in one text that cannot be confused with another pair.
std::string Pair(const std::string &a, const std::string &b) { return Str(a.size()) + ":" + a + b; }

// The key of a row under a combination; nothing when the row cannot match
// (an empty whole-file digest).
std::optional<std::string> KeyOf(Combination c, const RowTable &t, int row, const std::string &full) {
    auto cell = [&](int n) -> const std::string & { return t.cell(row, n); };
    switch (c) {
    case Combination::A: return Pair(cell(kName), cell(kDigest));
    case Combination::B: return Pair(cell(kSize), cell(kDigest));
    case Combination::C:
        if (full.empty()) return std::nullopt;
        return Pair(cell(kName), full);
    case Combination::D: return Pair(cell(kName), cell(kSize));
    case Combination::E: return cell(kName);
    case Combination::F: return cell(kDigest);
    case Combination::G:
        if (full.empty()) return std::nullopt;
        return full;
    case Combination::H: return cell(kSize);
    case Combination::None: break;
    }
    return std::nullopt;
}

CompareRow RowOf(const RowTable &t, int row) {
    CompareRow r;
    std::string *cells[] = {&r.size, &r.name, &r.sizeText, &r.path, &r.data, &r.date, &r.digest, &r.identity};
    for (int c = 0; c < kCellCount; ++c)
        *cells[c] = t.cell(row, c);
    return r;
}

} // namespace

void RunComparison(const RowTable &sources, const RowTable &targets, Combination c, const CompareHooks &hooks) {
    const int S = sources.count;
    const int T = targets.count;
    if (c == Combination::None || S <= 0)
        return;
    const bool full = UsesFullDigest(c);
    const std::string noDigest;

    // Whole-file digests of the targets, each file read once.
    std::vector<std::string> targetDigest;
    if (full) {
        targetDigest.resize(static_cast<std::size_t>(std::max(T, 0)));
        for (int j = 0; j < T; ++j) {
            if (hooks.stopRequested())
                return;
            hooks.progress(RowProgress(j, T));
            targetDigest[j] = hooks.fullDigest(std::string(targets.cell(j, kPath)));
            YieldNow();
        }
    }

    // The targets by key, each key's rows in list order: a source row finds its
    // matches in one look-up instead of a pass over the whole target list.
    std::unordered_map<std::string, std::vector<int>> byKey;
    for (int j = 0; j < T; ++j) {
        if (std::optional<std::string> key = KeyOf(c, targets, j, full ? targetDigest[j] : noDigest))
            byKey[std::move(*key)].push_back(j);
        YieldNow();
    }
    std::vector<std::string> targetRecord(static_cast<std::size_t>(std::max(T, 0)));

    for (int i = 0; i < S; ++i) {
        if (hooks.stopRequested())
            return;
        std::string group;
        int count = 0;
        if (hooks.includeSource()) {
            group = PackRecord(RowOf(sources, i));
            count = 1;
        }
        hooks.progress(RowProgress(i, S));
        if (T > 0) {
            const std::string sourceDigest = full ? hooks.fullDigest(std::string(sources.cell(i, kPath))) : noDigest;
            bool found = false;
            if (const std::optional<std::string> key = KeyOf(c, sources, i, sourceDigest)) {
                if (const auto hit = byKey.find(*key); hit != byKey.end()) {
                    for (int j : hit->second) {
                        std::string &record = targetRecord[j];
                        if (record.empty())
                            record = PackRecord(RowOf(targets, j));
                        group += record;
                        ++count;
                        found = true;
                        YieldNow();
                    }
                }
            }
            if (found)
                hooks.found(i, count, group);
        }
        YieldNow();
    }
}

} // namespace vt::compare
