#pragma once
// The duplicate-file comparison over row data: the comparison list row and
// how it is read from a file, the packed group records of the result list,
// the table of key combinations and the comparison loop itself. Nothing here
// touches a window; the file reads go through the platform's folder items.
#include "compare/filestate.h"
#include "compare/tuning.h"
#include "platform/cellset.h"
#include "platform/folderitem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::compare {

// The two bytes that structure a group text: fields of a record are joined by
// the field separator, every record ends with the record terminator.
inline constexpr char kFieldSeparator = '\x01';
inline constexpr char kRecordTerminator = '\x0D';

// Bytes read from each sampled place of a file, and the block size of a
// whole-file digest.
inline constexpr std::size_t kSampleSize = 256;
inline constexpr std::size_t kDigestBlock = 1024000;

// Cells of a comparison list row. Cells 0 to 6 are shown or compared; cell 7
// (beyond the list's columns, never shown) records the device and inode of
// the file that was read, so that a delete or move can tell the listed file
// from whatever lies at its path later, and cell 8 the whole state it was
// read in (compare/filestate.h), so that they can tell a file written to
// since. Cell 9 keeps the whole-file digest of a short file, which is read
// whole anyway: a comparison finding the file still in the state of cell 8
// takes it (and the sampled digest of cell 6) in place of reading again.
enum Cell : int {
    kSize = 0,     // length in bytes, decimal
    kName = 1,     // name after the Shift_JIS round trip
    kSizeText = 2, // readable size ("12KB", "1.5MB")
    kPath = 3,     // absolute path
    kData = 4,     // first 256 bytes without 0x01 and 0x0D
    kDate = 5,     // creation date, SQL date-time text
    kDigest = 6,   // sampled digest, 16 raw bytes
    kIdentity = 7, // "device:inode" of the file read
    kState = 8,    // the file's state when it was read: StateText
    kWhole = 9,    // the whole file's MD5 (16 raw bytes) where it was read whole, else ""
    kCellCount = 10
};

// Cells of a row of the result list, one source row with matches. Cells
// kName to kDate hold the source row's cells of the same name; the group
// reference stays in a column never shown.
enum ResultCell : int {
    kResultCount = 0,    // how many entries the row's group shows
    kResultGroup = 6,    // the group reference: see RefText
    kResultCellCount = 8 // the list's columns
};

// Cells of a row of the identical-files list, one entry of a result row's
// group. Cells kSize to kDate are the entry's own; past the list's eight
// columns it keeps what a delete or move checks.
enum FileRowCell : int {
    kFileRowIdentity = 8, // the identity of the file compared (kIdentity)
    kFileRowSameFile = 9, // the path of another entry of the group that is the same file, "" when none
    kFileRowGroup = 10,   // the group reference it was unpacked from
    kFileRowState = 11,   // the state of the file compared (kState)
    kFileRowCellCount = 12
};

struct CompareRow {
    std::string size, name, sizeText, path, data, date, digest, identity;
    std::string state = {}; // may be left out of an initializer: a row made by hand
    std::string whole = {}; // likewise

    std::vector<std::string> cells() const {
        return {size, name, sizeText, path, data, date, digest, identity, state, whole};
    }
    // The cells, moved out of the row.
    std::vector<std::string> takeCells() {
        std::vector<std::string> out;
        out.reserve(kCellCount);
        for (std::string *cell :
             {&size, &name, &sizeText, &path, &data, &date, &digest, &identity, &state, &whole})
            out.push_back(std::move(*cell));
        return out;
    }
};

// The readable size: up to 1,023 bytes "1KB"; up to 1,023,000 bytes whole
// kilobytes of 1,024 bytes; above that megabytes of 1,024,000 bytes with one
// decimal place, a zero decimal not shown ("1MB", "1.5MB").
std::string SizeText(std::uint64_t bytes);

// s without its 0x01 and 0x0D bytes.
std::string StripSeparators(std::string_view s);

// Where the three samples of a file of `length` bytes start, and how many
// bytes each takes: the head, the middle (from half the length, an odd half
// byte dropped) and, for files of 256 bytes or more, the tail.
struct Sample {
    std::uint64_t offset;
    std::size_t size;
};
std::vector<Sample> SamplePlaces(std::uint64_t length);

// Reads a file into a row: its properties, the head sample and the sampled
// digest (MD5 of the head, middle and tail samples one after another); a
// file of up to kProbeBytes is read whole, and its whole-file digest kept.
// Nothing when the file cannot be opened or read or has no creation date;
// folders, links and special files give nothing either.
std::optional<CompareRow> ReadCompareRow(const FolderItem &file);

// Reads the rows of many files on the pool's threads (platform/pool.h),
// several files at once, and hands each file's row (nothing for a file
// without one, as ReadCompareRow) to `sink` on the caller's thread, in the
// order the files were added.
//
// A file may come with a row read before (another list's row of the same
// path, numbered by `KnownRows`): when the file is found, by one look at its
// path on the pool, in exactly the state that row was read in (kState), with
// a change time that has a fraction of a second, nothing of it is read and
// `same` is handed that row's number in place of a row. A file that differs
// in anything, cannot be looked at, or whose disk keeps whole seconds only
// (a write within the second of the earlier read would not show) is read as
// any other.
class KnownRows {
public:
    virtual ~KnownRows() = default;
    // The state text (kState) row `k` was read in. Asked on the pool's
    // threads, also after the reader is gone (its reads under way hold the
    // rows): what it answers never changes.
    virtual const std::string &State(std::uint32_t k) const = 0;
};

