// Cancel at a random moment of a copy, move or delete (of files and of
// folder trees, by a run and by the comparison's result page) on disks that
// answer slowly or hang and answer again. Once the disk has answered, the
// closing report tells the truth: its counts agree with the disk, every row
// said done is done, every row said not done is untouched or in the partial
// state its reason names, and a row whose call was given up says what that
// call may still do. A slow disk that answers is never called hung.
#include "actions/rundriver.h"
#include "compare/engine.h"
#include "compare/resultactions.h"
#include "filelist/listeditem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/thread.h"

#include "support/hangdisk.h"
#include "support/scratch.h"
#include "support/waitfor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vt;
using namespace vt::rundriver;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The run's rows over `cells`, every row selected.
RunRows RowsOf(const std::vector<std::array<std::string, kFileListRowCells>> &cells) {
    RunRows rows;
    rows.count = static_cast<int>(cells.size());
    rows.cell = [&cells](int r, FileListCell c) -> const std::string & {
        return cells[static_cast<std::size_t>(r)][c];
    };
    rows.selected = [](int) { return true; };
    return rows;
}

// Bytes of one file: a few of the disk's calls to read or write.
std::string BytesOf(const std::string &name) {
    std::string bytes(200 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(name[i % name.size()] + i / 4096);
    return bytes;
}

// Whether `path` holds the whole of the item made as `name` (a file, or a
// folder of the files kTreeFiles).
constexpr int kTreeFiles = 3;
bool Whole(const std::string &path, const std::string &name, bool tree) {
    if (!tree) return fs::is_regular_file(path) && ReadAll(path) == BytesOf(name);
    if (!fs::is_directory(path)) return false;
    for (int k = 0; k < kTreeFiles; ++k)
        if (ReadAll(path + "/t" + std::to_string(k)) != BytesOf(name + std::to_string(k))) return false;
    return std::distance(fs::directory_iterator(path), fs::directory_iterator()) == kTreeFiles;
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

enum class Act { Copy, Move, Delete, PageDelete, PageMove, Rename };
struct Action {
    const char *name;
    Act act;
    bool tree; // rows of folder trees
};
struct Disk {
    const char *name;
    const char *words;   // the disk's words while the job runs
    bool hangs;          // then every call hangs, until the disk is let go
    milliseconds latest; // the latest random moment of the Cancel
};

// Where a row's item stands after the job, the disk having answered.
struct Outcome {
    bool source = false;     // whole at its place
    bool sourceSeen = false; // something of it still at its place
    bool dest = false;       // whole at the destination
    bool destSeen = false;   // something at the destination under its name
};

class CancelOnDisksTest : public ::testing::Test {
protected:
    void SetUp() override { SetLabelLanguageForTesting("en"); }
    void TearDown() override { SetLabelLanguageForTesting(""); }
};

// How the window fared while a job ran: its longest time without a turn
// of the event loop, and how long the job took to end after its Cancel.
struct Liveness {
    milliseconds longestStall{0}, cancelToEnd{0};
};

// How long a disk that hangs stays silent at most: it answers again after
// that, so that a job that waits for it on the window's thread ends (and
// is seen to have stalled the window) rather than hanging the test.
constexpr milliseconds kSilence{10000};

// Lets the disk answer again once it has been silent for kSilence, unless
// the job ended first.
class SilenceEnds {
public:
    SilenceEnds(vt::testing::HangDisk &disk, std::string words)
        : thread_([this, &disk, words = std::move(words)] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, kSilence, [this] { return over_; })) disk.Set(words);
          }) {}
    ~SilenceEnds() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool over_ = false;
    std::thread thread_;
};

