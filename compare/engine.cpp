#include "compare/engine.h"

#include "compare/filestate.h"

#include "platform/binarystream.h"
#include "platform/encoding.h"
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
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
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
// The facts of the files listed for a comparison, each path once.
using FactsBatch = MapBatch<std::string, std::optional<FileFacts>>;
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
    struct statx st {};
    if (fsys::StatxAt(AT_FDCWD, file.AbsolutePath().c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                      STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME,
                      &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return false;
    const FileState state = StateOf(st);
    return state.ctimeNsec != 0 && StateText(state) == kept;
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
    bool alone = DigestThreads() < 2;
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
    if (m.alone) {
        m.Submit();
        m.HandOver(0);
        ++m.added;
        ++m.handed;
        m.Deliver(known, ReadRowOrKnown(RowJob{std::move(file), known}, m.known.get()));
        return;
    }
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

// The key of a row under a combination; nothing when the row cannot match.
// `content` is the whole-file key of the row's file in C and G.
std::optional<std::string> KeyOf(Combination c, const RowTable &t, int row,
                                 const std::optional<std::string> &content) {
    auto cell = [&](int n) -> const std::string & { return t.cell(row, n); };
    switch (c) {
    // Files of different lengths are never identical, whatever their samples.
    case Combination::A: return Pair(cell(kName), Pair(cell(kSize), cell(kDigest)));
    case Combination::B:
    case Combination::F: return Pair(cell(kSize), cell(kDigest));
    case Combination::C:
        if (!content) return std::nullopt;
        return Pair(cell(kName), *content);
    case Combination::D: return Pair(cell(kName), cell(kSize));
    case Combination::E: return cell(kName);
    case Combination::G: return content;
    case Combination::H: return cell(kSize);
    case Combination::None: break;
    }
    return std::nullopt;
}

// A row's cells as a group member keeps them: what the result page shows and
// what its actions check. The digests are the comparison's alone.
CompareRow RowOf(const RowTable &t, int row) {
    CompareRow r;
    std::string *cells[] = {&r.size, &r.name, &r.sizeText, &r.path, &r.data, &r.date};
    for (int c = 0; c < kDigest; ++c) *cells[c] = t.cell(row, c);
    r.identity = t.cell(row, kIdentity);
    r.state = t.cell(row, kState);
    return r;
}

struct IdentityHash {
    std::size_t operator()(const ItemIdentity &id) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(id.dev));
    }
};