class RowReader {
public:
    using Sink = std::function<void(std::optional<CompareRow> row)>;
    using SameSink = std::function<void(std::uint32_t known)>;
    static constexpr std::uint32_t kNotKnown = UINT32_MAX;
    // `stopRequested`, when given, is looked at while rows are waited for:
    // once it is true the files not yet read are given up (no rows for them),
    // so that a Cancel never waits for a file that does not answer.
    explicit RowReader(Sink sink, std::function<bool()> stopRequested = {},
                       std::shared_ptr<const KnownRows> known = {}, SameSink same = {});
    // Stops the reads not yet handed over (nothing more reaches the sink).
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    // Queues a file; the rows of earlier files that are ready are handed
    // over now. Waits (giving the event loop its turns) only when many files
    // are ahead of the sink. `known`: the number of a row read before from
    // the file's path, or kNotKnown.
    void Add(FolderItemPtr file, std::uint32_t known = kNotKnown);
    // Hands over the rows of every file added, waiting for them as needed.
    void Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "device:inode", the identity cell of a row.
std::string IdentityText(const ItemIdentity &id);
std::optional<ItemIdentity> ParseIdentity(std::string_view text);

// ---- Group records ---------------------------------------------------------
//
// A record is the row's cells 0 to 6 joined by the field separator, then the
// identity as an eighth field, then the record terminator. The digest field
// has its 0x01 and 0x0D bytes removed (it is never read back). File names on
// Linux may hold 0x01 and 0x0D themselves (a carriage return ends the name of
// a folder icon file copied from a Mac), so the text fields are escaped with
// 0x02: 0x02 becomes 0x02 0x02, 0x01 becomes 0x02 0x11, 0x0D becomes 0x02 0x1D.
// A field free of those three bytes is stored as it is.

std::string PackRecord(const CompareRow &row);
// The k-th record (from 1) of a group text; "" beyond the last.
std::string RecordOf(std::string_view group, std::int64_t k);
// The group text cut at every record terminator: record k is piece k - 1.
std::vector<std::string> Records(std::string_view group);
// A record's fields, unescaped (digest empty: it is not kept).
CompareRow UnpackRecord(std::string_view record);

std::string EscapeField(std::string_view s);
std::string UnescapeField(std::string_view s);

// ---- Comparison --------------------------------------------------------------

// The key combinations, chosen from the three option boxes and the content
// mode (0: sampled digest, 1: full digest) in the order A to H.
enum class Combination { None, A, B, C, D, E, F, G, H };
Combination ChooseCombination(bool name, bool size, bool content, int contentMode);
// C and G compare whole-file digests computed during the run.
bool UsesFullDigest(Combination c);

// Read access to the rows of one input list.
struct RowTable {
    int count = 0;
    std::function<const std::string &(int row, int cell)> cell;
    // Optional: the row's cells as one counted set, as the row reads them
    // (shared with the list where they can be, else copied). A group member
    // holds that set in place of a copy of the row's texts.
    std::function<CellSet(int row)> cells = {};
};

// One listed row as the result groups keep it: what the result page shows
// (kSize to kDate) and what its delete and move check (kIdentity, kState).
// It holds the list row's own counted cells where the list offers them,
// else a copy of those texts; either way it reads the same after its list
// is cleared or changed, since a set held more than once is never written.
// The digests are the comparison's alone: a member is not read for them.
class GroupMember {
public:
    GroupMember() = default;
    explicit GroupMember(CellSet cells) : cells_(std::move(cells)) {}