// Runs `job` on a worker; Cancel (`stop`) at `stopAt`, and on a disk that
// hangs, every call hangs from a little before it (for kSilence at most).
Liveness RunAndCancel(const std::function<void()> &job, bool &stop, vt::testing::HangDisk &disk,
                      const Disk &d, milliseconds stopAt) {
    Liveness live;
    Thread worker;
    worker.setRunHandler([&](Thread &) { job(); });
    disk.Set(d.words);
    const Clock::time_point start = Clock::now();
    std::optional<SilenceEnds> silence;
    Clock::time_point stoppedAt{}, lastTurn = start;
    worker.Run();
    const Clock::time_point ceiling = start + vt::testing::kEventCeiling;
    while (!Scheduler::idle() && Clock::now() < ceiling) {
        const Clock::time_point now = Clock::now();
        live.longestStall =
            std::max(live.longestStall, std::chrono::duration_cast<milliseconds>(now - lastTurn));
        lastTurn = now;
        if (d.hangs && !silence && now >= start + stopAt - milliseconds(20)) {
            disk.Set(std::string(d.words) + " all");
            silence.emplace(disk, d.words);
        }
        if (now >= start + stopAt && !stop) {
            stop = true;
            stoppedAt = now;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    if (stop) live.cancelToEnd = std::chrono::duration_cast<milliseconds>(Clock::now() - stoppedAt);
    silence.reset();
    EXPECT_TRUE(Scheduler::idle()) << "the job did not end";
    if (!Scheduler::idle()) return live;
    // The disk answers again; the calls given up end on their own.
    disk.Set(d.words);
    EXPECT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
    disk.Set("");
    return live;
}

// One round: the items made for it, on the disk or beside it.
struct Round {
    const Disk *d = nullptr;
    const Action *a = nullptr;
    std::string src, srcSeen;   // where the rows are, and that place seen past the disk
    std::string dest, destSeen; // where they go, likewise
    std::vector<std::string> names, paths;
    int rowCount() const { return static_cast<int>(names.size()); }
    bool page() const { return a->act == Act::PageDelete || a->act == Act::PageMove; }
};

// What the report says of each row: done, or not done with the reason
// (empty: not reached); for the result page, the counts of the rows it
// does not name.
struct Said {
    std::vector<bool> done;
    std::vector<std::string> reasons;
    std::vector<bool> mentioned;
    int saidDone = -1, notReached = -1;
    std::string message;
    bool cancelled = false;
    Liveness live;
};

// What the rounds add up to.
struct Totals {
    int givenUp = 0, slowGivenUp = 0, cancelledMidway = 0;
    Liveness worst; // on the disks that hang
};

// Makes the round's items in a folder `tag` of its own on the disk. Copies
// go onto the disk; moves and deletes take from it (a move across file
// systems: copy, then remove the original there).
Round MakeRound(vt::testing::HangDisk &disk, const vt::testing::TempDir &local, const Disk &d,
                const Action &a, const std::string &tag) {
    Round round;
    round.d = &d;
    round.a = &a;
    const bool fromDisk = a.act != Act::Copy; // a rename renames on the disk
    const std::string onDisk = disk.root() + "/" + tag, onDiskSeen = disk.backing() + "/" + tag;
    round.src = fromDisk ? onDisk + "/src" : local / "src";
    round.srcSeen = fromDisk ? onDiskSeen + "/src" : local / "src";
    round.dest = fromDisk ? local / "dest" : onDisk + "/dest";
    round.destSeen = fromDisk ? local / "dest" : onDiskSeen + "/dest";
    fs::create_directories(round.srcSeen);
    fs::create_directories(round.destSeen);
    const int rowCount = a.tree ? 2 : 4;
    for (int i = 0; i < rowCount; ++i) {
        const std::string name = (a.tree ? "d" : "f") + std::to_string(i);
        round.names.push_back(name);
        round.paths.push_back(round.src + "/" + name);
        if (a.tree) {
            fs::create_directory(round.srcSeen + "/" + name);
            for (int k = 0; k < kTreeFiles; ++k)
                WriteAll(round.srcSeen + "/" + name + "/t" + std::to_string(k),
                         BytesOf(name + std::to_string(k)));
        } else {
            WriteAll(round.srcSeen + "/" + name, BytesOf(name));
        }
    }
    return round;
}

// Runs the round's copy, move or delete of rows with Cancel at `stopAt`.
void RunRowsAndCancel(const Round &round, vt::testing::HangDisk &disk, milliseconds stopAt, Said &said) {
    const Action &a = *round.a;
    const int rowCount = round.rowCount();
    std::vector<std::array<std::string, kFileListRowCells>> cells;
    for (int i = 0; i < rowCount; ++i) {
        auto &c = cells.emplace_back();
        c[kNameCell] = c[kListedNameCell] = c[kPreviewCell] = round.names[i];
        if (a.act == Act::Rename) c[kPreviewCell] = "new-" + round.names[i];
        c[kPathCell] = round.paths[i];
        c[kListedItemCell] = EncodeItemStamp(*FolderItem::FromPath(round.paths[i])->Stamp());
    }
    const RunRows rows = RowsOf(cells);
    RunOptions options;
    options.action = a.act == Act::Copy     ? kCopyAction
                     : a.act == Act::Move   ? kMoveAction
                     : a.act == Act::Rename ? kReplaceAction
                                            : kDeleteAction;
    options.moveMode = MoveMode::IntoChosen;
    (a.act == Act::Copy ? options.copyFolder : options.moveFolder) = FolderItem::FromPath(round.dest);
    if (a.act != Act::Delete && a.act != Act::Rename) {
        ASSERT_TRUE((a.act == Act::Copy ? options.copyFolder : options.moveFolder)->Pin());
    }
    bool stop = false;
    RunHooks hooks;
    hooks.stopRequested = [&stop] { return stop; };
    RunResult r;
    said.live = RunAndCancel([&] { r = rundriver::Run(rows, options, hooks); }, stop, disk, *round.d, stopAt);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(r.rows.size(), static_cast<std::size_t>(rowCount));
    said.message = r.message;
    int done = 0, notDone = 0;
    for (int i = 0; i < rowCount; ++i) {
        const RowResult &row = r.rows[static_cast<std::size_t>(i)];
        EXPECT_TRUE(row.state == RowState::Done || row.state == RowState::Cancelled)
            << round.names[i] << ": " << row.reason;
        said.done[i] = row.state == RowState::Done;
        said.reasons[i] = row.reason;
        said.mentioned[i] = true;
        (said.done[i] ? done : notDone) += 1;
    }
    // The closing text counts every row as its row says.
    if (said.message != "完了しました") {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(said.message, m,
                                      std::regex("^The run was cancelled: ([0-9]+) rows done, "
                                                 "([0-9]+) failed, ([0-9]+) not done")))
            << said.message;
        EXPECT_EQ(std::stoi(m[1]), done) << said.message;
        EXPECT_EQ(std::stoi(m[2]), 0) << said.message;
        EXPECT_EQ(std::stoi(m[3]), notDone) << said.message;
        said.cancelled = true;
    } else {
        EXPECT_EQ(done, rowCount);
    }
}

// Runs the round's delete or move from the comparison's result page with
// Cancel at `stopAt`.
void RunPageAndCancel(const Round &round, vt::testing::HangDisk &disk, milliseconds stopAt, Said &said) {
    const int rowCount = round.rowCount();
    std::vector<std::vector<std::string>> cells;
    for (int i = 0; i < rowCount; ++i) {
        const auto row = compare::ReadCompareRow(*FolderItem::FromPath(round.paths[i]));
        ASSERT_TRUE(row);
        auto &c = cells.emplace_back(compare::kFileRowCellCount);
        c[compare::kPath] = row->path;
        c[compare::kFileRowIdentity] = row->identity;
        c[compare::kFileRowState] = row->state;
    }
    const compare::RowAccess access{rowCount,
                                    [&cells](int r, int c) -> const std::string & { return cells[r][c]; },
                                    [](int) { return true; }};
    bool stop = false;
    compare::ActionHooks hooks;
    hooks.stopRequested = [&stop] { return OnWorkerFiber() && stop; };
    const FolderItemPtr folder = FolderItem::FromPath(round.dest);
    ASSERT_TRUE(folder->Pin());
    compare::ActionReport report;
    said.live = RunAndCancel(
        [&] {
            report = round.a->act == Act::PageDelete
                         ? compare::DeleteSelected(access, nullptr, hooks, "en")
                         : compare::MoveSelected(access, nullptr, folder, hooks, "en");
        },
        stop, disk, *round.d, stopAt);
    if (::testing::Test::HasFatalFailure()) return;
    said.message = report.message;
    said.saidDone = report.done;
    said.notReached = report.notReached;
    for (const auto &f : report.failed)
        for (int i = 0; i < rowCount; ++i)
            if (f.path == round.paths[i]) {
                said.mentioned[i] = true;
                said.reasons[i] = f.reason;
            }
    said.cancelled = report.cancelled;
}

// Runs the round's action with Cancel at `stopAt`, and gives what its
// report said.
Said RunRound(const Round &round, vt::testing::HangDisk &disk, milliseconds stopAt) {
    const auto n = static_cast<std::size_t>(round.rowCount());
    Said said;
    said.done.assign(n, false);
    said.reasons.assign(n, {});
    said.mentioned.assign(n, false);
    if (round.page())
        RunPageAndCancel(round, disk, stopAt, said);
    else
        RunRowsAndCancel(round, disk, stopAt, said);
    return said;
}

// How a row the report leaves unnamed stands on the disk.
enum class Unnamed { No, Done, Untouched };

// Judges row `i` of the round against the disk.
Unnamed JudgeRow(const Round &round, const Said &said, int i, Totals &totals) {
    const Action &a = *round.a;
    const std::string &name = round.names[i];
    const std::string &why = said.reasons[i];
    SCOPED_TRACE(name + ": " + why);
    Outcome o;
    o.source = Whole(round.srcSeen + "/" + name, name, a.tree);
    o.sourceSeen = fs::exists(round.srcSeen + "/" + name);
    // A rename's destination is its new name beside it.
    const std::string destPath =
        a.act == Act::Rename ? round.srcSeen + "/new-" + name : round.destSeen + "/" + name;
    o.dest = Whole(destPath, name, a.tree);
    o.destSeen = fs::exists(destPath);
    const bool deleting = a.act == Act::Delete || a.act == Act::PageDelete;
    const bool copying = a.act == Act::Copy;
    // Nothing half-made ever stands under the item's name.
    EXPECT_EQ(o.destSeen, o.dest);
    const bool done = deleting ? !o.sourceSeen : copying ? o.dest && o.source : o.dest && !o.sourceSeen;
    const bool untouched = o.source && !o.destSeen;
    if (Contains(why, "may still")) {
        // Given up: after a second without an answer, never on a disk that
        // answers.
        ++totals.givenUp;
        if (!round.d->hangs) ++totals.slowGivenUp;
        EXPECT_TRUE(Contains(why, "did not answer")) << why;
        if (!deleting) {
            // Either way, the copy is whole or none, and a move's original
            // stays until its copy is whole.
            EXPECT_TRUE(o.source || o.dest);
        }
        return Unnamed::No;
    }
    if (!round.page() && said.done[i]) {
        EXPECT_TRUE(done);
        return Unnamed::No;
    }
    if (round.page() && !said.mentioned[i]) {
        // Done or not reached, as the counts say.
        if (done) return Unnamed::Done;
        if (untouched) return Unnamed::Untouched;
        ADD_FAILURE() << "neither done nor untouched";
        return Unnamed::No;
    }
    // Not done: untouched, or in the partial state its reason names. A look
    // given up changed nothing; a disk that answers has none given up.
    if (!round.d->hangs) {
        EXPECT_FALSE(Contains(why, "did not answer")) << why;
    }
    if (Contains(why, "completely")) {
        // A move stopped while its original was removed.
        EXPECT_TRUE(o.dest);
        EXPECT_TRUE(o.sourceSeen);
    } else if (deleting && a.tree && Contains(why, "items inside")) {
        EXPECT_TRUE(o.sourceSeen);
    } else {
        EXPECT_TRUE(untouched);
    }
    return Unnamed::No;
}

// Judges what the report said of the round against the disk.
void JudgeRound(const Round &round, const Said &said, Totals &totals) {
    int unmentionedDone = 0, unmentionedUntouched = 0;
    for (int i = 0; i < round.rowCount(); ++i) {
        const Unnamed u = JudgeRow(round, said, i, totals);
        unmentionedDone += u == Unnamed::Done;
        unmentionedUntouched += u == Unnamed::Untouched;
    }
    if (round.page()) {
        EXPECT_EQ(unmentionedDone, said.saidDone) << said.message;
        EXPECT_EQ(unmentionedUntouched, said.notReached) << said.message;
    }
    // Nothing hidden is left behind at the destination.
    for (const auto &e : fs::directory_iterator(round.destSeen))
        EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << e.path();
}

TEST_F(CancelOnDisksTest, EveryReportMatchesTheDiskOnceItAnswered) {
    const Disk disks[] = {
        {"slow 30 ms", "slow-30", false, milliseconds(1500)},
        {"slow 120 ms", "slow-120", false, milliseconds(4000)},
        {"hangs, then answers", "slow-30", true, milliseconds(1500)},
        // Silent from its first looks on (the rows', the destination's).
        {"silent from the start", "slow-30", true, milliseconds(150)},
    };
    const Action actions[] = {
        {"copy files", Act::Copy, false},         {"move files", Act::Move, false},
        {"delete files", Act::Delete, false},     {"copy trees", Act::Copy, true},
        {"move trees", Act::Move, true},          {"delete trees", Act::Delete, true},
        {"page: delete", Act::PageDelete, false}, {"page: move", Act::PageMove, false},
        {"rename files", Act::Rename, false},     {"rename folders", Act::Rename, true},
    };
    std::mt19937 random(20261213);
    Totals totals;
    for (const Disk &d : disks) {
        // One disk for the rounds of its kind: each round leaves nothing
        // hung or pinned, and works in a folder of its own.
        vt::testing::HangDisk disk;
        VT_NEED_DISK(disk.ok());
        int roundNo = 0;
        for (const Action &a : actions) {
            SCOPED_TRACE(std::string(d.name) + ", " + a.name);
            vt::testing::TempDir local;
            ASSERT_TRUE(local.ok());
            const Round round = MakeRound(disk, local, d, a, "r" + std::to_string(roundNo++));
            const milliseconds stopAt(std::uniform_int_distribution<int>(0, int(d.latest.count()))(random));
            SCOPED_TRACE("Cancel after " + std::to_string(stopAt.count()) + " ms");
            const Said said = RunRound(round, disk, stopAt);
            if (HasFatalFailure()) return;
            if (said.cancelled) ++totals.cancelledMidway;
            if (d.hangs) {
                totals.worst.longestStall = std::max(totals.worst.longestStall, said.live.longestStall);
                totals.worst.cancelToEnd = std::max(totals.worst.cancelToEnd, said.live.cancelToEnd);
            }
            JudgeRound(round, said, totals);
            if (HasFailure()) {
                ADD_FAILURE() << said.message;
                return;
            }
        }
    }
    // A working disk is never called hung; the rounds did cancel midway,
    // and a disk that hung had calls given up.
    EXPECT_EQ(totals.slowGivenUp, 0);
    EXPECT_GT(totals.cancelledMidway, 6);
    EXPECT_GT(totals.givenUp, 0);
    // While a disk was silent the window kept its turns and a Cancel ended
    // the job: measured, and held far below the disk's silence (kSilence),
    // which the window would wait out if it waited for the disk. The
    // figures go to the log; bench/ holds the speed targets.
    std::printf("silent disks: longest stall of the window %lld ms, Cancel to the job's end %lld ms\n",
                static_cast<long long>(totals.worst.longestStall.count()),
                static_cast<long long>(totals.worst.cancelToEnd.count()));
    EXPECT_LT(totals.worst.longestStall, kSilence / 4);
    EXPECT_LT(totals.worst.cancelToEnd, kSilence / 2);
}

// The result page moves a big file onto another disk, and Cancel comes
// while its bytes are copied: the move stops at its next step, the partial
// copy goes, and the file is reported not moved, still whole where it was.
std::atomic<int> g_copySteps{0};
void CountCopySteps(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::CopyWrite || op == fsfault::Op::CopyRange) g_copySteps.fetch_add(1);
}

