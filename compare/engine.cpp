#include "compare/engine.h"

#include "compare/filestate.h"

#include "platform/binarystream.h"
#include "platform/encoding.h"
#include "platform/flatindex.h"
#include "platform/fssys.h"
#include "platform/md5.h"
#include "platform/pool.h"
#include "platform/progress.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vt::compare {

namespace {
constexpr char kEscape = '\x02';
} // namespace

std::string SizeText(std::uint64_t bytes) {
    if (bytes > 1023000) {
        std::string t = Format(static_cast<double>(bytes) / 1024000.0, "#.#");
        if (!t.empty() && t.back() == '.') t.pop_back();
        return t + "MB";
    }
    if (bytes > 1023)
        return Str(static_cast<std::uint64_t>(Round(static_cast<double>(bytes) / 1024.0))) + "KB";
    return "1KB";
}

std::string StripSeparators(std::string_view s) {
    // Most samples hold neither byte: they are taken whole.
    if (!std::memchr(s.data(), kFieldSeparator, s.size()) &&
        !std::memchr(s.data(), kRecordTerminator, s.size()))
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != kFieldSeparator && c != kRecordTerminator) out.push_back(c);
    return out;
}

namespace {

// The samples of SamplePlaces, in place: how many there are.
std::size_t SamplePlacesIn(std::uint64_t length, Sample (&places)[3]) {
    auto take = [length](std::uint64_t at) {
        return Sample{at, static_cast<std::size_t>(std::min<std::uint64_t>(kSampleSize, length - at))};
    };
    places[0] = take(0);
    places[1] = take(length / 2);
    if (length < kSampleSize) return 2;
    places[2] = take(length - kSampleSize);
    return 3;
}

} // namespace

std::vector<Sample> SamplePlaces(std::uint64_t length) {
    Sample places[3];
    const std::size_t n = SamplePlacesIn(length, places);
    return std::vector<Sample>(places, places + n);
}

namespace {

// Files up to this length are read in one piece and their samples taken
// from memory: one read in place of three.
constexpr std::uint64_t kReadWholeBelow = 16 * 1024;

} // namespace

std::optional<CompareRow> ReadCompareRow(const FolderItem &file) {
    if (file.IsFolder() || file.IsAlias()) return std::nullopt;
    const std::string path = file.AbsolutePath();
    // Look before opening: opening a device can have effects of its own.
    struct statx look {};
    if (fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &look) !=
            0 ||
        !S_ISREG(look.stx_mode))
        return std::nullopt;
    const fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    // Everything else from the file opened: its kind, identity, length and
    // creation date (the modification date where the file system keeps none).
    struct statx st {};
    if (fsys::StatxAt(fd.get(), "", AT_EMPTY_PATH,
                      STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME,
                      &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return std::nullopt;
    const std::uint64_t length = st.stx_size;
    // The state before anything is read: a change while the samples are read
    // shows later as a change since the comparison.
    const FileState state = StateOf(st);

    // Reads up to n bytes from `at` into `to`; how many, or -1.
    auto readAt = [&fd](char *to, std::size_t n, std::uint64_t at) -> std::int64_t {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = fsys::PRead(fd.get(), to + got, n - got, static_cast<off_t>(at + got));
            if (r < 0) return -1;
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return static_cast<std::int64_t>(got);
    };
    // The samples one after another, hashed at once.
    char joined[3 * kSampleSize];
    std::size_t joinedSize = 0;
    auto join = [&](const char *from, std::size_t n) {
        std::memcpy(joined + joinedSize, from, n);
        joinedSize += n;
    };
    std::string head, wholeDigest;
    Sample places[3];
    const std::size_t placeCount = SamplePlacesIn(length, places);
    if (length <= kReadWholeBelow) {
        char whole[kReadWholeBelow];
        const std::int64_t got = length == 0 ? 0 : readAt(whole, static_cast<std::size_t>(length), 0);
        if (got < 0) return std::nullopt;
        // All of it as it was when looked at: its digest stands for the file
        // while the file stays in that state.
        if (static_cast<std::uint64_t>(got) == length)
            wholeDigest = MD5(std::string_view(whole, static_cast<std::size_t>(got)));
        for (std::size_t k = 0; k < placeCount; ++k) {
            // A file that shrank meanwhile gives what is left, as separate reads would.
            const std::uint64_t from =
                std::min<std::uint64_t>(places[k].offset, static_cast<std::uint64_t>(got));
            const std::uint64_t to =
                std::min<std::uint64_t>(places[k].offset + places[k].size, static_cast<std::uint64_t>(got));
            join(whole + from, static_cast<std::size_t>(to - from));
            if (k == 0) head.assign(whole + from, static_cast<std::size_t>(to - from));
        }
    } else {
        char sample[kSampleSize];
        for (std::size_t k = 0; k < placeCount; ++k) {
            const std::int64_t got = readAt(sample, places[k].size, places[k].offset);
            if (got < 0) return std::nullopt;
            join(sample, static_cast<std::size_t>(got));
            if (k == 0) head.assign(sample, static_cast<std::size_t>(got));
        }
    }

    using namespace std::chrono;
    const struct statx_timestamp &t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    const system_clock::time_point created(
        duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));

    CompareRow row;
    row.size = Str(length);
    row.name = ShiftJISRoundTrip(file.Name());
    row.sizeText = SizeText(length);
    row.path = path;
    row.data = StripSeparators(head);
    row.date = SqlDateTime(created);
    row.digest = MD5(std::string_view(joined, joinedSize));
    row.identity = IdentityText(state.id);
    row.state = StateText(state);
    row.whole = std::move(wholeDigest);
    return row;
}

std::optional<std::string> SampledDigestNow(const FolderItem &file) {
    const BinaryStreamPtr in = file.OpenAsBinaryFile(false);
    if (!in) return std::nullopt;
    MD5Digest digest;
    char sample[kSampleSize];
    for (const Sample &place : SamplePlaces(in->Length())) {
        in->SetPosition(place.offset);
        const std::int64_t got = in->Read(sample, place.size);
        if (got < 0) return std::nullopt;
        digest.Process(sample, static_cast<std::size_t>(got));
    }
    in->Close();
    return digest.Value();
}

std::string IdentityText(const ItemIdentity &id) {
    return Str(static_cast<std::uint64_t>(id.dev)) + ":" + Str(static_cast<std::uint64_t>(id.ino));
}

std::optional<ItemIdentity> ParseIdentity(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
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

std::string RefText(const ResultRef &ref) {
    return Str(static_cast<std::uint64_t>(ref.group)) + ":" + Str(static_cast<std::uint64_t>(ref.source)) +
           (ref.includeSource ? ":1" : ":0");
}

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
    if (ref.group >= groups.groups.size() || ref.source >= groups.members.size()) return {};
    const std::vector<std::uint32_t> &group = groups.groups[ref.group];
    std::vector<std::uint32_t> out;
    out.reserve(group.size() + 1);
    if (ref.includeSource) out.push_back(ref.source);
    out.insert(out.end(), group.begin(), group.end());
    return out;
}

