// A comparison list row read from a file, and the rows of many files read on
// the pool, where a file still in the state of a row read before (the other
// list's) takes that row in place of a read.
#include "compare/engine.h"

#include "compare/filestate.h"
#include "compare/tuning.h"

#include "platform/encoding.h"
#include "platform/fssys.h"
#include "platform/md5.h"
#include "platform/pool.h"
#include "platform/text.h"
#include "platform/thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

namespace vt::compare {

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

// Reads up to n bytes from `at` into `to`; how many, or -1.
std::int64_t ReadAt(int fd, char *to, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = fsys::PRead(fd, to + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

// What a row keeps of a file's bytes: its samples one after another (hashed
// at once), its head sample and, where it was read whole, its digest.
struct SampledBytes {
    char joined[3 * kSampleSize];
    std::size_t joinedSize = 0;
    std::string head, whole;

    void Join(const char *from, std::size_t n) {
        std::memcpy(joined + joinedSize, from, n);
        joinedSize += n;
    }
};

// A short file read in one piece, its samples taken from memory: one read in
// place of three. False when it cannot be read.
bool ReadWhole(int fd, std::uint64_t length, SampledBytes &out) {
    Sample places[3];
    const std::size_t placeCount = SamplePlacesIn(length, places);
    char whole[kReadWholeBelow];
    const std::int64_t got = length == 0 ? 0 : ReadAt(fd, whole, static_cast<std::size_t>(length), 0);
    if (got < 0) return false;
    // All of it as it was when looked at: its digest stands for the file
    // while the file stays in that state.
    if (static_cast<std::uint64_t>(got) == length)
        out.whole = MD5(std::string_view(whole, static_cast<std::size_t>(got)));
    for (std::size_t k = 0; k < placeCount; ++k) {
        // A file that shrank meanwhile gives what is left, as separate reads would.
        const std::uint64_t from = std::min<std::uint64_t>(places[k].offset, static_cast<std::uint64_t>(got));
        const std::uint64_t to =
            std::min<std::uint64_t>(places[k].offset + places[k].size, static_cast<std::uint64_t>(got));
        out.Join(whole + from, static_cast<std::size_t>(to - from));
        if (k == 0) out.head.assign(whole + from, static_cast<std::size_t>(to - from));
    }
    return true;
}

// The samples of a file of `length` bytes open at `fd`; false when they
// cannot be read.
bool ReadSamples(int fd, std::uint64_t length, SampledBytes &out) {
    if (length <= kReadWholeBelow) return ReadWhole(fd, length, out);
    Sample places[3];
    const std::size_t placeCount = SamplePlacesIn(length, places);
    char sample[kSampleSize];
    for (std::size_t k = 0; k < placeCount; ++k) {
        const std::int64_t got = ReadAt(fd, sample, places[k].size, places[k].offset);
        if (got < 0) return false;
        out.Join(sample, static_cast<std::size_t>(got));
        if (k == 0) out.head.assign(sample, static_cast<std::size_t>(got));
    }
    return true;
}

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
    SampledBytes bytes;
    if (!ReadSamples(fd.get(), length, bytes)) return std::nullopt;

    using namespace std::chrono;
    const struct statx_timestamp &t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    const system_clock::time_point created(
        duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));

    CompareRow row;
    row.size = Str(length);
    row.name = ShiftJISRoundTrip(file.Name());
    row.sizeText = SizeText(length);
    row.path = path;
    row.data = StripSeparators(bytes.head);
    row.date = SqlDateTime(created);
    row.digest = MD5(std::string_view(bytes.joined, bytes.joinedSize));
    row.identity = IdentityText(state.id);
    row.state = StateText(state);
    row.whole = std::move(bytes.whole);
    return row;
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

// ---- Rows read on the pool -----------------------------------------------------

namespace {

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
    std::vector<DiskKey> pendingDisks; // each pending file's disk
    FolderDisks disks;
    // The batches handed to the pool, and how many rows of the first are
    // handed over.
    std::deque<std::shared_ptr<RowBatch>> underWay;
    std::size_t firstHandedOver = 0;
    std::size_t added = 0, handed = 0;
    bool stopped = false; // given up: nothing more is read or handed over

    // How many files the walk may be ahead of the rows handed over
    // (tuning.h).
    std::size_t Lead() const {
        return std::clamp<std::size_t>(handed * kRowLeadPerRow, kRowLeadFirst, kRowLeadMost);
    }
    static std::size_t Weight(const RowJob &job) { return job.known == kNotKnown ? kRowReadWeight : 1; }
    // The work of a batch handed to the pool.
    std::size_t Stretch() const {
        return kRowReadWeight * std::clamp<std::size_t>(Lead() / kRowLeadPerRead, 1, kRowReadsPerBatch);
    }
    std::size_t pendingWeight = 0;

    // The files not yet handed over get no rows; reads under way end alone.
    void GiveUp() {
        stopped = true;
        for (const auto &b : underWay) b->stop = true;
        underWay.clear();
        firstHandedOver = 0;
        pending.clear();
        pendingDisks.clear();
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
        batch->disks = std::move(pendingDisks);
        pendingDisks.clear();
        underWay.push_back(batch);
        AddToPool(std::move(batch), (pendingWeight + kRowWeightPerHelper - 1) / kRowWeightPerHelper);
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
                    if (!AwaitPoolJob(b, k, stopRequested)) {
                        GiveUp();
                        return;
                    }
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
    m.pendingDisks.push_back(file ? m.disks.Of(file->AbsolutePath()) : kAnyDisk);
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

} // namespace vt::compare