TEST_F(CancelOnDisksTest, CancelStopsABigMoveOfTheResultPageMidCopy) {
    vt::testing::TempDir local;
    ASSERT_TRUE(local.ok());
    vt::testing::TmpfsMount other(local / "other", "256m");
    if (!other.mounted()) GTEST_SKIP() << other.skipReason();
    const std::string path = local / "big";
    std::string bytes(std::size_t{64} << 20, '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 4096) bytes[k] = static_cast<char>(k >> 12);
    WriteAll(path, bytes);
    const auto row = compare::ReadCompareRow(*FolderItem::FromPath(path));
    ASSERT_TRUE(row);
    std::vector<std::string> cells(compare::kFileRowCellCount);
    cells[compare::kPath] = row->path;
    cells[compare::kFileRowIdentity] = row->identity;
    cells[compare::kFileRowState] = row->state;
    const compare::RowAccess access{
        1, [&cells](int, int c) -> const std::string & { return cells[static_cast<std::size_t>(c)]; },
        [](int) { return true; }};
    const FolderItemPtr folder = FolderItem::FromPath(local / "other");
    ASSERT_TRUE(folder->Pin());
    compare::ActionHooks hooks;
    // Cancel once a few steps of the copy are made.
    hooks.stopRequested = [] { return OnWorkerFiber() && g_copySteps.load() >= 4; };
    compare::ActionReport report;
    Thread worker;
    worker.setRunHandler(
        [&](Thread &) { report = compare::MoveSelected(access, nullptr, folder, hooks, "en"); });
    g_copySteps = 0;
    fsfault::SetCallHook(CountCopySteps);
    worker.Run();
    const bool ended = Scheduler::waitIdle(vt::testing::kEventCeiling);
    fsfault::SetCallHook(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_GE(g_copySteps.load(), 4);
    EXPECT_EQ(report.done, 0);
    EXPECT_EQ(report.notDone, 1);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(Contains(report.message, "0 of 1 selected files moved, 1 not moved.")) << report.message;
    EXPECT_TRUE(Contains(report.message,
                         path + " : cancelled: \"" + path + "\" was not moved; it is still where it was"))
        << report.message;
    EXPECT_FALSE(Contains(report.message, "did not answer")) << report.message;
    EXPECT_TRUE(ReadAll(path) == bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(local / "other"), fs::directory_iterator()), 0);
}

} // namespace

