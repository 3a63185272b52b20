// The comparison over row data: size text, rows read from files, packed
// group records, the key combinations and the comparison loop.
#include "compare/engine.h"
#include "platform/fsfault.h"
#include "platform/listmodel.h"
#include "platform/md5.h"
#include "platform/pool.h"
#include "platform/thread.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace vt;
using namespace vt::compare;

namespace {

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Bytes(std::size_t n, std::uint32_t seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

} // namespace

TEST(CompareSizeText, ThresholdsAndRounding) {
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "1KB"},       {1023, "1KB"},      {1024, "1KB"},      {1535, "1KB"},
        {1537, "2KB"},    {102400, "100KB"},  {1023000, "999KB"}, {1023001, "1MB"},
        {1048576, "1MB"}, {1536000, "1.5MB"}, {10240000, "10MB"}, {5368709120ull, "5242.9MB"},
    };
    for (const auto &[n, text] : cases) EXPECT_EQ(SizeText(n), text) << n;
}

TEST(CompareSamples, HeadMiddleAndTailOverlapInShortFiles) {
    auto flat = [](std::uint64_t n) {
        std::vector<std::pair<std::uint64_t, std::size_t>> out;
        for (const Sample &s : SamplePlaces(n)) out.emplace_back(s.offset, s.size);
        return out;
    };
    using V = std::vector<std::pair<std::uint64_t, std::size_t>>;
    EXPECT_EQ(flat(1000), (V{{0, 256}, {500, 256}, {744, 256}}));
    EXPECT_EQ(flat(300), (V{{0, 256}, {150, 150}, {44, 256}}));
    EXPECT_EQ(flat(100), (V{{0, 100}, {50, 50}}));
    EXPECT_EQ(flat(101), (V{{0, 101}, {50, 51}})); // the odd half byte is dropped
    EXPECT_EQ(flat(0), (V{{0, 0}, {0, 0}}));
}

class CompareRowTest : public ::testing::Test {
protected:
    std::string Path(const std::string &name) const { return tmp.path().toStdString() + "/" + name; }
    std::optional<CompareRow> Read(const std::string &name) const {
        return ReadCompareRow(*FolderItem::FromPath(Path(name)));
    }
    QTemporaryDir tmp;
};

TEST_F(CompareRowTest, CellsOfEmptyShortAndLongFiles) {
    WriteFile(Path("empty"), "");
    std::string shortBytes;
    for (int i = 0; i < 100; ++i) shortBytes.push_back(static_cast<char>('a' + i % 26));
    shortBytes[3] = '\x0D';
    shortBytes[7] = '\x01';
    WriteFile(Path("short"), shortBytes);
    const std::string longBytes = Bytes(1000, 7);
    WriteFile(Path("long"), longBytes);

    const auto empty = Read("empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, "0");
    EXPECT_EQ(empty->name, "empty");
    EXPECT_EQ(empty->sizeText, "1KB");
    EXPECT_EQ(empty->path, Path("empty"));
    EXPECT_EQ(empty->data, "");
    EXPECT_EQ(empty->digest, MD5(""));
    EXPECT_EQ(empty->date.size(), 19u);
    EXPECT_EQ(empty->identity, IdentityText(*FolderItem::FromPath(Path("empty"))->Identity()));

    const auto shortRow = Read("short");
    ASSERT_TRUE(shortRow);
    EXPECT_EQ(shortRow->data.size(), 98u);
    EXPECT_EQ(shortRow->data, StripSeparators(shortBytes));
    // The digest is taken over the bytes as read, separators included.
    EXPECT_EQ(shortRow->digest, MD5(shortBytes + shortBytes.substr(50)));

    const auto longRow = Read("long");
    ASSERT_TRUE(longRow);
    EXPECT_EQ(longRow->size, "1000");
    EXPECT_EQ(longRow->data, StripSeparators(longBytes.substr(0, 256)));
    EXPECT_EQ(longRow->digest,
              MD5(longBytes.substr(0, 256) + longBytes.substr(500, 256) + longBytes.substr(744, 256)));
}

TEST_F(CompareRowTest, FilesDifferingOutsideTheSamplesShareTheirDigest) {
    std::string a = Bytes(5000, 3);
    std::string b = a;
    b[1000] ^= 0x55;
    WriteFile(Path("a"), a);
    WriteFile(Path("b"), b);
    EXPECT_EQ(Read("a")->digest, Read("b")->digest);
    b[2600] ^= 0x55; // inside the middle sample
    WriteFile(Path("b"), b);
    EXPECT_NE(Read("a")->digest, Read("b")->digest);
}

TEST_F(CompareRowTest, NothingForFoldersLinksAndUnreadableFiles) {
    std::filesystem::create_directory(Path("dir"));
    WriteFile(Path("file"), "x");
    std::filesystem::create_symlink(Path("file"), Path("link"));
    EXPECT_FALSE(Read("dir"));
    EXPECT_FALSE(Read("link"));
    EXPECT_FALSE(Read("missing"));
    {
        fsfault::Scoped denied(fsfault::Op::Open, EACCES);
        EXPECT_FALSE(Read("file"));
    }
    {
        fsfault::Scoped broken(fsfault::Op::Read, EIO);
        EXPECT_FALSE(Read("file"));
    }
    EXPECT_TRUE(Read("file"));
}

TEST(CompareRecords, PackedFieldsAndTheirWayBack) {
    CompareRow row{
        "5",  "a.txt", "1KB", "/d/a.txt", "hello", "2024-01-02 03:04:05", std::string("\x01\x0D\x02zz", 5),
        "1:2"};
    // Plain fields stand as they are; the digest loses 0x01 and 0x0D.
    EXPECT_EQ(PackRecord(row), std::string("5\x01"
                                           "a.txt\x01"
                                           "1KB\x01/d/a.txt\x01hello\x01"
                                           "2024-01-02 03:04:05\x01\x02zz\x01"
                                           "1:2\x0D"));

    // Names and paths with the structure bytes survive the trip.
    CompareRow odd = row;
    odd.name = std::string("Icon\x0D", 5);
    odd.path = std::string("/d/Icon\x0D\x01\x02\x02x", 11);
    const std::string group = PackRecord(odd) + PackRecord(row);
    EXPECT_EQ(std::count(group.begin(), group.end(), '\x0D'), 2);
    const CompareRow back = UnpackRecord(RecordOf(group, 1));
    EXPECT_EQ(back.name, odd.name);
    EXPECT_EQ(back.path, odd.path);
    EXPECT_EQ(back.identity, "1:2");
    EXPECT_EQ(UnpackRecord(RecordOf(group, 2)).path, "/d/a.txt");
    EXPECT_EQ(RecordOf(group, 3), "");
    EXPECT_EQ(RecordOf(group, 4), "");
}

TEST(CompareRecords, IdentityText) {
    EXPECT_EQ(IdentityText({2049, 131}), "2049:131");
    EXPECT_EQ(ParseIdentity("2049:131"), (ItemIdentity{2049, 131}));
    for (const char *bad : {"", ":", "1:", ":2", "1:2x", "a:1", "12"})
        EXPECT_FALSE(ParseIdentity(bad)) << bad;
}

// The state cell's text, written without allocating into a buffer of
// kStateTextMax bytes: the widest state fits it, and every state reads back
// as it was.
TEST(CompareRecords, StateTextFitsItsBufferAndReadsBack) {
    FileState widest;
    widest.id = {static_cast<dev_t>(~std::uint64_t(0)), static_cast<ino_t>(~std::uint64_t(0))};
    widest.length = ~std::uint64_t(0);
    widest.mtimeSec = widest.ctimeSec = widest.birthSec = std::numeric_limits<std::int64_t>::min();
    widest.mtimeNsec = widest.ctimeNsec = widest.birthNsec = 999999999;
    widest.hasBirth = true;
    FileState plain;
    plain.id = {2049, 131};
    plain.length = 12;
    plain.mtimeSec = 1700000000;
    plain.ctimeSec = 1700000001;
    plain.ctimeNsec = 250;
    for (const FileState &s : {widest, plain}) {
        char text[kStateTextMax];
        const std::size_t size = StateTextTo(s, text);
        EXPECT_LE(size, kStateTextMax);
        EXPECT_EQ(std::string(text, size), StateText(s));
        EXPECT_EQ(ParseState(StateText(s)), s);
    }
    EXPECT_EQ(StateText(plain), "2049:131:12:1700000000.0:1700000001.250");
}

TEST(CompareCombinations, EverySettingSelectsItsCombination) {
    using C = Combination;
    struct Case {
        bool name, size, content;
        C fast, exact;
    } cases[] = {
        {false, false, false, C::None, C::None}, {true, false, false, C::E, C::E},
        {false, true, false, C::H, C::H},        {true, true, false, C::D, C::D},
        {false, false, true, C::F, C::G},        {true, false, true, C::A, C::C},
        {false, true, true, C::B, C::G},         {true, true, true, C::A, C::C},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ChooseCombination(c.name, c.size, c.content, 0), c.fast) << c.name << c.size << c.content;
        EXPECT_EQ(ChooseCombination(c.name, c.size, c.content, 1), c.exact) << c.name << c.size << c.content;
    }
}