// The whole-file key of every listed file in C and G, reading only what can
// match. Two files can have equal contents only when their lengths are equal
// (and in C their names as well): that is a file's candidate key. A file whose
// candidates on the other side are all the file itself (same identity) is not
// read; it matches itself once it can be opened. Otherwise it is hashed, once
// per identity. The decision is taken per identity, so every listing of one
// file gets the same kind of key.
class WholeFileKeys {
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
        if (!hooks_.digestOffThread) return;
        std::vector<std::string> paths = PathsToRead({1, 0}, false, wholeOf_, jobOf_);
        if (paths.empty()) return;
        batch_ = std::make_shared<DigestBatch>(
            std::move(paths), [digest = hooks_.digestOffThread](const std::string &path, std::string &out,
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
    // looked up is noted; the others, where readability can be looked at off
    // the run's thread, go to the pool in the order Key() will ask about
    // them, each identity once.
    void StartReadableLooks() {
        std::vector<std::string> paths;
        for (int side : {1, 0}) {
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f) continue;
                ItemIdentity id = f->identity;
                const auto s = status_.find(id);
                if (s == status_.end() || readableJobOf_.count(id) || opened_.count(id)) continue;
                if (s->second != Status::Self && !(s->second == Status::Digest && wholeOf_.count(id)))
                    continue;
                // Opened when its facts were looked up: nothing more to look at.
                if (f->opens.value_or(false)) {
                    opened_.insert(id);
                    continue;
                }
                if (!hooks_.readableOffThread) continue;
                readableJobOf_.emplace(std::move(id), paths.size());
                paths.push_back(sides_[side]->cell(static_cast<int>(r), kPath));
                YieldNow();
            }
        }
        if (paths.empty()) return;
        readable_ = std::make_shared<ReadableBatch>(
            std::move(paths), [readable = hooks_.readableOffThread](const std::string &path, char &out,
                                                                    const std::atomic<bool> &) {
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
        if (hooks_.factsOffThread) {
            if (!SurveyOnPool()) return false;
        } else if (!SurveyHere()) {
            return false;
        }
        NoteUnchanged();
        return Probe();
    }

    // The facts of every listed file, a path listed twice looked up once.
    bool SurveyHere() {
        std::unordered_map<std::string_view, std::optional<FileFacts>> byPath;
        for (int side = 0; side < 2; ++side) {
            const RowTable &t = *sides_[side];
            facts_[side].resize(static_cast<std::size_t>(std::max(t.count, 0)));
            probe_[side].assign(facts_[side].size(), std::string());
            for (int r = 0; r < t.count; ++r) {
                if (hooks_.stopRequested()) return false;
                std::optional<FileFacts> &f = facts_[side][static_cast<std::size_t>(r)];
                const std::string &path = t.cell(r, kPath);
                if (const auto seen = byPath.find(path); seen != byPath.end()) {
                    f = seen->second;
                } else {
                    f = hooks_.fileFacts(path);
                    byPath.emplace(path, f);
                }
                YieldNow();
            }
        }
        ClearYielding(byPath);
        return true;
    }

    // The same on the pool, several files at once; the rows are then gone
    // through in the same order.
    bool SurveyOnPool() {
        std::vector<std::string> paths;
        std::vector<std::uint32_t> jobOfRow[2];
        {
            std::unordered_map<std::string_view, std::uint32_t> byPath;
            for (int side = 0; side < 2; ++side) {
                const RowTable &t = *sides_[side];
                jobOfRow[side].resize(static_cast<std::size_t>(std::max(t.count, 0)));
                for (int r = 0; r < t.count; ++r) {
                    const std::string &path = t.cell(r, kPath);
                    auto [at, added] = byPath.emplace(path, static_cast<std::uint32_t>(paths.size()));
                    if (added) paths.push_back(path);
                    jobOfRow[side][static_cast<std::size_t>(r)] = at->second;
                    YieldNow();
                }
            }
            ClearYielding(byPath);
        }
        if (paths.empty()) return true;
        const auto batch = std::make_shared<FactsBatch>(
            std::move(paths),
            [facts = hooks_.factsOffThread](const std::string &path, std::optional<FileFacts> &out,
                                            const std::atomic<bool> &) {
                out = facts(path);
                return true;
            });
        AddToPool(batch);
        for (int side = 0; side < 2; ++side) {
            facts_[side].resize(jobOfRow[side].size());
            probe_[side].assign(facts_[side].size(), std::string());
            for (std::size_t r = 0; r < jobOfRow[side].size(); ++r) {
                if (hooks_.stopRequested() ||
                    !AwaitPoolJob(*batch, jobOfRow[side][r], hooks_.stopRequested)) {
                    batch->stop = true;
                    return false;
                }
                facts_[side][r] = batch->outputs[jobOfRow[side][r]];
                YieldNow();
            }
        }
        return true;
    }

    // The digests of the files found in the state one of their rows was
    // read in: the row's whole-file digest where it has one, and its sampled
    // digest for the longer files the probe looks at. Only a disk that keeps
    // change times finer than the second can show that no write came after
    // the row's read (a write in the same second leaves a rounded time as it
    // was): a file whose change time has no fraction is read again.
    void NoteUnchanged() {
        for (int side = 0; side < 2; ++side) {
            const RowTable &t = *sides_[side];
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f || !f->state) continue;
                const int row = static_cast<int>(r);
                const std::string &kept = t.cell(row, kState);
                if (kept.empty() || f->state->ctimeNsec == 0 || kept != StateText(*f->state)) continue;
                const std::string &whole = t.cell(row, kWhole);
                if (!whole.empty())
                    wholeOf_.emplace(f->identity, whole);
                else if (f->length > kProbeBytes && !t.cell(row, kDigest).empty())
                    sampleOf_.emplace(f->identity, t.cell(row, kDigest));
                YieldNow();
            }
        }
    }