// One write of a long copy is many requests of its disk. On a disk that
// answers each request only after most of a second, a Cancel while a file
// is copied onto it waits for the step under way, each request of it an
// answer, and never says that the disk did not answer.
std::atomic<int> g_copyWrites{0};
void CountCopyWrites(fsfault::Op op, std::string_view) {
    if (op == fsfault::Op::CopyWrite) g_copyWrites.fetch_add(1);
}

TEST_F(CancelOnDisksTest, ACancelDuringALongCopyOnASlowDiskWaitsForItsAnswers) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    vt::testing::TempDir local;
    ASSERT_TRUE(local.ok());
    const std::string path = local / "big";
    std::string bytes(std::size_t{3} << 19, '\0'); // one and a half steps
    for (std::size_t k = 0; k < bytes.size(); k += 512) bytes[k] = static_cast<char>(k >> 9);
    WriteAll(path, bytes);
    fs::create_directories(disk.backing() + "/dest");
    std::vector<std::array<std::string, kFileListRowCells>> cells(1);
    cells[0][kNameCell] = cells[0][kListedNameCell] = cells[0][kPreviewCell] = "big";
    cells[0][kPathCell] = path;
    cells[0][kListedItemCell] = EncodeItemStamp(*FolderItem::FromPath(path)->Stamp());
    const RunRows rows = RowsOf(cells);
    RunOptions options;
    options.action = kCopyAction;
    options.moveMode = MoveMode::IntoChosen;
    options.copyFolder = FolderItem::FromPath(disk.root() + "/dest");
    ASSERT_TRUE(options.copyFolder->Pin());
    RunHooks hooks;
    // Cancel as soon as the copy writes.
    hooks.stopRequested = [] { return g_copyWrites.load() > 0; };
    RunResult r;
    Thread worker;
    worker.setRunHandler([&](Thread &) { r = rundriver::Run(rows, options, hooks); });
    g_copyWrites = 0;
    fsfault::SetCallHook(CountCopyWrites);
    disk.Set("slow-600");
    worker.Run();
    const bool ended = Scheduler::waitIdle(vt::testing::kEventCeiling);
    fsfault::SetCallHook(nullptr);
    disk.Set("");
    ASSERT_TRUE(ended);
    EXPECT_GT(g_copyWrites.load(), 0);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_FALSE(Contains(r.rows[0].reason, "did not answer")) << r.rows[0].reason;
    EXPECT_FALSE(Contains(r.message, "did not answer")) << r.message;
    EXPECT_FALSE(Contains(r.rows[0].reason, "may still")) << r.rows[0].reason;
    EXPECT_EQ(GivenUpOffThreadCalls(), 0u);
    // Whole or not there, and nothing hidden left.
    const std::string copied = disk.backing() + "/dest/big";
    EXPECT_EQ(r.rows[0].state == RowState::Done, fs::exists(copied)) << r.rows[0].reason;
    if (fs::exists(copied)) {
        EXPECT_TRUE(ReadAll(copied) == bytes);
    }
    for (const auto &e : fs::directory_iterator(disk.backing() + "/dest"))
        EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << e.path();
}

