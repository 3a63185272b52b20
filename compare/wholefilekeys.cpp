#include "compare/wholefilekeys.h"

#include "compare/filestate.h"
#include "compare/tuning.h"

#include "platform/flatindex.h"
#include "platform/pool.h"
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace vt::compare {

namespace {

constexpr std::uint32_t kNone = NumberIndex::kNone;

// The whole-file digests of one comparison, in the order it needs them.
using DigestBatch = MapBatch<std::string, std::string>;
// Whether files can be opened, and the digests of their samples.
using ReadableBatch = MapBatch<std::string, char>;
using SampleBatch = MapBatch<std::string, std::string>;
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
          ends_(std::move(ends)), fn_(std::move(fn)) {
        disks = FolderDisks().Of(ends_.size(), [this](std::size_t k) {
            const std::size_t from = k == 0 ? 0 : ends_[k - 1];
            return std::string_view(paths_).substr(from, ends_[k] - from);
        });
    }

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

// The disk of each path, for the pool's bound on a dead disk's threads.
std::vector<DiskKey> DisksOf(const std::vector<std::string> &paths) {
    return FolderDisks().Of(paths.size(), [&](std::size_t k) { return std::string_view(paths[k]); });
}

} // namespace

struct WholeFileKeys::Impl {
    enum class Status : std::uint8_t { None, Self, Digest };
    static constexpr std::uint32_t kNoFile = kNone; // a path that holds no plain file
    // A file's samples as its candidate key holds them: none taken; for a
    // file whose samples could not be read, unreadable and the file's number,
    // unlike any other's; otherwise the samples' number.
    struct SampleKey {
        enum class Kind : std::uint8_t { None, Unreadable, Samples };
        Kind kind = Kind::None;
        std::uint32_t number = 0;
        friend bool operator==(const SampleKey &, const SampleKey &) = default;
        std::uint64_t Hash() const { return static_cast<std::uint64_t>(kind) << 32 | number; }
    };

    // One identity among the listed files.
    struct File {
        ItemIdentity id;
        std::uint64_t length = 0;
        Status status = Status::None;
        bool opened = false;    // opened when its facts were looked up
        bool keyed = false;     // `key` is its content
        std::uint8_t sides = 0; // bit s: listed on side s
        ContentId key;
        SampleKey probe;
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
        SampleKey probe;
        std::uint32_t nameRow = kNone;
    };

public:
    Impl(const RowTable &sources, const RowTable &targets, bool byName, const CompareHooks &hooks)
        : sides_{&sources, &targets}, byName_(byName), hooks_(hooks) {}
    ~Impl() { StopDigests(); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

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
        batch_->disks = DisksOf(batch_->inputs);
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
        readable_->disks = DisksOf(readable_->inputs);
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
            samples->disks = DisksOf(samples->inputs);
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
                if (f.probe.kind == SampleKey::Kind::None) {
                    std::string_view sample;
                    if (f.sample) {
                        sample = *f.sample;
                    } else if (samples && f.sampleJob >= 0) {
                        const auto k = static_cast<std::size_t>(f.sampleJob);
                        if (!AwaitPoolJob(*samples, k, hooks_.stopRequested)) return false;
                        sample = probes.Own(std::move(samples->outputs[k]));
                    }
                    // Unreadable: it stays to be read whole, which reports it.
                    f.probe = sample.empty() ? SampleKey{SampleKey::Kind::Unreadable, u}
                                             : SampleKey{SampleKey::Kind::Samples, probes.NumberOf(sample)};
                }
                probed = true;
                YieldNow();
            }
        }
        if (probed) {
            Classify();
            for (File &f : files_)
                if (f.probe.kind == SampleKey::Kind::Unreadable) f.status = Status::Digest;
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
    // only match itself; none when it cannot match.
    ContentId Key(int side, int row) {
        const RowTable &t = *sides_[side];
        const std::uint32_t u = FileOfRow(side, static_cast<std::size_t>(row));
        if (u == kNoFile) {
            // Gone or not a plain file since it was listed.
            Failed(t.cell(row, kPath));
            return {};
        }
        File &f = files_[u];
        if (f.status == Status::None) return {}; // no file of its length on the other side
        if (f.keyed) return f.key;
        ContentId key;
        if (f.status == Status::Digest && f.whole) {
            // Its row's digest stands for its bytes; it must still open.
            if (ReadableNow(f, t, row)) key = {ContentId::Kind::Digest, digests_.NumberOf(*f.whole)};
        } else if (f.status == Status::Digest) {
            if (std::optional<std::string> digest = Await(f.digestJob))
                key = {ContentId::Kind::Digest, digests_.NumberOf(digests_.Own(std::move(*digest)))};
        } else if (ReadableNow(f, t, row)) {
            key = {ContentId::Kind::File, u};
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
                if (!AwaitPoolJob(chunk, k, hooks_.stopRequested, chunk.size() - 1)) return false;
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
        const std::uint64_t hash = MixHash(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                           static_cast<std::uint64_t>(id.dev));
        const auto [u, added] =
            fileOf_.Insert(hash, next, [&](std::uint32_t k) { return files_[k].id == id; });
        if (added) {
            File &f = files_.emplace_back();
            f.id = id;
            f.length = look.length;
        }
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
        // Per candidate key, on each side the one file that holds it, or many.
        struct Holder {
            std::uint32_t file = kNone;
            bool many = false;
        };
        struct Holders {
            Candidate key;
            Holder side[2];
        };
        std::vector<Holders> holders;
        holders.reserve(files_.size());
        candidates_.Reset(files_.size());
        auto same = [&](const Candidate &a, const Candidate &b) {
            return a.length == b.length && a.probe == b.probe &&
                   (a.nameRow == b.nameRow || RowCell(a.nameRow, kName) == RowCell(b.nameRow, kName));
        };
        auto hash = [&](const Candidate &key) {
            return MixHash(key.length * 0x9E3779B97F4A7C15ull ^ key.probe.Hash() ^
                           (key.nameRow == kNone ? 0 : HashText(RowCell(key.nameRow, kName))));
        };
        auto hold = [&](int side, std::uint32_t u, const Candidate &key) {
            const auto next = static_cast<std::uint32_t>(holders.size());
            const auto [n, added] = candidates_.Insert(
                hash(key), next, [&](std::uint32_t k) { return same(holders[k].key, key); });
            if (added) holders.push_back(Holders{key, {}});
            Holder &h = holders[n].side[side];
            if (h.file == kNone)
                h.file = u;
            else if (h.file != u)
                h.many = true;
        };
        auto judge = [&](int side, std::uint32_t u, const Candidate &key) {
            const std::uint32_t n =
                candidates_.Find(hash(key), [&](std::uint32_t k) { return same(holders[k].key, key); });
            if (n == kNone) return;
            const Holder &h = holders[n].side[1 - side];
            if (h.file == kNone) return;
            Status &s = files_[u].status;
            if (h.many || h.file != u)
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

WholeFileKeys::WholeFileKeys(const RowTable &sources, const RowTable &targets, bool byName,
                             const CompareHooks &hooks)
    : impl_(std::make_unique<Impl>(sources, targets, byName, hooks)) {}
WholeFileKeys::~WholeFileKeys() = default;
bool WholeFileKeys::Survey() { return impl_->Survey(); }
void WholeFileKeys::StartDigests() { impl_->StartDigests(); }
ContentId WholeFileKeys::Key(int side, int row) { return impl_->Key(side, row); }
std::size_t WholeFileKeys::FileCount() const { return impl_->FileCount(); }
std::uint32_t WholeFileKeys::PathOf(int side, int row) const { return impl_->PathOf(side, row); }
std::size_t WholeFileKeys::PathCount() const { return impl_->PathCount(); }
void WholeFileKeys::Release() { impl_->Release(); }

} // namespace vt::compare