TEST(CompareProgress, LastRowShowsFullBar) {
    EXPECT_EQ(RowProgress(0, 1), 100);
    EXPECT_EQ(RowProgress(0, 4), 0);
    EXPECT_EQ(RowProgress(1, 4), 33);
    EXPECT_EQ(RowProgress(3, 4), 100);
}

namespace {

// While it lives, the pool runs one job at a time in the order handed over:
// the calls of the comparison's hooks come in the order the run asks for them.
struct OneThreadPool {
    explicit OneThreadPool(bool on = true) : on_(on) {
        if (on_) SetOneThreadPool(true);
    }
    ~OneThreadPool() {
        if (on_) SetOneThreadPool(false);
    }
    OneThreadPool(const OneThreadPool &) = delete;
    OneThreadPool &operator=(const OneThreadPool &) = delete;

private:
    bool on_;
};

// Rows held in vectors, compared through the engine with recording hooks.
// Every path is a file of its own, as long as its size cell says, unless
// `facts` says otherwise (a shared identity: one file listed twice).
struct Fixture {
    std::vector<CompareRow> sources, targets;
    std::map<std::string, std::string> fullDigests; // by path; missing: none
    std::map<std::string, FileFacts> facts;         // by path; missing: made up from the row
    std::set<std::string> gone, unreadable;
    std::optional<std::map<std::string, std::string>> samples; // by path, when probing; missing: ""
    bool includeSource = false;
    int stopAtPoll = -1;             // stop at this poll of stopRequested (counted from 0)
    std::function<bool()> stopWhen;  // in place of stopAtPoll
    bool manyThreads = false;        // the whole pool; else one thread, the calls in the run's order
    std::vector<std::string> failed; // told on the run's thread, in the order told
    // In place of the digests above.
    std::function<std::optional<std::string>(const std::string &, const std::atomic<bool> &)> digestHook;

    int polls = 0;
    std::vector<std::string> digestCalls, openCalls, sampleCalls;
    std::vector<int> progress;
    struct Found {
        int row;
        ResultRef ref;
        int count;
    };
    std::vector<Found> found;
    ResultGroups groups;

    static RowTable Table(const std::vector<CompareRow> &rows) {
        return {static_cast<int>(rows.size()), [&rows](int r, int c) -> const std::string & {
                    static const std::string none;
                    const CompareRow &x = rows[static_cast<std::size_t>(r)];
                    const std::string *cells[] = {&x.size, &x.name,   &x.sizeText, &x.path,  &x.data,
                                                  &x.date, &x.digest, &x.identity, &x.state, &x.whole};
                    return c >= 0 && c < kCellCount ? *cells[c] : none;
                }};
    }

    // What the hooks on the pool read and record: their own, since a job
    // may end after a cancelled run.
    struct OnThePool {
        std::map<std::string, std::string> fullDigests;
        std::map<std::string, FileFacts> facts;
        std::set<std::string> gone, unreadable;
        std::optional<std::map<std::string, std::string>> samples;
        std::vector<CompareRow> sources, targets;
        std::mutex m;
        std::vector<std::string> digestCalls, openCalls, sampleCalls;

        void Record(std::vector<std::string> &calls, const std::string &path) {
            const std::lock_guard lock(m);
            calls.push_back(path);
        }
        std::optional<FileFacts> FactsOf(const std::string &path) const {
            if (gone.count(path)) return std::nullopt;
            if (auto it = facts.find(path); it != facts.end()) return it->second;
            for (const auto *side : {&sources, &targets})
                for (const CompareRow &r : *side)
                    if (r.path == path) {
                        const auto ino = static_cast<ino_t>(std::hash<std::string>()(path) | 1);
                        return FileFacts{ItemIdentity{1, ino}, std::stoull(r.size)};
                    }
            return std::nullopt;
        }
    };

    void Run(Combination c) {
        const OneThreadPool oneThread(!manyThreads);
        auto pool = std::make_shared<OnThePool>();
        pool->fullDigests = fullDigests;
        pool->facts = facts;
        pool->gone = gone;
        pool->unreadable = unreadable;
        pool->samples = samples;
        pool->sources = sources;
        pool->targets = targets;
        CompareHooks h;
        h.stopRequested = [&] { return stopWhen ? stopWhen() : polls++ == stopAtPoll; };
        h.progress = [&](int v) { progress.push_back(v); };
        h.facts = [pool](const std::string &path) { return pool->FactsOf(path); };
        h.digest = digestHook;
        if (!h.digest)
            h.digest = [pool](const std::string &path,
                              const std::atomic<bool> &) -> std::optional<std::string> {
                pool->Record(pool->digestCalls, path);
                const auto it = pool->fullDigests.find(path);
                if (it == pool->fullDigests.end() || pool->gone.count(path)) return std::nullopt;
                return it->second;
            };
        h.readable = [pool](const std::string &path) {
            pool->Record(pool->openCalls, path);
            return !pool->unreadable.count(path);
        };
        if (samples)
            h.sampledDigest = [pool](const std::string &path) {
                pool->Record(pool->sampleCalls, path);
                const auto it = pool->samples->find(path);
                return it == pool->samples->end() ? std::string() : it->second;
            };
        h.failed = [&](const std::string &path) { failed.push_back(path); };
        h.found = [&](int row, const ResultRef &ref, int count) { found.push_back({row, ref, count}); };
        h.includeSource = [&] { return includeSource; };
        RunComparison(Table(sources), Table(targets), c, h, groups);
        const std::lock_guard lock(pool->m);
        digestCalls.insert(digestCalls.end(), pool->digestCalls.begin(), pool->digestCalls.end());
        openCalls.insert(openCalls.end(), pool->openCalls.begin(), pool->openCalls.end());
        sampleCalls.insert(sampleCalls.end(), pool->sampleCalls.begin(), pool->sampleCalls.end());
    }