    // The paths of the files still to be read whole (only those longer than
    // the probe's bytes when `longOnly`), the sides in `order`, each
    // identity once and none `known` holds already; `jobOf` takes the
    // place of each in the list.
    std::vector<std::string>
    PathsToRead(std::initializer_list<int> order, bool longOnly,
                const std::unordered_map<ItemIdentity, std::string, IdentityHash> &known,
                std::unordered_map<ItemIdentity, std::size_t, IdentityHash> &jobOf) {
        std::vector<std::string> paths;
        for (int side : order) {
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f || (longOnly && f->length <= kProbeBytes)) continue;
                ItemIdentity id = f->identity;
                const auto s = status_.find(id);
                if (s == status_.end() || s->second != Status::Digest || jobOf.count(id) || known.count(id))
                    continue;
                jobOf.emplace(std::move(id), paths.size());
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

        // The samples of the files that would be read whole, once per file.
        std::unordered_map<ItemIdentity, std::string, IdentityHash> probes;
        bool probed = false;
        // Where they can be read on the pool, every file's are asked for at
        // once, in the order they are taken below.
        std::shared_ptr<SampleBatch> samples;
        std::unordered_map<ItemIdentity, std::size_t, IdentityHash> sampleJobOf;
        if (hooks_.sampledDigestOffThread) {
            std::vector<std::string> paths = PathsToRead({0, 1}, true, sampleOf_, sampleJobOf);
            if (!paths.empty()) {
                samples = std::make_shared<SampleBatch>(
                    std::move(paths),
                    [sample = hooks_.sampledDigestOffThread](const std::string &path, std::string &out,
                                                             const std::atomic<bool> &) {
                        out = sample(path);
                        return true;
                    });
                AddToPool(samples);
            }
        }
        for (int side = 0; side < 2; ++side) {
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f || f->length <= kProbeBytes) continue;
                const ItemIdentity id = f->identity;
                const auto s = status_.find(id);
                if (s == status_.end() || s->second != Status::Digest) continue;
                if (hooks_.stopRequested()) {
                    if (samples) samples->stop = true;
                    return false;
                }
                auto known = probes.find(id);
                if (known == probes.end()) {
                    std::string sample;
                    if (const auto kept = sampleOf_.find(id); kept != sampleOf_.end()) {
                        sample = kept->second;
                    } else if (const auto job = sampleJobOf.find(id); samples && job != sampleJobOf.end()) {
                        if (!AwaitPoolJob(*samples, job->second, hooks_.stopRequested)) return false;
                        sample = std::move(samples->outputs[job->second]);
                    } else {
                        sample = hooks_.sampledDigest(sides_[side]->cell(static_cast<int>(r), kPath));
                    }
                    // Unreadable: it stays to be read whole, which reports it.
                    if (sample.empty()) unprobed_.push_back(id);
                    known = probes.emplace(id, sample.empty() ? "!" + IdentityText(id) : "S" + sample).first;
                }
                probe_[side][r] = known->second;
                probed = true;
                YieldNow();
            }
        }
        ClearYielding(sampleJobOf);
        ClearYielding(probes);
        if (probed) {
            Classify();
            for (const ItemIdentity &id : unprobed_) status_[id] = Status::Digest;
        }
        return true;
    }

    // Frees what the survey and the keys hold, a piece at a time.
    void Release() {
        StopDigests();
        ClearYielding(jobOf_);
        ClearYielding(readableJobOf_);
        ClearYielding(opened_);
        ClearYielding(status_);
        ClearYielding(keys_);
        ClearYielding(wholeOf_);
        ClearYielding(sampleOf_);
        for (int side = 0; side < 2; ++side) {
            ClearYielding(probe_[side]);
            facts_[side] = {};
        }
    }

    // The content key of a row's file: "D" and its digest, "I" and its
    // identity when it can only match itself; nothing when it cannot match.
    // The reference stays valid until Release().
    const std::optional<std::string> &Key(int side, int row) {
        static const std::optional<std::string> kNone;
        const RowTable &t = *sides_[side];
        const std::optional<FileFacts> &f = facts_[side][static_cast<std::size_t>(row)];
        if (!f) {
            // Gone or not a plain file: the digest routine reports it.
            hooks_.fullDigest(t.cell(row, kPath));
            return kNone;
        }
        const ItemIdentity id = f->identity;
        const auto s = status_.find(id);
        if (s == status_.end()) return kNone; // no file of its length on the other side
        if (const auto known = keys_.find(id); known != keys_.end()) return known->second;
        std::optional<std::string> key;
        if (const auto kept = wholeOf_.find(id); s->second == Status::Digest && kept != wholeOf_.end()) {
            // Its row's digest stands for its bytes; it must still open.
            if (ReadableNow(id, t.cell(row, kPath))) key = "D" + kept->second;
        } else if (s->second == Status::Digest && batch_) {
            if (const auto job = jobOf_.find(id); job != jobOf_.end()) {
                if (std::optional<std::string> digest = Await(job->second)) key = "D" + *digest;
            }
        } else if (s->second == Status::Digest) {
            const std::string digest = hooks_.fullDigest(t.cell(row, kPath));
            if (!digest.empty()) key = "D" + digest;
        } else if (ReadableNow(id, t.cell(row, kPath))) {
            key = "I" + IdentityText(id);
        }
        return keys_.emplace(id, std::move(key)).first->second;
    }