// ---- Whole-file digests on helper threads ------------------------------------

std::optional<std::string> WholeFileDigest(const std::string &path, const std::atomic<bool> &stop) {
    try {
        // Look before opening: opening a device can have effects of its own.
        struct statx sx {};
        if (fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0 ||
            !S_ISREG(sx.stx_mode))
            return std::nullopt;
        const fsys::Fd fd(
            fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        // A file of more than one block is read from start to end: let the
        // kernel read ahead further.
        if (static_cast<std::uint64_t>(st.st_size) > kDigestBlock)
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        thread_local std::unique_ptr<char[]> block;
        if (!block) block.reset(new char[kDigestBlock]);
        MD5Digest digest;
        off_t at = 0;
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return std::nullopt;
            std::size_t got = 0;
            while (got < kDigestBlock) {
                const ssize_t r = fsys::PRead(fd.get(), block.get() + got, kDigestBlock - got, at);
                if (r < 0) return std::nullopt;
                if (r == 0) break;
                got += static_cast<std::size_t>(r);
                at += r;
            }
            digest.Process(block.get(), got);
            // A short block is the end of the file.
            if (got < kDigestBlock) break;
        }
        return digest.Value();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<FileFacts> PlainFileFacts(const std::string &path) {
    // What a row keeps of the state, so that the two can be compared.
    struct statx st {};
    if (path.empty() || path.find('\0') != std::string::npos ||
        fsys::StatxAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                      STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME,
                      &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return std::nullopt;
    const FileState state = StateOf(st);
    return FileFacts{state.id, state.length, state};
}

std::optional<FileFacts> PlainFileFactsAndOpen(const std::string &path) {
    std::optional<FileFacts> facts = PlainFileFacts(path);
    if (!facts) return facts;
    // The plain file looked at, and nothing else, opened for reading.
    const fsys::Fd fd(fsys::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    facts->opens = fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                   ItemIdentity{st.st_dev, st.st_ino} == facts->identity;
    return facts;
}

unsigned DigestThreads() { return PoolThreads(); }

namespace {

// The whole-file digests of one comparison, in the order it needs them.
using DigestBatch = MapBatch<std::string, std::string>;
// Whether files can be opened, and the digests of their samples.
using ReadableBatch = MapBatch<std::string, char>;
using SampleBatch = MapBatch<std::string, std::string>;
// The rows of a stretch of walked files; `same` where a file was found in
// the state of the row known for it, and not read.
struct RowJob {
    FolderItemPtr file;
    std::uint32_t known = RowReader::kNotKnown;
};
struct RowResult {
    std::optional<CompareRow> row;
    bool same = false;
};
using RowBatch = MapBatch<RowJob, RowResult>;

// Whether the plain file at `file`'s path is, by one look at it, in exactly
// the state `kept` (a StateText) with a change time that has a fraction of a
// second. The look does not follow a link, as the read would not.
bool InKeptState(const FolderItem &file, const std::string &kept) {
    if (kept.empty() || file.IsFolder() || file.IsAlias()) return false;
    const std::optional<FileFacts> facts = PlainFileFacts(file.AbsolutePath());
    if (!facts || !ShowsWrites(*facts->state)) return false;
    char text[kStateTextMax];
    return std::string_view(text, StateTextTo(*facts->state, text)) == kept;
}

// The row of one walked file: the known row where the file is still in its
// state, else the file read.
RowResult ReadRowOrKnown(const RowJob &job, const KnownRows *known) {
    RowResult out;
    if (!job.file) return out;
    if (known && job.known != RowReader::kNotKnown && InKeptState(*job.file, known->State(job.known)))
        out.same = true;
    else
        out.row = ReadCompareRow(*job.file);
    return out;
}

} // namespace

struct RowReader::Impl {
    Sink sink;
    std::function<bool()> stopRequested;
    std::shared_ptr<const KnownRows> known;
    SameSink same;
    std::vector<RowJob> pending;
    // The batches handed to the pool, and how many rows of the first are
    // handed over.
    std::deque<std::shared_ptr<RowBatch>> underWay;
    std::size_t firstHandedOver = 0;
    std::size_t added = 0, handed = 0;
    bool stopped = false; // given up: nothing more is read or handed over

    // How many files the walk may be ahead of the rows handed over: few at
    // first, so that the rows follow the walk closely (a Cancel early in a
    // walk keeps about the rows it shows), more as the walk goes on, so that
    // the pool is kept busy.
    std::size_t Lead() const { return std::clamp<std::size_t>(handed * 4, 8, 1024); }
    // The work of a file read, in looks at a file's state: a read costs
    // about eight looks.
    static constexpr std::size_t kReadWeight = 8;
    static std::size_t Weight(const RowJob &job) { return job.known == kNotKnown ? kReadWeight : 1; }
    // The work worth waking one more helper of the pool for.
    static constexpr std::size_t kWeightPerHelper = 128;
    // The work of a batch handed to the pool: up to 64 files read, more
    // files looked at only.
    std::size_t Stretch() const { return kReadWeight * std::clamp<std::size_t>(Lead() / 16, 1, 64); }
    std::size_t pendingWeight = 0;

    // The files not yet handed over get no rows; reads under way end alone.
    void GiveUp() {
        stopped = true;
        for (const auto &b : underWay) b->stop = true;
        underWay.clear();
        firstHandedOver = 0;
        pending.clear();
        pendingWeight = 0;
        handed = added;
    }

    void Submit() {
        if (pending.empty()) return;
        // The batch holds the known rows for its jobs: a job left to end
        // alone after a Cancel still has them.
        auto batch =
            std::make_shared<RowBatch>(std::move(pending), [known = known](const RowJob &job, RowResult &out,
                                                                           const std::atomic<bool> &) {
                out = ReadRowOrKnown(job, known.get());
                return true;
            });
        pending.clear();
        underWay.push_back(batch);
        AddToPool(std::move(batch), (pendingWeight + kWeightPerHelper - 1) / kWeightPerHelper);
        pendingWeight = 0;
    }

    // Hands over the rows that are ready, in order, waiting for rows as long
    // as more than `lead` files are ahead of them (all submitted).
    void HandOver(std::size_t lead) {
        while (!underWay.empty()) {
            RowBatch &b = *underWay.front();
            while (firstHandedOver < b.size()) {
                const std::size_t k = firstHandedOver;
                if (b.State(k) == PoolBatch::kPending) {
                    if (added - handed <= lead) return;
                    if (stopRequested && stopRequested()) {
                        GiveUp();
                        return;
                    }
                    b.WaitFor(k, k + 2 * PoolThreads(), std::chrono::microseconds(500));
                    YieldNow();
                    continue;
                }
                ++firstHandedOver;
                ++handed;
                Deliver(b.inputs[k].known, std::move(b.outputs[k]));
                b.inputs[k].file.reset();
            }
            underWay.pop_front();
            firstHandedOver = 0;
        }
    }

    void Deliver(std::uint32_t k, RowResult &&result) {
        if (result.same)
            same(k);
        else
            sink(std::move(result.row));
    }
};

RowReader::RowReader(Sink sink, std::function<bool()> stopRequested, std::shared_ptr<const KnownRows> known,
                     SameSink same)
    : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
    impl_->stopRequested = std::move(stopRequested);
    // Known rows are of use only to a caller that takes them.
    if (same) {
        impl_->known = std::move(known);
        impl_->same = std::move(same);
    }
}

RowReader::~RowReader() {
    for (const auto &b : impl_->underWay) b->stop = true;
}

void RowReader::Add(FolderItemPtr file, std::uint32_t known) {
    Impl &m = *impl_;
    if (m.stopped) return;
    if (!m.known) known = kNotKnown;
    m.pending.push_back(RowJob{std::move(file), known});
    m.pendingWeight += Impl::Weight(m.pending.back());
    ++m.added;
    const std::size_t lead = m.Lead();
    // A stretch goes to the pool when it is full, at once when the pool has
    // nothing of this reader's, and before waiting for rows.
    if (m.pendingWeight >= m.Stretch() || m.underWay.empty() || m.added - m.handed > lead) m.Submit();
    m.HandOver(lead);
}

void RowReader::Finish() {
    if (impl_->stopped) return;
    impl_->Submit();
    impl_->HandOver(0);
}

namespace {

// Two keys in one text that cannot be confused with another pair.
std::string Pair(const std::string &a, const std::string &b) { return Str(a.size()) + ":" + a + b; }

// The key of a row under a combination of the row's cells alone; nothing
// when the row cannot match. C and G key the rows by their files' contents
// (TargetIndex).
std::optional<std::string> KeyOf(Combination c, const RowTable &t, int row) {
    auto cell = [&](int n) -> const std::string & { return t.cell(row, n); };
    switch (c) {
    // Files of different lengths are never identical, whatever their samples.
    case Combination::A: return Pair(cell(kName), Pair(cell(kSize), cell(kDigest)));
    case Combination::B:
    case Combination::F: return Pair(cell(kSize), cell(kDigest));
    case Combination::D: return Pair(cell(kName), cell(kSize));
    case Combination::E: return cell(kName);
    case Combination::H: return cell(kSize);
    case Combination::C:
    case Combination::G:
    case Combination::None: break;
    }
    return std::nullopt;
}

// A row's cells as one set, where its list hands them out.
std::optional<CellSet> SetOf(const RowTable &t, int row) {
    if (!t.cells) return std::nullopt;
    return t.cells(row);
}

// A row as a group member keeps it: the set of its cells where its list
// hands one out (`set`), else a copy of what the result page shows and its
// actions check (the digests are the comparison's alone).
GroupMember MemberOf(const RowTable &t, int row, std::optional<CellSet> set) {
    if (set) return GroupMember(std::move(*set));
    std::vector<std::string> cells(kState + 1);
    for (int c : {kSize, kName, kSizeText, kPath, kData, kDate, kIdentity, kState})
        cells[static_cast<std::size_t>(c)] = t.cell(row, c);
    return GroupMember(CellSet(std::move(cells)));
}

// Spreads the bits of a hash over the whole word.
std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t HashText(std::string_view s) { return std::hash<std::string_view>()(s); }

constexpr std::uint32_t kNone = NumberIndex::kNone;

// Texts numbered in the order they are first met (from 0): the digests and
// samples of one run. A text is seen through a view, so it must outlive the
// numbering: a row's cell, or a text given to Own().
class TextNumbers {
public:
    std::uint32_t NumberOf(std::string_view text) {
        const auto next = static_cast<std::uint32_t>(texts_.size());
        const auto [n, added] =
            index_.Insert(HashText(text), next, [&](std::uint32_t k) { return texts_[k] == text; });
        if (added) texts_.push_back(text);
        return n;
    }
    std::string_view Own(std::string text) { return owned_.emplace_back(std::move(text)); }
    // Room for `count` texts.
    void Reserve(std::size_t count) {
        index_.Reset(count);
        texts_.reserve(count);
    }
    void Release() {
        index_ = {};
        texts_ = {};
        ClearYielding(owned_);
    }

private:
    NumberIndex index_;
    std::vector<std::string_view> texts_;
    std::deque<std::string> owned_;
};

// What the whole-file modes compare of a file: the file itself (one that
// can only match itself: its number among the files of the run) or a digest
// (kDigestContent and the digest's number); kNoContent where it cannot match.
using ContentId = std::uint32_t;
constexpr ContentId kNoContent = kNone;
constexpr ContentId kDigestContent = 0x80000000u;

// What a look found at one listed path: the plain file's identity, length
// and whether it opened and, where its facts hold a state that can show a
// write since a row's read (a change time with a fraction of a second), that
// state as a row's kState cell writes it, so that the rows listed at the
// path are compared with it as texts, without a text made per row. Packed
// close, since the run reads it from the memory of the thread that wrote it.
struct PathLook {
    ItemIdentity id;
    std::uint64_t length = 0;
    bool found = false; // a plain file
    bool opens = false;
    std::uint8_t textSize = 0; // 0: no such state
    char text[kStateTextMax];

    void Take(const std::optional<FileFacts> &facts) {
        found = facts.has_value();
        textSize = 0;
        if (!found) return;
        id = facts->identity;
        length = facts->length;
        opens = facts->opens.value_or(false);
        const bool telling = facts->state && ShowsWrites(*facts->state);
        textSize = telling ? static_cast<std::uint8_t>(StateTextTo(*facts->state, text)) : 0;
    }
    std::string_view Text() const { return {text, textSize}; }
};

// The looks of a stretch of the listed paths on the pool: the paths are
// held end to end in one text, and each job's look is its own.
class FactsChunk final : public PoolBatch {
public:
    using Fn = std::function<std::optional<FileFacts>(const std::string &path)>;
    FactsChunk(std::string paths, std::vector<std::uint32_t> ends, Fn fn)
        : PoolBatch(ends.size()), looks(new PathLook[ends.size()]), paths_(std::move(paths)),
          ends_(std::move(ends)), fn_(std::move(fn)) {}

    const std::unique_ptr<PathLook[]> looks; // job k's, once its state is not kPending

private:
    bool Run(std::size_t k) override {
        thread_local std::string path;
        const std::size_t from = k == 0 ? 0 : ends_[k - 1];
        path.assign(paths_, from, ends_[k] - from);
        looks[k].Take(fn_(path));
        return true;
    }

    const std::string paths_;
    const std::vector<std::uint32_t> ends_; // where each path ends in paths_
    const Fn fn_;
};

// Paths per pool batch of the facts' looks, and how many such batches may
// be under way: enough to keep the pool busy while the rows go by, few
// enough that their memory is used again from batch to batch.
constexpr std::uint32_t kFactsChunk = 256;
constexpr std::size_t kFactsChunksAhead = 6;

// The whole-file key of every listed file in C and G, reading only what can
// match. Two files can have equal contents only when their lengths are equal
// (and in C their names as well): that is a file's candidate key. A file whose
// candidates on the other side are all the file itself (same identity) is not
// read; it matches itself once it can be opened. Otherwise it is hashed, once
// per identity. The decision is taken per identity, so every listing of one
// file gets the same kind of key.
//
// Each listed path is looked at once, and each identity is one entry of a
// table that the rows reach through their path's number: the run looks
// things up by number, and makes no text per row. The digests a file takes
// from a row are views of that row's cells, which stay put while the
// comparison runs.
class WholeFileKeys {
    enum class Status : std::uint8_t { None, Self, Digest };
    static constexpr std::uint32_t kNoFile = kNone; // a path that holds no plain file
    // A file's samples as its candidate key holds them: none taken, or, for
    // a file whose samples could not be read, kUnreadableProbe and the file's
    // number, unlike any other's; otherwise the samples' number (from 1).
    static constexpr std::uint32_t kUnprobed = 0, kUnreadableProbe = 0x80000000u;

    // One identity among the listed files.
    struct File {
        ItemIdentity id;
        std::uint64_t length = 0;
        Status status = Status::None;
        bool opened = false;    // opened when its facts were looked up
        bool keyed = false;     // `key` is its content
        std::uint8_t sides = 0; // bit s: listed on side s
        ContentId key = kNoContent;
        std::uint32_t probe = kUnprobed;
        // A row's digests that stand for the file (the row was read in the
        // state the file is in now): whole-file, and sampled.
        const std::string *whole = nullptr;
        const std::string *sample = nullptr;
        // Its jobs of the pool's batches, or -1.
        std::int32_t digestJob = -1, readableJob = -1, sampleJob = -1;
    };

    // A candidate key: the length, the name where it is a key (that of a
    // row, numbered across both sides), and the samples where they were
    // taken.
    struct Candidate {
        std::uint64_t length = 0;
        std::uint32_t probe = 0;
        std::uint32_t nameRow = kNone;
    };

public:
    WholeFileKeys(const RowTable &sources, const RowTable &targets, bool byName, const CompareHooks &hooks)
        : sides_{&sources, &targets}, byName_(byName), hooks_(hooks) {}
    ~WholeFileKeys() { StopDigests(); }
    WholeFileKeys(const WholeFileKeys &) = delete;
    WholeFileKeys &operator=(const WholeFileKeys &) = delete;

    // After the survey, where digests can be computed off the run's thread:
    // hands every file to be read whole to the pool, in the order
    // Key() will ask for them (the targets' rows, then the sources'), each
    // identity once.
    void StartDigests() {
        StartReadableLooks();
        // Room for a digest of every file that may be read whole.
        digests_.Reserve(static_cast<std::size_t>(std::count_if(
            files_.begin(), files_.end(), [](const File &f) { return f.status == Status::Digest; })));
        std::vector<std::string> paths = PathsToRead({1, 0}, false, &File::whole, &File::digestJob);
        if (paths.empty()) return;
        batch_ = std::make_shared<DigestBatch>(
            std::move(paths), [digest = hooks_.digest](const std::string &path, std::string &out,
                                                       const std::atomic<bool> &stop) {
                std::optional<std::string> d = digest(path, stop);
                if (!d) return false;
                out = std::move(*d);
                return true;
            });
        AddToPool(batch_);
    }

    // Every file that can only match itself, and every file whose row's
    // digest stands for it, must open: one that opened when its facts were
    // looked up is noted; the others go to the pool in the order Key() will
    // ask about them, each identity once.
    void StartReadableLooks() {
        std::vector<std::string> paths;
        for (int side : {1, 0}) {
            for (std::size_t r = 0; r < pathOfRow_[side].size(); ++r) {
                const std::uint32_t p = pathOfRow_[side][r];
                const std::uint32_t u = pathFile_[p];
                if (u == kNoFile) continue;
                File &f = files_[u];
                if (f.readableJob >= 0 || f.opened) continue;
                if (f.status != Status::Self && !(f.status == Status::Digest && f.whole)) continue;
                // Opened when its facts were looked up: nothing more to look at.
                if (pathOpens_[p]) {
                    f.opened = true;
                    continue;
                }
                f.readableJob = static_cast<std::int32_t>(paths.size());
                paths.push_back(sides_[side]->cell(static_cast<int>(r), kPath));
                YieldNow();
            }
        }
        if (paths.empty()) return;
        readable_ = std::make_shared<ReadableBatch>(
            std::move(paths),
            [readable = hooks_.readable](const std::string &path, char &out, const std::atomic<bool> &) {
                out = readable(path) ? 1 : 0;
                return true;
            });
        AddToPool(readable_);
    }

    // Looks at every listed file, a path listed on both sides once, and
    // decides which files must be read whole; false on Cancel. Where a probe
    // is offered, files longer than kProbeBytes that would be read whole are
    // first told apart by their samples: equal contents have equal samples.
    bool Survey() {
        for (int side = 0; side < 2; ++side)
            pathOfRow_[side].resize(static_cast<std::size_t>(std::max(sides_[side]->count, 0)));
        const std::size_t rows = pathOfRow_[0].size() + pathOfRow_[1].size();
        // A path is listed on both sides as a rule.
        byPath_.Reset(rows / 2);
        fileOf_.Reset(rows / 2);
        files_.reserve(rows);
        pathRow_.reserve(rows);
        sourcePath_.reserve(pathOfRow_[0].size());
        pathFile_.reserve(rows);
        pathOpens_.reserve(rows);
        if (!SurveyOnPool()) return false;
        byPath_ = {};
        pathRow_ = {};
        sourcePath_ = {};
        textAt_ = {};
        texts_ = {};
        return Probe();
    }

    // The paths of the files still to be read whole (only those longer than
    // the probe's bytes when `longOnly`), the sides in `order`, each
    // identity once and none whose row's digest (`kept`) stands for it;
    // `job` takes the place of each in the list.
    std::vector<std::string> PathsToRead(std::initializer_list<int> order, bool longOnly,
                                         const std::string *File::*kept, std::int32_t File::*job) {
        std::vector<std::string> paths;
        for (int side : order) {
            for (std::size_t r = 0; r < pathOfRow_[side].size(); ++r) {
                const std::uint32_t u = FileOfRow(side, r);
                if (u == kNoFile) continue;
                File &f = files_[u];
                if ((longOnly && f.length <= kProbeBytes) || f.status != Status::Digest || f.*job >= 0 ||
                    f.*kept)
                    continue;
                f.*job = static_cast<std::int32_t>(paths.size());
                paths.push_back(sides_[side]->cell(static_cast<int>(r), kPath));
                YieldNow();
            }
        }
        return paths;
    }

    // Decides which files must be read whole; where a probe is offered,
    // first tells long files of one length apart by their samples.
    bool Probe() {
        Classify();
        if (!hooks_.sampledDigest) return true;

        // Every file's samples are asked for at once, in the order they are
        // taken below.
        std::shared_ptr<SampleBatch> samples;
        std::vector<std::string> paths = PathsToRead({0, 1}, true, &File::sample, &File::sampleJob);
        if (!paths.empty()) {
            samples = std::make_shared<SampleBatch>(
                std::move(paths), [sample = hooks_.sampledDigest](const std::string &path, std::string &out,
                                                                  const std::atomic<bool> &) {
                    out = sample(path);
                    return true;
                });
            AddToPool(samples);
        }
        TextNumbers probes;
        bool probed = false;
        for (int side = 0; side < 2; ++side) {
            for (std::size_t r = 0; r < pathOfRow_[side].size(); ++r) {
                const std::uint32_t u = FileOfRow(side, r);
                if (u == kNoFile) continue;
                File &f = files_[u];
                if (f.length <= kProbeBytes || f.status != Status::Digest) continue;
                if (hooks_.stopRequested()) {
                    if (samples) samples->stop = true;
                    return false;
                }
                // The samples of a file, once per file.
                if (f.probe == kUnprobed) {
                    std::string_view sample;
                    if (f.sample) {
                        sample = *f.sample;
                    } else if (samples && f.sampleJob >= 0) {
                        const auto k = static_cast<std::size_t>(f.sampleJob);
                        if (!AwaitPoolJob(*samples, k, hooks_.stopRequested)) return false;
                        sample = probes.Own(std::move(samples->outputs[k]));
                    }
                    // Unreadable: it stays to be read whole, which reports it.
                    f.probe = sample.empty() ? kUnreadableProbe | u : probes.NumberOf(sample) + 1;
                }
                probed = true;
                YieldNow();
            }
        }
        if (probed) {
            Classify();
            for (File &f : files_)
                if (f.probe & kUnreadableProbe) f.status = Status::Digest;
        }
        return true;
    }

    // Frees what the survey and the keys hold.
    void Release() {
        StopDigests();
        for (int side = 0; side < 2; ++side) pathOfRow_[side] = {};
        pathFile_ = {};
        pathOpens_ = {};
        files_ = {};
        fileOf_ = {};
        candidates_ = {};
        byPath_ = {};
        pathRow_ = {};
        sourcePath_ = {};
        textAt_ = {};
        texts_ = {};
        digests_.Release();
    }

    // The content of a row's file: a digest, or the file itself when it can
    // only match itself; kNoContent when it cannot match.
    ContentId Key(int side, int row) {
        const RowTable &t = *sides_[side];
        const std::uint32_t u = FileOfRow(side, static_cast<std::size_t>(row));
        if (u == kNoFile) {
            // Gone or not a plain file since it was listed.
            Failed(t.cell(row, kPath));
            return kNoContent;
        }
        File &f = files_[u];
        if (f.status == Status::None) return kNoContent; // no file of its length on the other side
        if (f.keyed) return f.key;
        ContentId key = kNoContent;
        if (f.status == Status::Digest && f.whole) {
            // Its row's digest stands for its bytes; it must still open.
            if (ReadableNow(f, t, row)) key = kDigestContent | digests_.NumberOf(*f.whole);
        } else if (f.status == Status::Digest) {
            if (std::optional<std::string> digest = Await(f.digestJob))
                key = kDigestContent | digests_.NumberOf(digests_.Own(std::move(*digest)));
        } else if (ReadableNow(f, t, row)) {
            key = u;
        }
        f.keyed = true;
        f.key = key;
        return key;
    }

    // How many files there are, and the number of the path a row is listed
    // at and how many paths there are: the same path on either side has one
    // number.
    std::size_t FileCount() const { return files_.size(); }
    std::uint32_t PathOf(int side, int row) const { return pathOfRow_[side][static_cast<std::size_t>(row)]; }
    std::size_t PathCount() const { return pathFile_.size(); }

private:
    std::uint32_t FileOfRow(int side, std::size_t row) const { return pathFile_[pathOfRow_[side][row]]; }

    // The number of the path of row r of `side` (rows numbered across both
    // sides as `g`), a new one for a path not met before; `text` is set to
    // the path.
    std::pair<std::uint32_t, bool> NumberPath(int side, std::size_t r, std::uint32_t g,
                                              const std::string **text = nullptr) {
        const std::string &path = sides_[side]->cell(static_cast<int>(r), kPath);
        if (text) *text = &path;
        // One folder on both lists: the target row lists the source row's
        // path (often the very cell, shared by the two rows).
        if (side == 0)
            sourcePath_.push_back(&path);
        else if (r < sourcePath_.size() && (sourcePath_[r] == &path || *sourcePath_[r] == path))
            return {pathOfRow_[0][r], false};
        const auto next = static_cast<std::uint32_t>(pathRow_.size());
        const auto found = byPath_.Insert(HashText(path), next, [&](std::uint32_t p) {
            const std::uint32_t first = pathRow_[p];
            return RowCell(first, kPath) == path;
        });
        if (found.second) {
            pathRow_.push_back(g);
            pathFile_.push_back(kNoFile);
            pathOpens_.push_back(0);
            textAt_.push_back(kNone);
        }
        return found;
    }

    // A cell of a row numbered across both sides.
    const std::string &RowCell(std::uint32_t g, int cell) const {
        const auto sources = static_cast<std::uint32_t>(pathOfRow_[0].size());
        return g < sources ? sides_[0]->cell(static_cast<int>(g), cell)
                           : sides_[1]->cell(static_cast<int>(g - sources), cell);
    }

    // The facts of every listed file, a path listed twice looked up once, on
    // the pool, several files at once: the new paths go to the pool a stretch
    // at a time as the rows are gone through, and the looks
    // are taken in the same order; a row whose path's look is still under
    // way waits for it in a list of that path's.
    bool SurveyOnPool() {
        std::deque<std::shared_ptr<FactsChunk>> underWay;
        std::uint32_t taken = 0; // paths whose looks are taken
        std::string stretch;
        std::vector<std::uint32_t> ends;
        // The rows waiting for each path's look: the first, and each one's next.
        std::vector<std::uint32_t> waiting;
        const std::unique_ptr<std::uint32_t[]> nextWaiting(
            new std::uint32_t[pathOfRow_[0].size() + pathOfRow_[1].size()]);
        auto stop = [&] {
            for (const auto &chunk : underWay) chunk->stop = true;
            return false;
        };
        auto submit = [&] {
            if (ends.empty()) return;
            underWay.push_back(
                std::make_shared<FactsChunk>(std::move(stretch), std::move(ends), hooks_.facts));
            stretch = {};
            ends = {};
            AddToPool(underWay.back());
        };
        // The looks of the oldest stretch under way, each taken for the rows
        // waiting for it.
        auto take = [&] {
            FactsChunk &chunk = *underWay.front();
            for (std::size_t k = 0; k < chunk.size(); ++k, ++taken) {
                // The looks of the rest of the stretch are waited for at
                // once: one wake-up for the stretch, not one per few looks.
                while (chunk.State(k) == PoolBatch::kPending) {
                    if (hooks_.stopRequested()) return false;
                    chunk.WaitFor(k, chunk.size() - 1, std::chrono::microseconds(500));
                    YieldNow();
                }
                const PathLook &look = chunk.looks[k];
                Resolve(taken, look);
                for (std::uint32_t g = waiting[taken]; g != kNone; g = nextWaiting[g]) {
                    if (hooks_.stopRequested()) return false;
                    const int side = g < pathOfRow_[0].size() ? 0 : 1;
                    NoteRow(side, side == 0 ? g : g - pathOfRow_[0].size(), look.Text());
                }
                KeepText(taken, look);
                YieldNow();
            }
            underWay.pop_front();
            return true;
        };
        std::uint32_t g = 0;
        for (int side = 0; side < 2; ++side) {
            for (std::size_t r = 0; r < pathOfRow_[side].size(); ++r, ++g) {
                const std::string *pathText = nullptr;
                const auto [p, added] = NumberPath(side, r, g, &pathText);
                pathOfRow_[side][r] = p;
                if (added) {
                    stretch += *pathText;
                    ends.push_back(static_cast<std::uint32_t>(stretch.size()));
                    waiting.push_back(kNone);
                    if (ends.size() == kFactsChunk) {
                        submit();
                        if (underWay.size() > kFactsChunksAhead && !take()) return stop();
                    }
                }
                if (p >= taken) {
                    nextWaiting[g] = waiting[p];
                    waiting[p] = g;
                } else {
                    if (hooks_.stopRequested()) return stop();
                    NoteRow(side, r, KeptText(p));
                }
                YieldNow();
            }
        }
        submit();
        while (!underWay.empty())
            if (!take()) return stop();
        return true;
    }

    // A path's look taken: its file, found by identity.
    void Resolve(std::uint32_t p, const PathLook &look) {
        if (!look.found) {
            pathFile_[p] = kNoFile;
            return;
        }
        const auto next = static_cast<std::uint32_t>(files_.size());
        const ItemIdentity &id = look.id;
        const std::uint64_t hash = Mix(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                       static_cast<std::uint64_t>(id.dev));
        const auto [u, added] =
            fileOf_.Insert(hash, next, [&](std::uint32_t k) { return files_[k].id == id; });
        if (added) files_.push_back(File{id, look.length});
        pathFile_[p] = u;
        pathOpens_[p] = look.opens ? 1 : 0;
    }

    // Whether a file takes no more digests from its rows: it has the ones
    // that would stand for it.
    static bool Furnished(const File &f) { return f.whole || (f.length > kProbeBytes && f.sample); }

    // A path's state text, kept after its look for the rows that come to it
    // later, while its file may still take a digest from one of them.
    void KeepText(std::uint32_t p, const PathLook &look) {
        const std::uint32_t u = pathFile_[p];
        if (look.textSize == 0 || u == kNoFile || Furnished(files_[u])) return;
        textAt_[p] = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(static_cast<char>(look.textSize));
        texts_.append(look.text, look.textSize);
    }
    std::string_view KeptText(std::uint32_t p) const {
        const std::uint32_t at = textAt_[p];
        if (at == kNone) return {};
        return std::string_view(texts_).substr(at + 1, static_cast<unsigned char>(texts_[at]));
    }

    // A row whose path's look is taken: its file is listed on its side, and
    // takes the row's digests where the file is in the state the row was
    // read in (`state`: the file's state text now, empty where it cannot
    // tell). Only a disk that keeps change times finer than the second can
    // show that no write came after the row's read (a write in the same
    // second leaves a rounded time as it was): a file whose change time has
    // no fraction is read again.
    void NoteRow(int side, std::size_t r, std::string_view state) {
        const std::uint32_t u = FileOfRow(side, r);
        if (u == kNoFile) return;
        File &f = files_[u];
        f.sides |= static_cast<std::uint8_t>(1u << side);
        if (state.empty() || Furnished(f)) return;
        const RowTable &t = *sides_[side];
        const int row = static_cast<int>(r);
        if (t.cell(row, kState) != state) return;
        const std::string &whole = t.cell(row, kWhole);
        if (!whole.empty()) {
            f.whole = &whole;
        } else if (f.length > kProbeBytes && !f.sample) {
            const std::string &digest = t.cell(row, kDigest);
            if (!digest.empty()) f.sample = &digest;
        }
    }

    // Which identities need their digest (a file of another identity on the
    // other side has their candidate key), which can only match themselves,
    // and which cannot match at all (None). Where the name is no key, a
    // file's candidate key is its own, so the files are gone through rather
    // than their rows.
    void Classify() {
        // Per candidate key, on each side the one file that holds it, or kMany.
        constexpr std::uint32_t kMany = kNone - 1;
        struct Holders {
            Candidate key;
            std::uint32_t file[2] = {kNone, kNone};
        };
        std::vector<Holders> holders;
        holders.reserve(files_.size());
        candidates_.Reset(files_.size());
        auto same = [&](const Candidate &a, const Candidate &b) {
            return a.length == b.length && a.probe == b.probe &&
                   (a.nameRow == b.nameRow || RowCell(a.nameRow, kName) == RowCell(b.nameRow, kName));
        };
        auto hash = [&](const Candidate &key) {
            return Mix(key.length * 0x9E3779B97F4A7C15ull ^ key.probe ^
                       (key.nameRow == kNone ? 0 : HashText(RowCell(key.nameRow, kName))));
        };
        auto hold = [&](int side, std::uint32_t u, const Candidate &key) {
            const auto next = static_cast<std::uint32_t>(holders.size());
            const auto [n, added] = candidates_.Insert(
                hash(key), next, [&](std::uint32_t k) { return same(holders[k].key, key); });
            if (added) holders.push_back(Holders{key});
            std::uint32_t &h = holders[n].file[side];
            if (h == kNone)
                h = u;
            else if (h != u)
                h = kMany;
        };
        auto judge = [&](int side, std::uint32_t u, const Candidate &key) {
            const std::uint32_t n =
                candidates_.Find(hash(key), [&](std::uint32_t k) { return same(holders[k].key, key); });
            if (n == kNone) return;
            const std::uint32_t h = holders[n].file[1 - side];
            if (h == kNone) return;
            Status &s = files_[u].status;
            if (h != u)
                s = Status::Digest;
            else if (s == Status::None)
                s = Status::Self;
        };
        auto each = [&](auto &&fn) {
            if (byName_) {
                std::uint32_t g = 0;
                for (int side = 0; side < 2; ++side) {
                    for (std::size_t r = 0; r < pathOfRow_[side].size(); ++r, ++g) {
                        const std::uint32_t u = FileOfRow(side, r);
                        if (u == kNoFile) continue;
                        fn(side, u, Candidate{files_[u].length, files_[u].probe, g});
                        YieldNow();
                    }
                }
                return;
            }
            for (std::uint32_t u = 0; u < files_.size(); ++u) {
                const File &f = files_[u];
                for (int side = 0; side < 2; ++side)
                    if (f.sides & (1u << side)) fn(side, u, Candidate{f.length, f.probe});
                YieldNow();
            }
        };
        each(hold);
        for (File &f : files_) f.status = Status::None;
        each(judge);
    }

    // The digest of job k of the pool, once it is there: the run gives the
    // event loop its turns meanwhile and stops waiting on Cancel (nothing,
    // silently). A file that could not be read is told once, now, in the
    // order of the rows.
    std::optional<std::string> Await(std::int32_t job) {
        if (!batch_ || job < 0) return std::nullopt;
        DigestBatch &b = *batch_;
        const auto k = static_cast<std::size_t>(job);
        if (!AwaitPoolJob(b, k, hooks_.stopRequested)) return std::nullopt;
        if (b.State(k) == DigestBatch::kFailed) {
            // Cut short by a Cancel: nothing to tell.
            if (b.stop.load()) return std::nullopt;
            Failed(b.inputs[k]);
            return std::nullopt;
        }
        return std::move(b.outputs[k]);
    }

    void Failed(const std::string &path) const {
        if (hooks_.failed) hooks_.failed(path);
    }

    // Whether a file listed at row `row` of `t` can be opened, as its facts'
    // look or the pool found it; one found unreadable is told. A Cancel while
    // it is waited for counts as unreadable, silently.
    bool ReadableNow(const File &f, const RowTable &t, int row) {
        if (f.opened) return true;
        if (readable_ && f.readableJob >= 0) {
            const auto k = static_cast<std::size_t>(f.readableJob);
            if (!AwaitPoolJob(*readable_, k, hooks_.stopRequested)) return false;
            if (readable_->outputs[k]) return true;
        }
        Failed(t.cell(row, kPath));
        return false;
    }

    // No further digests are started for this run.
    void StopDigests() {
        if (batch_) batch_->stop = true;
        batch_.reset();
        if (readable_) readable_->stop = true;
        readable_.reset();
    }

    const RowTable *sides_[2];
    bool byName_;
    const CompareHooks &hooks_;
    std::vector<std::uint32_t> pathOfRow_[2]; // each row's path
    // Per path: its file (or kNoFile), whether that file opened when it was
    // looked at; during the survey, its first row (numbered across both
    // sides) and where its state text is kept in texts_, or kNone.
    std::vector<std::uint32_t> pathFile_;
    std::vector<char> pathOpens_;
    std::vector<std::uint32_t> pathRow_, textAt_;
    std::vector<const std::string *> sourcePath_; // during the survey: each source row's path
    std::string texts_;                           // each a length byte and the text
    NumberIndex byPath_;
    std::vector<File> files_;
    NumberIndex fileOf_;     // identity -> its file
    NumberIndex candidates_; // Classify's, kept from one call to the next
    TextNumbers digests_;
    std::shared_ptr<DigestBatch> batch_;
    std::shared_ptr<ReadableBatch> readable_;
};

// The target rows by key, each key's rows in list order and, once a source
// row has asked for it, the group they make. In C and G a row's key is its
// file's content (and its name in C), found by number; in the other
// combinations a text made of its cells.
class TargetIndex {
public:
    struct Slot {
        std::span<const int> rows;
        std::int64_t group = -1;
    };

    TargetIndex(Combination c, const RowTable &sources, const RowTable &targets)
        : c_(c), full_(UsesFullDigest(c)), sources_(sources), targets_(targets) {
        const auto rows = static_cast<std::size_t>(std::max(targets.count, 0));
        slotOfTarget_.reserve(rows);
        if (c_ == Combination::C) byName_.Reset(rows);
        if (!full_) byText_.reserve(rows);
    }

    // Target row j (in order), whose file's content is `content` in C and G.
    void Add(int j, ContentId content) {
        std::uint32_t slot = kNone;
        if (!full_) {
            if (std::optional<std::string> key = compare::KeyOf(c_, targets_, j))
                slot = byText_.try_emplace(std::move(*key), slotCount_).first->second;
        } else if (content != kNoContent && c_ == Combination::C) {
            const std::string_view name = targets_.cell(j, kName);
            slot = byName_
                       .Insert(NameHash(content, name), slotCount_,
                               [&](std::uint32_t s) { return SameName(s, content, name); })
                       .first;
            if (slot == slotCount_) named_.push_back({content, name});
        } else if (content != kNoContent) {
            std::vector<std::uint32_t> &of = content & kDigestContent ? ofDigest_ : ofFile_;
            const std::uint32_t n = content & ~kDigestContent;
            if (n >= of.size()) of.resize(n + 1, kNone);
            if (of[n] == kNone) of[n] = slotCount_;
            slot = of[n];
        }
        if (slot == slotCount_) ++slotCount_;
        slotOfTarget_.push_back(slot);
    }

    // Room for the slots of `files` files, each its own content.
    void ExpectFiles(std::size_t files) { ofFile_.reserve(files); }

    // Lays out the rows of each key once every target is added.
    void Finish() {
        std::vector<std::uint32_t> start(slotCount_ + 1, 0);
        for (std::uint32_t s : slotOfTarget_)
            if (s != kNone) ++start[s + 1];
        for (std::size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
        rows_.resize(start.back());
        slots_.resize(slotCount_);
        for (std::uint32_t s = 0; s < slotCount_; ++s)
            slots_[s].rows = std::span<const int>(rows_.data() + start[s], start[s + 1] - start[s]);
        for (std::size_t j = 0; j < slotOfTarget_.size(); ++j)
            if (const std::uint32_t s = slotOfTarget_[j]; s != kNone) rows_[start[s]++] = static_cast<int>(j);
        slotOfTarget_ = {};
    }

    // The slot of source row i's key (with its file's content in C and G),
    // or nullptr.
    Slot *Find(int i, ContentId content) {
        std::uint32_t slot = kNone;
        if (!full_) {
            if (const std::optional<std::string> key = compare::KeyOf(c_, sources_, i)) {
                if (const auto hit = byText_.find(*key); hit != byText_.end()) slot = hit->second;
            }
        } else if (content != kNoContent && c_ == Combination::C) {
            const std::string_view name = sources_.cell(i, kName);
            slot = byName_.Find(NameHash(content, name),
                                [&](std::uint32_t s) { return SameName(s, content, name); });
        } else if (content != kNoContent) {
            const std::vector<std::uint32_t> &of = content & kDigestContent ? ofDigest_ : ofFile_;
            const std::uint32_t n = content & ~kDigestContent;
            if (n < of.size()) slot = of[n];
        }
        return slot == kNone ? nullptr : &slots_[slot];
    }

    void Release() {
        byText_ = {};
        byName_ = {};
        named_ = {};
        ofFile_ = {};
        ofDigest_ = {};
        slots_ = {};
        rows_ = {};
    }

private:
    static std::uint64_t NameHash(ContentId content, std::string_view name) {
        return Mix(content ^ HashText(name));
    }
    bool SameName(std::uint32_t slot, ContentId content, std::string_view name) const {
        return named_[slot].first == content && named_[slot].second == name;
    }

    const Combination c_;
    const bool full_;
    const RowTable &sources_, &targets_;
    std::uint32_t slotCount_ = 0;
    std::vector<std::uint32_t> slotOfTarget_; // until Finish
    std::vector<Slot> slots_;
    std::vector<int> rows_; // the slots' rows, slot after slot
    // G: the slot of each file and each digest; C: of each content and name;
    // the others: of each key text.
    std::vector<std::uint32_t> ofFile_, ofDigest_;
    NumberIndex byName_;
    std::vector<std::pair<ContentId, std::string_view>> named_;
    std::unordered_map<std::string, std::uint32_t> byText_;
};

// The first target row listed at the path of a source row: by the path
// numbers of the whole-file survey where there was one, otherwise through an
// index of the targets' paths.
class TargetsByPath {
public:
    TargetsByPath(const RowTable &sources, const RowTable &targets, const WholeFileKeys *surveyed)
        : sources_(sources), targets_(targets), surveyed_(surveyed) {
        if (surveyed) {
            firstTarget_.assign(surveyed->PathCount(), -1);
            for (int j = 0; j < targets.count; ++j) {
                int &first = firstTarget_[surveyed->PathOf(1, j)];
                if (first < 0) first = j;
                YieldNow();
            }
            return;
        }
        byPath_.Reset(static_cast<std::size_t>(std::max(targets.count, 0)));
        for (int j = 0; j < targets.count; ++j) {
            const std::string &path = targets.cell(j, kPath);
            byPath_.Insert(HashText(path), static_cast<std::uint32_t>(j),
                           [&](std::uint32_t k) { return targets.cell(static_cast<int>(k), kPath) == path; });
            YieldNow();
        }
    }

    // The target row, or -1.
    int Find(int i) const {
        if (surveyed_) return firstTarget_[surveyed_->PathOf(0, i)];
        const std::string &path = sources_.cell(i, kPath);
        const std::uint32_t j = byPath_.Find(HashText(path), [&](std::uint32_t k) {
            return targets_.cell(static_cast<int>(k), kPath) == path;
        });
        return j == kNone ? -1 : static_cast<int>(j);
    }

private:
    const RowTable &sources_, &targets_;
    const WholeFileKeys *surveyed_;
    std::vector<int> firstTarget_; // per path number
    NumberIndex byPath_;
};

} // namespace

void RunComparison(const RowTable &sources, const RowTable &targets, Combination c, const CompareHooks &hooks,
                   ResultGroups &out) {
    const int S = sources.count;
    const int T = targets.count;
    out.combination = c;
    if (c == Combination::None || S <= 0) return;
    const bool full = UsesFullDigest(c);
    constexpr int kSource = 0, kTarget = 1;

    // The whole-file keys of the targets: the pre-pass.
    WholeFileKeys wholeFile(sources, targets, c == Combination::C, hooks);
    // The targets by key.
    TargetIndex byKey(c, sources, targets);
    using Slot = TargetIndex::Slot;
    if (full && T > 0) {
        if (!wholeFile.Survey()) {
            wholeFile.Release();
            return;
        }
        wholeFile.StartDigests();
        byKey.ExpectFiles(wholeFile.FileCount());
        // The bar is told of each new value, not of every row.
        int shown = -1;
        for (int j = 0; j < T; ++j) {
            if (hooks.stopRequested()) {
                wholeFile.Release();
                return;
            }
            if (const int value = RowProgress(j, T); value != shown) hooks.progress(shown = value);
            byKey.Add(j, wholeFile.Key(kTarget, j));
            YieldNow();
        }
    } else {
        for (int j = 0; j < T; ++j) {
            byKey.Add(j, kNoContent);
            YieldNow();
        }
    }
    byKey.Finish();
    // Each target row's member, made when it first joins a group.
    std::vector<std::int64_t> targetMember(static_cast<std::size_t>(std::max(T, 0)), -1);
    // A source row listed exactly as a target row (one folder on both lists)
    // shares that row's member rather than a member of its own; each target
    // row's member serves one source row at most, so that every result row
    // keeps a reference of its own.
    const TargetsByPath targetOfPath(sources, targets, full && T > 0 ? &wholeFile : nullptr);
    std::vector<char> sharedWithSource(static_cast<std::size_t>(std::max(T, 0)), 0);
    // `set`: the source row's cells, where its list hands them out. The
    // target's member reads as its row did: rows holding one set (shared
    // between the lists) are equal unread, others are compared, the cells
    // most apt to differ first.
    auto sharedMember = [&](int i, const CellSet *set) -> std::int64_t {
        const int target = targetOfPath.Find(i);
        if (target < 0) return -1;
        const auto j = static_cast<std::size_t>(target);
        if (targetMember[j] < 0 || sharedWithSource[j]) return -1;
        const GroupMember &twin = out.members[static_cast<std::size_t>(targetMember[j])];
        if (!set || !set->sameAs(twin.cells()))
            for (int cell : {kIdentity, kState, kSize, kName, kSizeText, kDate, kData})
                if ((set ? set->at(static_cast<std::size_t>(cell)) : sources.cell(i, cell)) !=
                    twin.cell(cell))
                    return -1;
        sharedWithSource[j] = 1;
        return targetMember[j];
    };
    // Every source and target row becomes a member at most once: room for
    // all of them, so that the members are never moved while the run goes on
    // (pages not filled cost nothing).
    out.members.reserve(out.members.size() + static_cast<std::size_t>(S) +
                        static_cast<std::size_t>(std::max(T, 0)));

    // The bar is told of each new value, not of every row.
    int shown = -1;
    for (int i = 0; i < S; ++i) {
        if (hooks.stopRequested()) break;
        const bool include = hooks.includeSource();
        if (const int value = RowProgress(i, S); value != shown) hooks.progress(shown = value);
        if (T > 0) {
            const ContentId content = full ? wholeFile.Key(kSource, i) : kNoContent;
            // A file that cannot match has no key.
            if (!full || content != kNoContent) {
                if (Slot *const hit = byKey.Find(i, content)) {
                    Slot &slot = *hit;
                    if (slot.group < 0) {
                        std::vector<std::uint32_t> members;
                        members.reserve(slot.rows.size());
                        for (int j : slot.rows) {
                            std::int64_t &m = targetMember[static_cast<std::size_t>(j)];
                            if (m < 0) {
                                m = static_cast<std::int64_t>(out.members.size());
                                out.members.push_back(MemberOf(targets, j, SetOf(targets, j)));
                            }
                            members.push_back(static_cast<std::uint32_t>(m));
                            YieldNow();
                        }
                        slot.group = static_cast<std::int64_t>(out.groups.size());
                        out.groups.push_back(std::move(members));
                    }
                    std::optional<CellSet> set = SetOf(sources, i);
                    std::int64_t member = sharedMember(i, set ? &*set : nullptr);
                    if (member < 0) {
                        member = static_cast<std::int64_t>(out.members.size());
                        out.members.push_back(MemberOf(sources, i, std::move(set)));
                    }
                    const ResultRef ref{static_cast<std::uint32_t>(slot.group),
                                        static_cast<std::uint32_t>(member), include};
                    const int count = static_cast<int>(slot.rows.size()) + (include ? 1 : 0);
                    hooks.found(i, ref, count);
                }
            }
        }
        YieldNow();
    }
    // The index and the whole-file keys are freed.
    byKey.Release();
    wholeFile.Release();
}

} // namespace vt::compare