    std::vector<std::string> GroupPaths(std::size_t i) const {
        std::vector<std::string> out;
        for (std::uint32_t m : Entries(groups, found[i].ref)) out.push_back(groups.members[m].path());
        EXPECT_EQ(static_cast<int>(out.size()), found[i].count);
        return out;
    }
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Runs `one` on a pool of one thread and `many` on the whole pool, and
// expects the same rows found, the same groups, the same progress and the
// same files read from both.
void RunOnOneThreadAndOnMany(Fixture &one, Fixture &many, Combination c) {
    many.manyThreads = true;
    one.Run(c);
    many.Run(c);
    ASSERT_EQ(many.found.size(), one.found.size()) << static_cast<int>(c);
    for (std::size_t i = 0; i < one.found.size(); ++i) {
        EXPECT_EQ(many.found[i].row, one.found[i].row);
        EXPECT_EQ(many.GroupPaths(i), one.GroupPaths(i));
    }
    EXPECT_EQ(many.progress, one.progress);
    EXPECT_EQ(many.failed, one.failed);
    EXPECT_EQ(Sorted(many.digestCalls), Sorted(one.digestCalls));
}

CompareRow Row(const std::string &path, const std::string &name, const std::string &size,
               const std::string &digest = "d") {
    return {size, name, "1KB", path, "data", "2024-01-01 00:00:00", digest, "1:1"};
}

} // namespace

TEST(CompareRun, GroupsListMatchingTargetsInTargetOrder) {
    Fixture f;
    f.sources = {Row("/s/a", "a", "1"), Row("/s/b", "b", "2"), Row("/s/A", "A", "3")};
    f.targets = {Row("/t/x", "a", "9"), Row("/t/b", "b", "2"), Row("/t/a", "a", "1"), Row("/t/B", "B", "2")};
    f.Run(Combination::E);
    // "A" matches nothing: letter case counts; a row without match gives no result.
    ASSERT_EQ(f.found.size(), 2u);
    EXPECT_EQ(f.found[0].row, 0);
    EXPECT_EQ(f.found[0].count, 2);
    EXPECT_EQ(f.GroupPaths(0), (std::vector<std::string>{"/t/x", "/t/a"}));
    EXPECT_EQ(f.found[1].row, 1);
    EXPECT_EQ(f.GroupPaths(1), (std::vector<std::string>{"/t/b"}));
    EXPECT_EQ(f.progress, (std::vector<int>{0, 50, 100}));
    EXPECT_TRUE(f.digestCalls.empty());

    // The source's own record opens the group and is counted.
    Fixture g = f;
    g.found.clear();
    g.groups = {};
    g.includeSource = true;
    g.Run(Combination::D); // name and size
    ASSERT_EQ(g.found.size(), 2u);
    EXPECT_EQ(g.found[0].count, 2);
    EXPECT_EQ(g.GroupPaths(0), (std::vector<std::string>{"/s/a", "/t/a"}));
    EXPECT_EQ(g.GroupPaths(1), (std::vector<std::string>{"/s/b", "/t/b"}));
}

TEST(CompareRun, SourcesWithOneKeyShareOneGroupHeldOnce) {
    // Every source named "README" shows the same three targets: one group,
    // each file held once, however many sources show it.
    Fixture f;
    f.includeSource = true;
    for (int i = 0; i < 50; ++i)
        f.sources.push_back(Row("/s/" + std::to_string(i) + "/README", "README", "1"));
    f.sources.push_back(Row("/s/other", "other", "1"));
    for (int j = 0; j < 3; ++j)
        f.targets.push_back(Row("/t/" + std::to_string(j) + "/README", "README", "1"));
    f.Run(Combination::E);
    ASSERT_EQ(f.found.size(), 50u);
    EXPECT_EQ(f.groups.groups.size(), 1u);
    EXPECT_EQ(f.groups.members.size(), 53u); // three targets and the fifty sources
    for (std::size_t i = 0; i < f.found.size(); ++i) {
        EXPECT_EQ(f.found[i].ref.group, 0u);
        EXPECT_EQ(f.GroupPaths(i).front(), f.sources[i].path);
        EXPECT_EQ(f.GroupPaths(i).back(), "/t/2/README");
    }
    EXPECT_EQ(RefText(f.found[7].ref), "0:" + std::to_string(f.found[7].ref.source) + ":1");
    EXPECT_EQ(ParseRef(RefText(f.found[7].ref)), f.found[7].ref);
    for (const char *bad : {"", "1:2", "1:2:2", "a:1:0", "1:2:0x", "1::0"})
        EXPECT_FALSE(ParseRef(bad)) << bad;
    EXPECT_TRUE(Entries(f.groups, ResultRef{1, 0, false}).empty());
}

TEST(CompareRun, KeysOfEachCombination) {
    // Target 0 shares name and sampled digest but not the length, 1 size and
    // digest, 2 name and size, 3 all three.
    Fixture base;
    base.sources = {Row("/s/f", "f", "10", "D1")};
    base.targets = {Row("/t/0", "f", "11", "D1"), Row("/t/1", "g", "10", "D1"), Row("/t/2", "f", "10", "D2"),
                    Row("/t/3", "f", "10", "D1")};
    const std::pair<Combination, std::vector<std::string>> cases[] = {
        {Combination::A, {"/t/3"}},         {Combination::B, {"/t/1", "/t/3"}},
        {Combination::D, {"/t/2", "/t/3"}}, {Combination::E, {"/t/0", "/t/2", "/t/3"}},
        {Combination::F, {"/t/1", "/t/3"}}, {Combination::H, {"/t/1", "/t/2", "/t/3"}},
    };
    for (const auto &[c, expected] : cases) {
        Fixture f = base;
        f.Run(c);
        ASSERT_EQ(f.found.size(), 1u) << static_cast<int>(c);
        EXPECT_EQ(f.GroupPaths(0), expected) << static_cast<int>(c);
    }
    Fixture none = base;
    none.Run(Combination::None);
    EXPECT_TRUE(none.found.empty());
    EXPECT_TRUE(none.progress.empty());
}

TEST(CompareRun, WholeFileDigestsAreReadOnceAndUnreadableFilesMatchNothing) {
    Fixture f;
    f.sources = {Row("/s/a", "a", "1"), Row("/s/b", "b", "1"), Row("/s/gone", "gone", "1")};
    f.targets = {Row("/t/a", "a", "1"), Row("/t/b", "a", "1"), Row("/t/gone2", "x", "1")};
    f.fullDigests = {{"/s/a", "F1"}, {"/s/b", "F1"}, {"/t/a", "F1"}, {"/t/b", "F2"}};
    f.Run(Combination::G);
    EXPECT_EQ(f.digestCalls,
              (std::vector<std::string>{"/t/a", "/t/b", "/t/gone2", "/s/a", "/s/b", "/s/gone"}));
    ASSERT_EQ(f.found.size(), 2u); // "/s/gone" and "/t/gone2" have no digest: no match
    EXPECT_EQ(f.GroupPaths(0), (std::vector<std::string>{"/t/a"}));
    EXPECT_EQ(f.GroupPaths(1), (std::vector<std::string>{"/t/a"}));
    // The pre-pass fills the bar once, the source loop again.
    EXPECT_EQ(f.progress, (std::vector<int>{0, 50, 100, 0, 50, 100}));

    Fixture c = f;
    c.found.clear();
    c.groups = {};
    c.digestCalls.clear();
    c.Run(Combination::C); // the name as well: only the files named "a" can match
    ASSERT_EQ(c.found.size(), 1u);
    EXPECT_EQ(c.GroupPaths(0), (std::vector<std::string>{"/t/a"}));
    EXPECT_EQ(c.digestCalls, (std::vector<std::string>{"/t/a", "/t/b", "/s/a"}));

    Fixture noSources = f;
    noSources.sources.clear();
    noSources.digestCalls.clear();
    noSources.Run(Combination::G);
    EXPECT_TRUE(noSources.digestCalls.empty());

    Fixture noTargets = f;
    noTargets.targets.clear();
    noTargets.digestCalls.clear();
    noTargets.found.clear();
    noTargets.includeSource = true;
    noTargets.Run(Combination::G);
    EXPECT_TRUE(noTargets.digestCalls.empty());
    EXPECT_TRUE(noTargets.found.empty());
}

// The whole-file modes read a file only when a file of another identity on
// the other side has its length; each file is read once however often it is
// listed; a file that can only match itself is opened, not read.
TEST(CompareRun, WholeFileModesReadOnlyWhatCanMatch) {
    // No length in common: nothing is read or opened, nothing matches.
    Fixture apart;
    for (int i = 0; i < 5; ++i) {
        apart.sources.push_back(Row("/s/" + std::to_string(i), "n", std::to_string(100 + i)));
        apart.targets.push_back(Row("/t/" + std::to_string(i), "n", std::to_string(200 + i)));
    }
    for (Combination c : {Combination::C, Combination::G}) {
        Fixture f = apart;
        f.Run(c);
        EXPECT_TRUE(f.digestCalls.empty());
        EXPECT_TRUE(f.openCalls.empty());
        EXPECT_TRUE(f.found.empty());
    }

    // One folder in both lists, and a hard link of one file in the targets:
    // the file with a real partner is read once; the others match themselves
    // unread; an unreadable one matches nothing.
    Fixture same;
    same.includeSource = true;
    same.sources = {Row("/d/x", "x", "7"), Row("/d/y", "y", "7"), Row("/d/z", "z", "9"),
                    Row("/d/u", "u", "5")};
    same.targets = same.sources;
    same.targets.push_back(Row("/h/x", "x", "7"));
    same.facts = {{"/d/x", {{1, 10}, 7}},
                  {"/h/x", {{1, 10}, 7}},
                  {"/d/y", {{1, 11}, 7}},
                  {"/d/z", {{1, 12}, 9}},
                  {"/d/u", {{1, 13}, 5}}};
    same.fullDigests = {{"/d/x", "X"}, {"/d/y", "Y"}};
    same.unreadable = {"/d/u"};
    same.Run(Combination::G);
    EXPECT_EQ(same.digestCalls, (std::vector<std::string>{"/d/x", "/d/y"}));
    EXPECT_EQ(same.openCalls, (std::vector<std::string>{"/d/z", "/d/u"}));
    ASSERT_EQ(same.found.size(), 3u);
    EXPECT_EQ(same.GroupPaths(0), (std::vector<std::string>{"/d/x", "/d/x", "/h/x"}));
    EXPECT_EQ(same.GroupPaths(1), (std::vector<std::string>{"/d/y", "/d/y"}));
    EXPECT_EQ(same.GroupPaths(2), (std::vector<std::string>{"/d/z", "/d/z"}));

    // Long files of one length are told apart by their samples first; a
    // file whose samples cannot be read is left to the whole-file read.
    Fixture probed;
    const std::string big = std::to_string(kProbeBytes + 1);
    probed.sources = {Row("/s/a", "a", big), Row("/s/b", "b", big), Row("/s/c", "c", big)};
    probed.targets = {Row("/t/a", "a", big), Row("/t/x", "x", big)};
    probed.samples =
        std::map<std::string, std::string>{{"/s/a", "SA"}, {"/t/a", "SA"}, {"/s/b", "SB"}, {"/t/x", "SX"}};
    probed.fullDigests = {{"/s/a", "A"}, {"/t/a", "A"}, {"/s/c", "C"}};
    probed.Run(Combination::G);
    EXPECT_EQ(probed.sampleCalls.size(), 5u);
    EXPECT_EQ(probed.digestCalls, (std::vector<std::string>{"/t/a", "/s/a", "/s/c"}));
    ASSERT_EQ(probed.found.size(), 1u);
    EXPECT_EQ(probed.GroupPaths(0), (std::vector<std::string>{"/t/a"}));

    // A file that has vanished is told and matches nothing.
    Fixture vanished = apart;
    vanished.targets[0].size = "100";
    vanished.gone = {"/s/0"};
    vanished.Run(Combination::G);
    EXPECT_EQ(vanished.failed, (std::vector<std::string>{"/s/0"}));
    EXPECT_TRUE(vanished.found.empty());
}

// A file still in the state its row was read in is not read again: the row's
// whole-file digest (short files) or sampled digest (long ones) stands for
// it. A file written to since its listing is read, and its new bytes count.
TEST(CompareRun, DigestsOfFilesUnchangedSinceListedAreTakenFromTheirRows) {
    // nsec: the fraction of the change time (none on a disk that keeps whole seconds).
    auto state = [](ino_t ino, std::uint64_t length, std::int64_t ctime, std::uint32_t nsec) {
        FileState s;
        s.id = {1, ino};
        s.length = length;
        s.ctimeSec = ctime;
        s.ctimeNsec = nsec;
        return s;
    };
    // listed: the state the row was read in; now: the file's state when compared.
    auto file = [&](Fixture &f, bool source, const std::string &path, ino_t ino, std::uint64_t length,
                    std::int64_t listed, std::int64_t now, const std::string &whole,
                    const std::string &sample, std::uint32_t nsec = 250) {
        CompareRow row = Row(path, path.substr(3), std::to_string(length), sample);
        row.state = StateText(state(ino, length, listed, nsec));
        row.whole = whole;
        (source ? f.sources : f.targets).push_back(row);
        f.facts[path] = FileFacts{{1, ino}, length, state(ino, length, now, nsec)};
    };

    for (bool many : {false, true}) {
        SCOPED_TRACE(many ? "on the whole pool" : "on one thread");
        Fixture f;
        f.manyThreads = many;
        file(f, true, "/s/a", 1, 10, 5, 5, "W", "d");
        file(f, false, "/t/b", 2, 10, 5, 5, "W", "d");
        file(f, false, "/t/c", 3, 10, 5, 6, "W", "d"); // written to since: its bytes differ now
        file(f, false, "/t/d", 4, 10, 5, 5, "", "d");  // listed without a whole-file digest
        file(f, false, "/t/e", 5, 10, 5, 5, "W", "d"); // cannot be opened now
        // Its disk keeps whole seconds: a write in the second of its read
        // would not show, so its bytes are read again (and differ now).
        file(f, false, "/t/g", 6, 10, 5, 5, "W", "d", 0);
        f.unreadable = {"/t/e"};
        f.fullDigests = {{"/t/c", "X"}, {"/t/d", "W"}, {"/t/g", "Y"}};
        f.Run(Combination::G);
        if (!many) {
            EXPECT_EQ(f.digestCalls, (std::vector<std::string>{"/t/c", "/t/d", "/t/g"}));
        }
        // The files taken from their rows must still open (in the run's
        // order where the pool has one thread).
        const std::vector<std::string> opened{"/t/b", "/t/e", "/s/a"};
        EXPECT_EQ(many ? Sorted(f.openCalls) : f.openCalls, many ? Sorted(opened) : opened);
        ASSERT_EQ(f.found.size(), 1u);
        EXPECT_EQ(f.GroupPaths(0), (std::vector<std::string>{"/t/b", "/t/d"}));
    }

    // A file that opened when its facts were looked up is not opened again.
    Fixture opened;
    file(opened, true, "/s/a", 1, 10, 5, 5, "W", "d");
    file(opened, false, "/t/b", 2, 10, 5, 5, "W", "d");
    file(opened, false, "/t/c", 3, 20, 5, 5, "", "d"); // can only match itself
    opened.sources.push_back(opened.targets.back());
    opened.facts["/s/a"].opens = true;
    opened.facts["/t/b"].opens = false;
    opened.facts["/t/c"].opens = true;
    opened.Run(Combination::G);
    EXPECT_EQ(opened.openCalls, (std::vector<std::string>{"/t/b"}));
    EXPECT_TRUE(opened.digestCalls.empty());
    ASSERT_EQ(opened.found.size(), 2u);
    EXPECT_EQ(opened.GroupPaths(0), (std::vector<std::string>{"/t/b"}));
    EXPECT_EQ(opened.GroupPaths(1), (std::vector<std::string>{"/t/c"}));

    // Long files: the samples of the unchanged rows are not read again.
    Fixture probed;
    const std::uint64_t big = kProbeBytes + 1;
    probed.samples = std::map<std::string, std::string>{{"/t/c", "SC"}};
    file(probed, true, "/s/a", 1, big, 5, 5, "", "SA");
    file(probed, false, "/t/b", 2, big, 5, 5, "", "SB");
    file(probed, false, "/t/c", 3, big, 5, 6, "", "SA");
    probed.Run(Combination::G);
    EXPECT_EQ(probed.sampleCalls, (std::vector<std::string>{"/t/c"}));
    EXPECT_TRUE(probed.digestCalls.empty()); // no two samples alike: nothing is read whole
    EXPECT_TRUE(probed.found.empty());
}

// One folder on both lists: a source row listed exactly as a target row
// shares its member; a second listing of it among the sources, or a row
// whose cells differ, keeps one of its own. What each result row shows is
// the same either way, in a small group and in a big one.
TEST(CompareRun, ASourceListedExactlyAsATargetSharesItsMember) {
    for (const int others : {0, 40}) {
        SCOPED_TRACE(others);
        Fixture f;
        f.includeSource = true;
        f.sources = {Row("/d/x", "x", "7"), Row("/d/y", "y", "7"), Row("/d/x", "x", "7")};
        f.targets = {Row("/d/x", "x", "7"), Row("/d/y", "y", "7")};
        for (int k = 0; k < others; ++k) f.targets.push_back(Row("/e/" + std::to_string(k), "e", "7"));
        f.sources[1].date = "2024-01-02 00:00:00"; // listed again after a change
        f.Run(Combination::H);
        ASSERT_EQ(f.found.size(), 3u);
        // The targets, then /d/y and the second /d/x.
        EXPECT_EQ(f.groups.members.size(), f.targets.size() + 2);
        EXPECT_EQ(f.found[0].ref.source, f.groups.groups[0][0]);
        EXPECT_NE(f.found[1].ref.source, f.groups.groups[0][1]);
        EXPECT_NE(f.found[2].ref.source, f.found[0].ref.source);
        std::vector<std::string> shown{"/d/x", "/d/x", "/d/y"};
        for (int k = 0; k < others; ++k) shown.push_back("/e/" + std::to_string(k));
        EXPECT_EQ(f.GroupPaths(0), shown);
        EXPECT_EQ(f.GroupPaths(2), shown);
        shown[0] = "/d/y";
        EXPECT_EQ(f.GroupPaths(1), shown);
        EXPECT_EQ(f.groups.members[f.found[1].ref.source].date(), "2024-01-02 00:00:00");
    }
}

// Members hold the input lists' own cell sets: rows of both lists holding
// one set (one folder listed on both sides) share one member, a row reading
// a cell written beside its set is kept as it reads, and every member reads
// the same after the lists are written to and emptied.
TEST(CompareRun, MembersReadAsTheirRowsDidAfterTheListsChange) {
    ListModel sources, targets;
    targets.appendRow(Row("/t/a", "a", "7").cells());
    targets.appendRow(Row("/t/b", "b", "7").cells());
    sources.appendRow(Row("/s/x", "x", "7").cells());
    sources.appendRowCopy(targets, 1); // one set on both sides
    sources.appendRowCopy(targets, 0);
    sources.setCell(2, kDate, "2025-05-05 00:00:00"); // beside the shared set
    auto table = [](const ListModel &list) {
        return RowTable{list.count(),
                        [&list](int r, int c) -> const std::string & { return list.cell(r, c); },
                        [&list](int r) { return list.rowCells(r); }};
    };
    CompareHooks h;
    h.stopRequested = [] { return false; };
    h.progress = [](int) {};
    h.includeSource = [] { return true; };
    std::vector<ResultRef> refs;
    h.found = [&](int, const ResultRef &ref, int) { refs.push_back(ref); };
    ResultGroups groups;
    RunComparison(table(sources), table(targets), Combination::H, h, groups);
    ASSERT_EQ(refs.size(), 3u);
    ASSERT_EQ(groups.groups.size(), 1u);
    EXPECT_EQ(groups.members.size(), 4u); // two targets, /s/x and the changed /t/a
    EXPECT_EQ(refs[1].source, groups.groups[0][1]);
    EXPECT_NE(refs[2].source, groups.groups[0][0]);

    for (int r = 0; r < 2; ++r) targets.setCell(r, kPath, "/written");
    sources.setCell(0, kName, "written");
    sources.clear();
    targets.clear();
    WaitForDisposedRows();
    auto member = [&](std::uint32_t m) {
        const GroupMember &g = groups.members[m];
        return std::vector<std::string>{g.path(), g.name(), g.size(), g.date(), g.identity()};
    };
    const std::string day = "2024-01-01 00:00:00";
    EXPECT_EQ(member(groups.groups[0][0]), (std::vector<std::string>{"/t/a", "a", "7", day, "1:1"}));
    EXPECT_EQ(member(groups.groups[0][1]), (std::vector<std::string>{"/t/b", "b", "7", day, "1:1"}));
    EXPECT_EQ(member(refs[0].source), (std::vector<std::string>{"/s/x", "x", "7", day, "1:1"}));
    EXPECT_EQ(member(refs[2].source),
              (std::vector<std::string>{"/t/a", "a", "7", "2025-05-05 00:00:00", "1:1"}));
}

TEST(CompareRun, CancelKeepsTheGroupsFoundSoFar) {
    Fixture f;
    for (const char *n : {"a", "b", "c"}) {
        f.sources.push_back(Row(std::string("/s/") + n, n, "1"));
        f.targets.push_back(Row(std::string("/t/") + n, n, "1"));
    }
    f.fullDigests = {{"/s/a", "1"}, {"/t/a", "1"}, {"/s/b", "2"}, {"/t/b", "2"}};
    f.stopAtPoll = 2; // before the third source row
    f.Run(Combination::E);
    EXPECT_EQ(f.found.size(), 2u);

    // Whole files: both lists are looked at, then the targets' digests are
    // taken; a stop once the first target is reached ends the run there.
    Fixture pre = f;
    pre.found.clear();
    pre.groups = {};
    pre.progress.clear();
    pre.stopAtPoll = -1;
    pre.stopWhen = [&pre] { return !pre.progress.empty(); };
    pre.Run(Combination::G);
    EXPECT_TRUE(pre.found.empty());
    EXPECT_EQ(pre.progress, std::vector<int>{0});
    EXPECT_TRUE(pre.failed.empty());
}

// The digests computed ahead on the whole pool give the groups of a pool of
// one thread; a file that cannot be read is told once, in the order of the
// rows (the targets' pre-pass first), and matches nothing.
TEST(CompareRun, PoolDigestsGiveTheSameGroupsAndTellFailuresInRowOrder) {
    Fixture f;
    f.sources = {Row("/s/a", "a", "1"), Row("/s/b", "b", "1"), Row("/s/gone", "gone", "1"),
                 Row("/s/c", "c", "2")};
    f.targets = {Row("/t/a", "a", "1"), Row("/t/b", "a", "1"), Row("/t/gone2", "x", "1"),
                 Row("/t/c", "c", "2")};
    f.fullDigests = {{"/s/a", "F1"}, {"/s/b", "F1"}, {"/t/a", "F1"},
                     {"/t/b", "F2"}, {"/s/c", "C"},  {"/t/c", "C"}};
    for (Combination c : {Combination::C, Combination::G}) {
        Fixture one = f, many = f;
        RunOnOneThreadAndOnMany(one, many, c);
    }
    Fixture g = f;
    g.manyThreads = true;
    g.Run(Combination::G);
    ASSERT_EQ(g.found.size(), 3u);
    EXPECT_EQ(g.failed, (std::vector<std::string>{"/t/gone2", "/s/gone"}));

    // A file gone since it was listed is told when its row is reached.
    Fixture vanished = f;
    vanished.manyThreads = true;
    vanished.gone = {"/s/b"};
    vanished.Run(Combination::G);
    EXPECT_EQ(vanished.failed, (std::vector<std::string>{"/t/gone2", "/s/b", "/s/gone"}));
}

// More listed paths than the pool looks at ahead at once, the targets in
// another order, some paths listed twice or on one side only, one file
// under two paths, one gone: the files looked at on the whole pool give the
// groups and the failures of a pool of one thread.
TEST(CompareRun, ManyPathsLookedAtOnThePoolGiveTheOneThreadGroups) {
    Fixture f;
    constexpr int kFiles = 3000;
    auto path = [](int i) { return "/d/" + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i) {
        // Forty lengths, and within a length seven contents.
        const std::string size = std::to_string(100 + i % 40);
        f.sources.push_back(Row(path(i), "n" + std::to_string(i % 3), size));
        f.fullDigests[path(i)] = size + "/" + std::to_string(i % 7);
        f.facts[path(i)] = FileFacts{{1, static_cast<ino_t>(i + 1)}, std::stoull(size)};
    }
    for (int i = kFiles - 1; i >= 0; --i) f.targets.push_back(f.sources[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 5; ++i) {
        const std::string only = "/t/" + std::to_string(i);
        f.targets.push_back(Row(only, "n0", "100"));
        f.fullDigests[only] = "100/0";
        f.facts[only] = FileFacts{{1, static_cast<ino_t>(kFiles + 1 + i)}, 100};
    }
    f.sources.push_back(f.sources[5]);    // listed twice
    f.facts[path(41)] = f.facts[path(1)]; // one file under two paths
    f.fullDigests[path(41)] = f.fullDigests[path(1)];
    f.gone = {path(17)};
    for (Combination c : {Combination::C, Combination::G}) {
        Fixture one = f, many = f;
        RunOnOneThreadAndOnMany(one, many, c);
        // The file under two paths is read once; the gone file is told for
        // each of its rows.
        EXPECT_EQ(std::count(one.digestCalls.begin(), one.digestCalls.end(), path(1)) +
                      std::count(one.digestCalls.begin(), one.digestCalls.end(), path(41)),
                  1);
        EXPECT_EQ(many.failed, (std::vector<std::string>{path(17), path(17)}));
    }
    Fixture g = f;
    g.manyThreads = true;
    g.Run(Combination::G);
    // Every source but the gone one matches: its own listing among the targets at least.
    EXPECT_EQ(g.found.size(), f.sources.size() - 1);
    ASSERT_GT(g.found.size(), 5u);
    const std::vector<std::string> five = g.GroupPaths(5);
    EXPECT_EQ(std::count(five.begin(), five.end(), path(5)), 1);
    EXPECT_EQ(five.size(), static_cast<std::size_t>(std::count_if(
                               f.sources.begin(), f.sources.begin() + kFiles, [&](const CompareRow &r) {
                                   return f.fullDigests[r.path] == f.fullDigests[path(5)];
                               })));
}

// Cancel while the pool hashes: the run stops waiting at once, tells nothing,
// and the digests under way see the stop and end.
TEST(CompareRun, CancelStopsTheRunWhileFilesAreHashed) {
    struct Seen {
        std::atomic<int> started{0}, stopped{0};
        std::atomic<int> waitedFor{0}; // digests the run did not return without
        std::atomic<bool> runReturned{false};
    };
    auto seen = std::make_shared<Seen>();
    Fixture f;
    f.manyThreads = true;
    for (int i = 0; i < 40; ++i) {
        f.sources.push_back(Row("/s/" + std::to_string(i), "n", "5"));
        f.targets.push_back(Row("/t/" + std::to_string(i), "n", "5"));
    }
    // Each file's digest goes on until the run has returned: a run that
    // waited for one would wait for the ceiling. Then it looks at the stop.
    f.digestHook = [seen](const std::string &, const std::atomic<bool> &stop) -> std::optional<std::string> {
        ++seen->started;
        if (!vt::testing::WaitFor([&] { return seen->runReturned.load(); })) ++seen->waitedFor;
        if (stop) {
            ++seen->stopped;
            return std::nullopt;
        }
        return "late";
    };
    // Cancel is pressed once a digest has started: the run sees it at its
    // next look, while it waits for the first target's digest.
    f.stopWhen = [seen] { return seen->started.load() > 0; };
    f.Run(Combination::G);
    seen->runReturned = true;
    EXPECT_TRUE(f.found.empty());
    EXPECT_TRUE(f.failed.empty());
    EXPECT_TRUE(f.digestCalls.empty());
    EXPECT_GE(seen->started.load(), 1);
    EXPECT_TRUE(vt::testing::WaitFor([&] { return seen->stopped.load() >= seen->started.load(); }));
    EXPECT_EQ(seen->stopped.load(), seen->started.load());
    EXPECT_EQ(seen->waitedFor.load(), 0);
    // Nothing further was started after the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen->started.load(), seen->stopped.load());
    EXPECT_LE(seen->started.load(), static_cast<int>(PoolThreads()));
}

// While the pool hashes, the run on its worker keeps giving the event loop
// its turns: with every digest held up on the pool, a timer on the event
// loop keeps firing, and once the digests come the run ends as it should.
// (Counted in turns, not timed, so a busy machine changes nothing.)
TEST(CompareRun, TheEventLoopKeepsItsTurnsWhileThePoolHashes) {
    Fixture f;
    f.manyThreads = true;
    const int files = 4 * static_cast<int>(PoolThreads());
    for (int i = 0; i < files; ++i) {
        f.sources.push_back(Row("/s/" + std::to_string(i), "n", "5"));
        f.targets.push_back(Row("/t/" + std::to_string(i), "n", "5"));
    }
    const auto release = std::make_shared<std::atomic<bool>>(false);
    const auto hashing = std::make_shared<std::atomic<int>>(0);
    f.digestHook = [release, hashing](const std::string &path,
                                      const std::atomic<bool> &) -> std::optional<std::string> {
        ++*hashing;
        // Held until the test has seen the event loop turn (60 s at most).
        for (int i = 0; i < 60000 && !release->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return path.substr(3); // "/s/1" and "/t/1" share a digest
    };
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    Thread worker;
    worker.setRunHandler([&](Thread &) { f.Run(Combination::G); });
    tick.start();
    worker.Run();
    // The pool has taken digests, none of them over, and the loop turns on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((hashing->load() == 0 || ticks < 200) && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GT(hashing->load(), 0);
    EXPECT_GE(ticks, 200);
    EXPECT_FALSE(Scheduler::idle());
    release->store(true);
    ASSERT_TRUE(Scheduler::waitIdle(std::chrono::milliseconds(60000)));
    tick.stop();
    ASSERT_EQ(f.found.size(), static_cast<std::size_t>(files));
    EXPECT_EQ(f.GroupPaths(3), std::vector<std::string>{"/t/3"});
}

class CompareWholeFileTest : public CompareRowTest {};

TEST_F(CompareWholeFileTest, DigestOfPlainFilesOnly) {
    const std::string big = Bytes(2 * kDigestBlock + 123, 9); // three blocks, the last short
    WriteFile(Path("big"), big);
    WriteFile(Path("block"), big.substr(0, kDigestBlock)); // exactly one block
    WriteFile(Path("empty"), "");
    std::atomic<bool> go{false}, stop{true};
    EXPECT_EQ(WholeFileDigest(Path("big"), go), MD5(big));
    EXPECT_EQ(WholeFileDigest(Path("block"), go), MD5(big.substr(0, kDigestBlock)));
    EXPECT_EQ(WholeFileDigest(Path("empty"), go), MD5(""));
    EXPECT_FALSE(WholeFileDigest(Path("big"), stop));

    std::filesystem::create_directory(Path("dir"));
    std::filesystem::create_symlink(Path("big"), Path("link"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const char *name : {"dir", "link", "fifo", "missing"})
        EXPECT_FALSE(WholeFileDigest(Path(name), go)) << name;
    {
        fsfault::Scoped broken(fsfault::Op::Read, EIO, 1); // the second block
        EXPECT_FALSE(WholeFileDigest(Path("big"), go));
    }
    {
        fsfault::Scoped denied(fsfault::Op::Open, EACCES);
        EXPECT_FALSE(WholeFileDigest(Path("big"), go));
    }
}

// Many files of one length that differ only past their samples are all read
// whole, on several of the pool's threads at once, and give the groups of a
// pool of one thread; an unreadable one is told once and matches nothing.
TEST_F(CompareWholeFileTest, ManyFilesOfOneLengthDifferingLateAreHashedAtOnce) {
    std::filesystem::create_directory(Path("s"));
    std::filesystem::create_directory(Path("t"));
    constexpr int kFiles = 48;
    // 20,000 bytes: samples at 0, 10,000 and 19,744; the byte at 15,000 is in none.
    // Every eighth pair spans two blocks and differs in the second, outside the samples.
    std::vector<CompareRow> sources, targets;
    for (int i = 0; i < kFiles; ++i) {
        const bool twoBlocks = i % 8 == 7;
        std::string bytes = Bytes(twoBlocks ? kDigestBlock + 5000 : 20000, 11);
        const std::size_t late = twoBlocks ? kDigestBlock + 100 : 15000;
        bytes[late] = static_cast<char>(i);
        WriteFile(Path("s/" + std::to_string(i)), bytes);
        if (i % 4 != 0) bytes[late] = static_cast<char>(i + 100); // other bytes, same samples
        WriteFile(Path("t/" + std::to_string(i)), bytes);
    }
    for (int i = 0; i < kFiles; ++i) {
        sources.push_back(*Read("s/" + std::to_string(i)));
        targets.push_back(*Read("t/" + std::to_string(i)));
    }
    ASSERT_EQ(sources[1].digest, targets[1].digest);

    struct Threads {
        std::mutex m;
        std::set<std::thread::id> ids;
        int running = 0, most = 0;
    };
    auto threads = std::make_shared<Threads>();
    std::string unreadable; // a path the pool cannot read
    auto run = [&](bool many, std::vector<std::string> *failed) {
        const OneThreadPool oneThread(!many);
        CompareHooks h;
        h.stopRequested = [] { return false; };
        h.progress = [](int) {};
        h.includeSource = [] { return false; };
        h.facts = PlainFileFacts;
        h.digest = WholeFileDigest;
        h.readable = [](const std::string &path) {
            return FolderItem::FromPath(path)->OpenAsBinaryFile(false) != nullptr;
        };
        h.sampledDigest = [](const std::string &path) {
            return SampledDigestNow(*FolderItem::FromPath(path)).value_or("");
        };
        std::vector<std::string> none;
        h.failed = [failed = failed ? failed : &none](const std::string &path) { failed->push_back(path); };
        if (many) {
            h.digest = [threads, unreadable](const std::string &path,
                                             const std::atomic<bool> &stop) -> std::optional<std::string> {
                if (path == unreadable) return std::nullopt;
                {
                    const std::lock_guard lock(threads->m);
                    threads->ids.insert(std::this_thread::get_id());
                    threads->most = std::max(threads->most, ++threads->running);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::optional<std::string> d = WholeFileDigest(path, stop);
                const std::lock_guard lock(threads->m);
                --threads->running;
                return d;
            };
        }
        std::vector<std::pair<int, std::vector<std::string>>> found;
        ResultGroups groups;
        h.found = [&](int row, const ResultRef &ref, int) {
            std::vector<std::string> paths;
            for (std::uint32_t m : Entries(groups, ref)) paths.push_back(groups.members[m].path());
            found.emplace_back(row, paths);
        };
        RunComparison(Fixture::Table(sources), Fixture::Table(targets), Combination::G, h, groups);
        return found;
    };

    std::vector<std::string> failed;
    const auto one = run(false, nullptr);
    const auto pooled = run(true, &failed);
    EXPECT_EQ(pooled, one);
    ASSERT_EQ(pooled.size(), static_cast<std::size_t>(kFiles / 4));
    for (std::size_t k = 0; k < pooled.size(); ++k) {
        EXPECT_EQ(pooled[k].first, static_cast<int>(4 * k));
        EXPECT_EQ(pooled[k].second, std::vector<std::string>{Path("t/" + std::to_string(4 * k))});
    }
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(threads->ids.count(std::this_thread::get_id()));
    if (PoolThreads() > 1) {
        EXPECT_GT(threads->ids.size(), 1u);
        EXPECT_GT(threads->most, 1);
    }

    // A file that cannot be read: told once, the others unchanged.
    unreadable = Path("s/8");
    const auto without = run(true, &failed);
    EXPECT_EQ(failed, std::vector<std::string>{Path("s/8")});
    ASSERT_EQ(without.size(), pooled.size() - 1);
    EXPECT_EQ(without[2].first, 12);
}

// The rows of many files read on the pool come back in the order the files
// were given, each as ReadCompareRow gives it; files without a row keep
// their place. A fault armed for one file falls on that file's row alone,
// in whatever order the pool reads the files.
TEST_F(CompareRowTest, RowReaderHandsBackRowsInOrder) {
    std::filesystem::create_directory(Path("d"));
    std::filesystem::create_directory(Path("d/sub"));
    std::vector<FolderItemPtr> items;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d/" + std::to_string(i);
        if (i == 7) {
            items.push_back(FolderItem::FromPath(Path("d/sub"))); // a folder: no row
        } else if (i == 8) {
            items.push_back(nullptr);
        } else if (i == 9) {
            items.push_back(FolderItem::FromPath(Path("d/missing")));
        } else {
            WriteFile(Path(name),
                      Bytes(static_cast<std::size_t>(i * 97 % 40000), static_cast<std::uint32_t>(i)));
            items.push_back(FolderItem::FromPath(Path(name)));
        }
    }
    auto readAll = [&] {
        std::vector<std::optional<CompareRow>> rows;
        RowReader reader([&rows](std::optional<CompareRow> row) { rows.push_back(std::move(row)); });
        for (const FolderItemPtr &item : items) reader.Add(item);
        reader.Finish();
        return rows;
    };
    const auto rows = readAll();
    ASSERT_EQ(rows.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto one = items[i] ? ReadCompareRow(*items[i]) : std::nullopt;
        ASSERT_EQ(rows[i].has_value(), one.has_value()) << i;
        if (one) {
            EXPECT_EQ(rows[i]->cells(), one->cells()) << i;
        }
    }
    EXPECT_FALSE(rows[7] || rows[8] || rows[9]);

    {
        fsfault::Scoped denied(fsfault::Op::Open, EACCES, 0, 1, Path("d/123"));
        const auto faulted = readAll();
        ASSERT_EQ(faulted.size(), items.size());
        EXPECT_EQ(fsfault::Fired(fsfault::Op::Open), 1);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(faulted[i].has_value(), i != 123 && rows[i].has_value()) << i;
    }

    // A stop while rows are waited for gives up the files not yet read (how
    // many are read by then is the pool's affair): the rows handed over are
    // those of the first files, in order.
    {
        std::vector<std::optional<CompareRow>> some;
        RowReader reader([&some](std::optional<CompareRow> row) { some.push_back(std::move(row)); },
                         [] { return true; });
        for (const FolderItemPtr &item : items) reader.Add(item);
        reader.Finish();
        ASSERT_LE(some.size(), items.size());
        for (std::size_t i = 0; i < some.size(); ++i) {
            ASSERT_EQ(some[i].has_value(), rows[i].has_value()) << i;
            if (some[i]) {
                EXPECT_EQ(some[i]->path, rows[i]->path);
            }
        }
    }
    // The reads under way when the reader gave up end on their own: they
    // end before another test arms a fault they could use up.
    for (int waited = 0; PoolJobsRunning() > 0 && waited < 60000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(PoolJobsRunning(), 0u);
}

namespace {

// The threads the file layer's calls came from while a call hook is set.
std::mutex g_callThreadsMutex;
std::set<std::thread::id> g_callThreads;
void RecordCallThread(fsfault::Op op, std::string_view) {
    if (op != fsfault::Op::Open && op != fsfault::Op::Read && op != fsfault::Op::Stat) return;
    const std::lock_guard lock(g_callThreadsMutex);
    g_callThreads.insert(std::this_thread::get_id());
}

} // namespace

// A fault or call hook armed for a test leaves the work where users have it:
// the rows, the file facts and the whole-file digests are read on the pool's
// threads, and a fault armed for one file falls on that file alone.
TEST_F(CompareWholeFileTest, AnArmedFaultLeavesTheReadsOnThePool) {
    std::filesystem::create_directory(Path("s"));
    std::filesystem::create_directory(Path("t"));
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes = Bytes(20000, 5);
        bytes[15000] = static_cast<char>(i); // outside the samples: read whole
        WriteFile(Path("s/" + std::to_string(i)), bytes);
        WriteFile(Path("t/" + std::to_string(i)), bytes);
    }
    auto callThreadsOf = [](const std::function<void()> &work) {
        {
            const std::lock_guard lock(g_callThreadsMutex);
            g_callThreads.clear();
        }
        fsfault::SetCallHook(&RecordCallThread);
        work();
        fsfault::SetCallHook(nullptr);
        const std::lock_guard lock(g_callThreadsMutex);
        std::set<std::thread::id> threads = g_callThreads;
        threads.erase(std::this_thread::get_id());
        return threads.size();
    };

    std::vector<CompareRow> sources, targets;
    const std::size_t rowThreads = callThreadsOf([&] {
        for (auto [side, rows] : {std::pair{"s/", &sources}, std::pair{"t/", &targets}}) {
            RowReader reader([rows](std::optional<CompareRow> row) { rows->push_back(*row); });
            for (int i = 0; i < kFiles; ++i) reader.Add(FolderItem::FromPath(Path(side + std::to_string(i))));
            reader.Finish();
        }
    });
    EXPECT_GE(rowThreads, 1u);
    ASSERT_EQ(sources.size(), static_cast<std::size_t>(kFiles));

    std::vector<std::string> failed;
    std::vector<int> matched;
    const std::size_t digestThreads = callThreadsOf([&] {
        fsfault::Scoped broken(fsfault::Op::Open, EIO, 0, -1, Path("t/17"));
        CompareHooks h;
        h.stopRequested = [] { return false; };
        h.progress = [](int) {};
        h.includeSource = [] { return false; };
        h.facts = PlainFileFacts;
        h.digest = WholeFileDigest;
        h.readable = [](const std::string &) { return true; };
        h.failed = [&failed](const std::string &path) { failed.push_back(path); };
        h.found = [&matched](int row, const ResultRef &, int) { matched.push_back(row); };
        ResultGroups groups;
        RunComparison(Fixture::Table(sources), Fixture::Table(targets), Combination::G, h, groups);
    });
    EXPECT_GE(digestThreads, 1u);
    EXPECT_EQ(failed, std::vector<std::string>{Path("t/17")});
    ASSERT_EQ(matched.size(), static_cast<std::size_t>(kFiles - 1));
    for (int i = 0, k = 0; i < kFiles; ++i) {
        if (i != 17) {
            EXPECT_EQ(matched[static_cast<std::size_t>(k++)], i);
        }
    }
}