private:
    // The digest of job k of the pool, once it is there: the run gives the
    // event loop its turns meanwhile and stops waiting on Cancel (nothing,
    // silently). A file that could not be read is told once, now, in the
    // order of the rows.
    std::optional<std::string> Await(std::size_t k) {
        DigestBatch &b = *batch_;
        if (!AwaitPoolJob(b, k, hooks_.stopRequested)) return std::nullopt;
        if (b.State(k) == DigestBatch::kFailed) {
            // Cut short by a Cancel: nothing to tell.
            if (b.stop.load()) return std::nullopt;
            if (hooks_.digestFailed) hooks_.digestFailed(b.inputs[k]);
            return std::nullopt;
        }
        return std::move(b.outputs[k]);
    }

    // Whether the file of identity `id` at `path` can be opened: as the
    // pool found it, where it looked; one it found unreadable, or could not
    // look at, is asked about through the hook, which tells it.
    bool ReadableNow(const ItemIdentity &id, const std::string &path) {
        if (opened_.count(id)) return true;
        if (const auto job = readableJobOf_.find(id); readable_ && job != readableJobOf_.end()) {
            if (!AwaitPoolJob(*readable_, job->second, hooks_.stopRequested)) return false;
            if (readable_->outputs[job->second]) return true;
        }
        return hooks_.readable(path);
    }

    // No further digests are started for this run.
    void StopDigests() {
        if (batch_) batch_->stop = true;
        batch_.reset();
        if (readable_) readable_->stop = true;
        readable_.reset();
    }

    enum class Status { None, Self, Digest };
    // Up to two distinct identities that hold one candidate key on one side.
    struct Holders {
        ItemIdentity first;
        int count = 0;
    };

    // Equal contents need an equal candidate key: the length, the name where
    // it is a key, and the samples where they were taken.
    std::string CandidateKey(int side, int row) const {
        const std::string length = Str(facts_[side][static_cast<std::size_t>(row)]->length);
        const std::string key = byName_ ? Pair(sides_[side]->cell(row, kName), length) : length;
        const std::string &probe = probe_[side][static_cast<std::size_t>(row)];
        return probe.empty() ? key : Pair(key, probe);
    }

    // Which identities need their digest (a file of another identity on the
    // other side has their candidate key), which can only match themselves,
    // and which cannot match at all (not in the table).
    void Classify() {
        std::unordered_map<std::string, Holders> byCandidate[2];
        for (int side = 0; side < 2; ++side) {
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f) continue;
                Holders &h = byCandidate[side][CandidateKey(side, static_cast<int>(r))];
                if (h.count == 0) h.first = f->identity;
                if (h.count < 2 && (h.count == 0 || !(h.first == f->identity))) ++h.count;
                YieldNow();
            }
        }
        ClearYielding(status_);
        for (int side = 0; side < 2; ++side) {
            for (std::size_t r = 0; r < facts_[side].size(); ++r) {
                const std::optional<FileFacts> &f = facts_[side][r];
                if (!f) continue;
                const auto &other = byCandidate[1 - side];
                const auto hit = other.find(CandidateKey(side, static_cast<int>(r)));
                if (hit == other.end()) continue;
                Status &s = status_[f->identity];
                if (hit->second.count > 1 || !(hit->second.first == f->identity))
                    s = Status::Digest;
                else if (s == Status::None)
                    s = Status::Self;
                YieldNow();
            }
        }
        for (auto &candidates : byCandidate) ClearYielding(candidates);
    }

    const RowTable *sides_[2];
    bool byName_;
    const CompareHooks &hooks_;
    std::vector<std::optional<FileFacts>> facts_[2];
    std::vector<std::string> probe_[2];  // "S" and the samples' digest, or empty
    std::vector<ItemIdentity> unprobed_; // identities whose samples could not be read
    std::unordered_map<ItemIdentity, Status, IdentityHash> status_;
    std::unordered_map<ItemIdentity, std::optional<std::string>, IdentityHash> keys_;
    // Identity -> the whole-file or sampled digest of a row read in the
    // state the file is in now.
    std::unordered_map<ItemIdentity, std::string, IdentityHash> wholeOf_, sampleOf_;
    std::unordered_map<ItemIdentity, std::size_t, IdentityHash> jobOf_; // identity -> job of batch_
    std::shared_ptr<DigestBatch> batch_;
    std::unordered_map<ItemIdentity, std::size_t, IdentityHash>
        readableJobOf_; // identity -> job of readable_
    std::shared_ptr<ReadableBatch> readable_;
    std::unordered_set<ItemIdentity, IdentityHash> opened_; // opened when their facts were looked up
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
    // The targets' content keys, held by wholeFile until it is released.
    std::vector<const std::optional<std::string> *> targetContent;
    if (full && T > 0) {
        if (!wholeFile.Survey()) {
            wholeFile.Release();
            return;
        }
        wholeFile.StartDigests();
        targetContent.resize(static_cast<std::size_t>(T));
        for (int j = 0; j < T; ++j) {
            if (hooks.stopRequested()) {
                targetContent = {};
                wholeFile.Release();
                return;
            }
            hooks.progress(RowProgress(j, T));
            targetContent[static_cast<std::size_t>(j)] = &wholeFile.Key(kTarget, j);
            YieldNow();
        }
    }

    // The targets by key, each key's rows in list order and, once a source
    // row has asked for it, the group they make.
    struct Slot {
        std::vector<int> rows;
        std::int64_t group = -1;
    };
    std::unordered_map<std::string, Slot> byKey;
    byKey.reserve(static_cast<std::size_t>(std::max(T, 0)));
    const std::optional<std::string> noContent;
    for (int j = 0; j < T; ++j) {
        if (std::optional<std::string> key =
                KeyOf(c, targets, j, full ? *targetContent[static_cast<std::size_t>(j)] : noContent))
            byKey[std::move(*key)].rows.push_back(j);
        YieldNow();
    }
    targetContent = {};
    // Each target row's member, made when it first joins a group.
    std::vector<std::int64_t> targetMember(static_cast<std::size_t>(std::max(T, 0)), -1);
    // A source row listed exactly as a target row (one folder on both lists)
    // shares that row's member rather than a copy of the same cells; each
    // target row's member serves one source row at most, so that every
    // result row keeps a reference of its own.
    std::unordered_map<std::string_view, int> targetOfPath;
    std::vector<char> sharedWithSource(static_cast<std::size_t>(std::max(T, 0)), 0);
    if (S > 0) {
        targetOfPath.reserve(static_cast<std::size_t>(std::max(T, 0)));
        for (int j = 0; j < T; ++j) {
            targetOfPath.emplace(targets.cell(j, kPath), j);
            YieldNow();
        }
    }
    auto sharedMember = [&](int i) -> std::int64_t {
        const auto hit = targetOfPath.find(sources.cell(i, kPath));
        if (hit == targetOfPath.end()) return -1;
        const auto j = static_cast<std::size_t>(hit->second);
        if (targetMember[j] < 0 || sharedWithSource[j]) return -1;
        for (int cell : {kSize, kName, kSizeText, kData, kDate, kIdentity, kState})
            if (sources.cell(i, cell) != targets.cell(hit->second, cell)) return -1;
        sharedWithSource[j] = 1;
        return targetMember[j];
    };
    // Every source and target row becomes a member at most once: room for
    // all of them, so that the members are never moved while the run goes on
    // (pages not filled cost nothing).
    out.members.reserve(out.members.size() + static_cast<std::size_t>(S) +
                        static_cast<std::size_t>(std::max(T, 0)));

    for (int i = 0; i < S; ++i) {
        if (hooks.stopRequested()) break;
        const bool include = hooks.includeSource();
        hooks.progress(RowProgress(i, S));
        if (T > 0) {
            const std::optional<std::string> &content = full ? wholeFile.Key(kSource, i) : noContent;
            // G's key is the content key itself: looked up without a copy.
            std::optional<std::string> made;
            if (c != Combination::G) made = KeyOf(c, sources, i, content);
            if (const std::optional<std::string> &key = c == Combination::G ? content : made) {
                if (const auto hit = byKey.find(*key); hit != byKey.end()) {
                    Slot &slot = hit->second;
                    if (slot.group < 0) {
                        std::vector<std::uint32_t> members;
                        members.reserve(slot.rows.size());
                        for (int j : slot.rows) {
                            std::int64_t &m = targetMember[static_cast<std::size_t>(j)];
                            if (m < 0) {
                                m = static_cast<std::int64_t>(out.members.size());
                                out.members.push_back(RowOf(targets, j));
                            }
                            members.push_back(static_cast<std::uint32_t>(m));
                            YieldNow();
                        }
                        slot.group = static_cast<std::int64_t>(out.groups.size());
                        out.groups.push_back(std::move(members));
                    }
                    std::int64_t member = sharedMember(i);
                    if (member < 0) {
                        member = static_cast<std::int64_t>(out.members.size());
                        out.members.push_back(RowOf(sources, i));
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
    // The index and the whole-file keys go a piece at a time.
    targetOfPath = {};
    ClearYielding(byKey);
    wholeFile.Release();
}

} // namespace vt::compare