    // Cell `c` (compare::Cell); empty beyond the row's cells.
    const std::string &cell(int c) const { return cells_.at(static_cast<std::size_t>(c)); }
    const std::string &size() const { return cell(kSize); }
    const std::string &name() const { return cell(kName); }
    const std::string &sizeText() const { return cell(kSizeText); }
    const std::string &path() const { return cell(kPath); }
    const std::string &data() const { return cell(kData); }
    const std::string &date() const { return cell(kDate); }
    const std::string &identity() const { return cell(kIdentity); }
    const std::string &state() const { return cell(kState); }
    const CellSet &cells() const { return cells_; }

private:
    CellSet cells_;
};

// The groups of one comparison, each held once. A member is one listed row,
// kept once however many groups show it; a source row listed exactly as a
// target row of its group (one folder on both lists) shares that row's
// member. A group is the target rows that share one key, in target order;
// every source row with that key shows the same group. So the memory grows
// with the listed files, not with sources times targets, and members cost
// next to nothing while the lists they come from are kept.
struct ResultGroups {
    std::vector<GroupMember> members;
    std::vector<std::vector<std::uint32_t>> groups; // member indices
    Combination combination = Combination::None;    // the keys they were made with
};

// What a result row shows: its group, its source row's member, and whether
// the source's own entry opens the group.
struct ResultRef {
    std::uint32_t group = 0;
    std::uint32_t source = 0;
    bool includeSource = false;
    friend bool operator==(const ResultRef &, const ResultRef &) = default;
};
// The reference as a cell text, and back; nothing for a text that is not one.
std::string RefText(const ResultRef &ref);
std::optional<ResultRef> ParseRef(std::string_view text);
// The entries of a result row, in the order shown: the source first when it
// is included, then the group's members. Empty when the reference does not
// fit the groups.
std::vector<std::uint32_t> Entries(const ResultGroups &groups, const ResultRef &ref);

// The sampled digest of a file as it is now (the samples of a row's digest);
// nothing when it cannot be read.
std::optional<std::string> SampledDigestNow(const FolderItem &file);

// A file as the whole-file modes see it when the comparison starts.
struct FileFacts {
    ItemIdentity identity;
    std::uint64_t length = 0;
    // Its whole state, where it was looked at: a row read in this very state
    // (kState) gives its digests (kDigest, kWhole) without a new read.
    std::optional<FileState> state = {};
    // Whether it opened for reading when looked at; nothing when not tried.
    // One that did counts as readable: it is not opened again.
    std::optional<bool> opens = {};
};

struct CompareHooks {
    // Polled before each source row and each row of the digest pre-pass.
    std::function<bool()> stopRequested;
    // The progress bar's value, 0 to 100.
    std::function<void(int value)> progress;

    // The whole-file modes' looks at the files, run on the pool's threads
    // (platform/pool.h), several files at once: each must own what it uses
    // and tell nothing.
    // The identity, length and state of the plain file at a path, and
    // whether it opens where that was tried; nothing when there is none.
    std::function<std::optional<FileFacts>(const std::string &path)> facts;
    // The whole-file digest of the file at a path; nothing when the file
    // cannot be opened or read, or once `stop` is true (looked at between
    // blocks). The digests of every file to be read whole are computed ahead
    // in the order the comparison needs them, while the run waits for each in
    // turn and keeps giving the event loop its turns; after a Cancel the run
    // ends without waiting for a digest under way.
    std::function<std::optional<std::string>(const std::string &path, const std::atomic<bool> &stop)> digest;
    // Whether the file at a path can be opened for reading (nothing is read):
    // asked about the files that can only match themselves, and those whose
    // rows' digests stand for them, that did not open when their facts were
    // looked up.
    std::function<bool(const std::string &path)> readable;
    // Optional: the digest of a file's head, middle and tail samples read
    // now; "" when they cannot be read. Files longer than kProbeBytes are
    // told apart by it before they are read whole.
    std::function<std::string(const std::string &path)> sampledDigest;
    // On the run's own thread: a file the whole-file modes could not read
    // (gone or no plain file since it was listed, not opened, its digest not
    // had), told when the comparison comes to its row: once per file, and for
    // each row of a path that holds no plain file.
    std::function<void(const std::string &path)> failed;

    // A source row with matches: what its result row shows and the number of
    // entries (the included source counted).
    std::function<void(int sourceRow, const ResultRef &ref, int count)> found;
    // Whether the source file's own record opens its group (read per row).
    std::function<bool()> includeSource;
};

// Compares every source row with every target row on the keys of the
// combination and reports each source row that has matches, in source order,
// its matching targets in target order; the groups go to `out`. Two rows
// match when every key is byte-for-byte equal.
//
// The sampled-digest combinations also require equal lengths: two files of
// different lengths are never identical. The whole-file combinations read a
// file only when a file of another identity on the other side has its length
// (and its name, where the name is a key): a file whose only candidates are
// itself (the same file listed on both sides) matches itself once it can be
// opened, unread. Each file (by identity) is read once at most, and not at
// all where the facts show it in the state one of its rows was read in: that
// row's digests stand for it. A file that cannot be read (or a Cancel during
// its read) matches nothing.
void RunComparison(const RowTable &sources, const RowTable &targets, Combination c, const CompareHooks &hooks,
                   ResultGroups &out);

// The whole-file MD5 of the plain file at a path, read in blocks of
// kDigestBlock bytes: the 16 raw bytes; nothing when the path is not a plain
// file, cannot be opened or read, or once `stop` is true (looked at between
// blocks). Safe on any thread; each thread keeps one block buffer.
std::optional<std::string> WholeFileDigest(const std::string &path, const std::atomic<bool> &stop);

// The identity, length and state of the plain file at a path (no link
// followed); nothing when there is none. Safe on any thread.
std::optional<FileFacts> PlainFileFacts(const std::string &path);
// The same, and whether that file opens for reading (nothing is read).
std::optional<FileFacts> PlainFileFactsAndOpen(const std::string &path);

// The comparison bar's value at row `index` of a loop over `count` rows:
// index ÷ (count − 1) as a whole percentage, so that the last row shows 100
// (a single row too).
int RowProgress(int index, int count);

} // namespace vt::compare