namespace {

// A move of folders and files with new names onto another disk, cancelled
// at each point the run asks for its stop in turn: whatever the point, the
// report tells each row as the disk holds it (moved under its new name,
// renamed and not moved, or untouched), and its counts add up.
TEST_F(CancelOnDisksTest, AMoveWithNewNamesCancelledAtEveryPointReportsWhatTheDiskHolds) {
    vt::testing::TempDir local;
    ASSERT_TRUE(local.ok());
    vt::testing::TmpfsMount other(local / "other", "64m");
    if (!other.mounted()) GTEST_SKIP() << other.skipReason();
    const std::string src = local / "src", dest = local / "other";
    std::vector<std::string> names;
    for (int k = 0; k < 8; ++k) names.push_back("folder" + std::to_string(k));
    for (int k = 0; k < 8; ++k) names.push_back("file" + std::to_string(k));
    const auto isFolder = [&](std::size_t i) { return i < 8; };
    const auto whole = [&](const std::string &path, std::size_t i) {
        return isFolder(i) ? Whole(path, names[i], true) : Whole(path, names[i], false);
    };
    bool ranToItsEnd = false;
    int renamedNotMoved = 0;
    for (int stopAt = 1; stopAt < 300 && !ranToItsEnd; ++stopAt) {
        SCOPED_TRACE("Cancel at the stop's " + std::to_string(stopAt) + "th asking");
        fs::remove_all(src);
        for (const auto &e : fs::directory_iterator(dest)) fs::remove_all(e.path());
        fs::create_directories(src);
        std::vector<std::array<std::string, kFileListRowCells>> cells;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = src + "/" + names[i];
            if (isFolder(i)) {
                fs::create_directory(path);
                for (int k = 0; k < kTreeFiles; ++k)
                    WriteAll(path + "/t" + std::to_string(k), BytesOf(names[i] + std::to_string(k)));
            } else {
                WriteAll(path, BytesOf(names[i]));
            }
            auto &c = cells.emplace_back();
            c[kNameCell] = c[kListedNameCell] = names[i];
            c[kPreviewCell] = "new-" + names[i];
            c[kPathCell] = path;
            ItemStamp stamp = *FolderItem::FromPath(path)->Stamp();
            c[kListedItemCell] = EncodeItemStamp(stamp);
        }
        const RunRows rows = RowsOf(cells);
        RunOptions options;
        options.action = kMoveAction;
        options.moveMode = MoveMode::IntoChosen;
        options.moveFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.moveFolder->Pin());
        // As the window asks: its Cancel is also a flag other threads read.
        int asked = 0;
        std::atomic<bool> cancelled{false};
        RunHooks hooks;
        hooks.stopFlag = &cancelled;
        hooks.stopRequested = [&] {
            if (++asked >= stopAt) cancelled = true;
            return cancelled.load();
        };
        RunResult r;
        Thread worker;
        worker.setRunHandler([&](Thread &) { r = rundriver::Run(rows, options, hooks); });
        worker.Run();
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        ASSERT_EQ(r.rows.size(), names.size());
        ranToItsEnd = r.message == "完了しました";
        int done = 0, notDone = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const RowResult &row = r.rows[i];
            SCOPED_TRACE(names[i] + ": " + row.reason);
            const std::string old = src + "/" + names[i], renamed = src + "/new-" + names[i],
                              moved = dest + "/new-" + names[i];
            if (row.state == RowState::Done) {
                ++done;
                EXPECT_TRUE(whole(moved, i));
                EXPECT_FALSE(fs::exists(old) || fs::exists(renamed));
                continue;
            }
            ASSERT_EQ(row.state, RowState::Cancelled);
            ++notDone;
            if (Contains(row.reason, "completely")) { // stopped while its original was removed
                EXPECT_TRUE(whole(moved, i));
                EXPECT_TRUE(fs::exists(renamed));
            } else if (Contains(row.reason, "renamed to")) {
                ++renamedNotMoved;
                EXPECT_TRUE(Contains(row.reason, renamed)) << row.reason;
                EXPECT_TRUE(whole(renamed, i));
                EXPECT_FALSE(fs::exists(moved) || fs::exists(old));
            } else {
                EXPECT_TRUE(whole(old, i));
                EXPECT_FALSE(fs::exists(moved) || fs::exists(renamed));
            }
        }
        if (!ranToItsEnd) {
            EXPECT_TRUE(Contains(r.message, "The run was cancelled: " + std::to_string(done) +
                                                " rows done, 0 failed, " + std::to_string(notDone) +
                                                " not done"))
                << r.message;
        }
        for (const auto &e : fs::directory_iterator(dest))
            EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << e.path();
        if (HasFailure()) {
            ADD_FAILURE() << r.message;
            return;
        }
    }
    EXPECT_TRUE(ranToItsEnd);
    // Cancels did land between the renames and the moves.
    EXPECT_GT(renamedNotMoved, 0);
}

} // namespace
