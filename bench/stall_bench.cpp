// How long the main window stops answering while it works on a big list.
//
// Drives the real main window (offscreen unless a display platform is set)
// through what a user does with a whole photo library: drop a folder of
// 100,000 files (made under /tmp), narrow the list with the filter and widen
// it again, choose two actions, press Preview, and Clear. Then the duplicate
// comparison: the folder dropped on both of its lists, compared by name, by
// sampled digest, by whole-file digest (every file read and hashed) and by
// size, the largest group shown, selected and moved to another folder (and
// put back between rounds), deleted (every delete refused by the fault seam,
// so that the files stay), the Back and Clear buttons. Then joining: the
// folder dropped on the join list, every file joined into one, all rows
// selected and removed with the delete key. A 1 ms precise timer
// on the event loop records the largest gap between two of its ticks while a
// step runs, from the moment the step's event is delivered until the list has
// been refreshed on screen; that gap is the longest time the window could not
// have answered the user. Each step runs once per round; the longest stall of
// every round is summed up as min / median / max against the goal: 100 ms,
// or 250 ms for a million rows and more. The time each step took (to the
// window's settling) is summed up the same way, and so is the CPU time it
// cost, of every thread and of the window's thread alone: on a shared
// machine, the figure to compare two builds by.
//
//   stall_bench [rows] [rounds]    (default 100000 rows, 3 rounds)
//   VT_STALL_DIR=<folder>          drop this folder instead of making one;
//                                  when it is not there yet, it is made
//                                  there (rows files) and kept for the
//                                  next run
//   VT_STALL_STEPS=list            only the file list's steps, with a run:
//                                  drop, filter, choose Replace and Insert,
//                                  Preview, Run (every row renamed), Clear
//   VT_STALL_STEPS=register        only the drop (files only) and Clear
//   VT_STALL_TRACE=<ms>            print the event loop's stack to stderr
//                                  whenever it has not ticked for <ms> ms,
//                                  and every <ms> ms while that goes on
//                                  (addresses; addr2line -Cfe names them)
#include "actions/actionrows.h"
#include "compare/engine.h"
#include "platform/dialogs.h"
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/heap.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "event_loop.h"
#include "photo_library.h"
#include "ratio_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kGoalMs = 100;
constexpr double kMillionGoalMs = 250;
// The text the list steps' run puts in front of every name.
constexpr const char *kInserted = "2024_";

// How long the event loop had not ticked when the watchdog last asked for
// its stack, in ms.
std::atomic<long long> g_stalledMs{0};

void PrintStack(int) {
    void *frames[64];
    const int n = backtrace(frames, 64);
    char head[64];
    const int len = std::snprintf(head, sizeof head, "---- stalled %lld ms, here:\n", g_stalledMs.load());
    (void)!::write(2, head, static_cast<std::size_t>(len));
    backtrace_symbols_fd(frames, n, 2);
}

// VT_STALL_TRACE: a watchdog that interrupts the event loop's thread when it
// has not ticked for `ms` and again every `ms` the stall goes on, and has it
// print its stack.
void StartStallTrace(int ms) {
    ::signal(SIGUSR2, PrintStack);
    const pthread_t loop = pthread_self();
    std::thread([loop, ms] {
        long long reported = -1, next = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const long long last = vt::bench::StallMeter::LastTickNs().load();
            if (last == 0) continue; // not ticked yet
            const long long stalled = (vt::bench::SteadyNs() - last) / 1000000LL;
            if (last != reported) next = ms;
            if (stalled >= next) {
                reported = last;
                next += ms;
                g_stalledMs.store(stalled);
                pthread_kill(loop, SIGUSR2);
            }
        }
    }).detach();
}

// The work a step made the processors do, which a loaded machine changes
// far less than the time it took: the CPU time of every thread of the
// process, and that of the window's thread alone.
struct Work {
    double processMs = 0, windowMs = 0;
};

double CpuMs(clockid_t id) {
    timespec t{};
    ::clock_gettime(id, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Read on the window's thread.
Work WorkNow() { return {CpuMs(CLOCK_PROCESS_CPUTIME_ID), CpuMs(CLOCK_THREAD_CPUTIME_ID)}; }

Work WorkSince(const Work &a) {
    const Work b = WorkNow();
    return {b.processMs - a.processMs, b.windowMs - a.windowMs};
}

// Takes `prefix` off the front of every file name under `root` that has it
// (a run's Insert undone, so that a kept folder stays as it was made).
void StripPrefix(const std::string &root, const std::string &prefix) {
    std::error_code ec;
    std::vector<std::filesystem::path> named; // gathered first: no folder changes while it is read
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(prefix) && it->is_regular_file(ec))
            named.push_back(it->path());
    for (const auto &path : named)
        std::filesystem::rename(path, path.parent_path() / path.filename().string().substr(prefix.size()),
                                ec);
}

struct Step {
    const char *name;
    std::function<void()> act;
    std::function<bool()> done;
    // The rows of the list the step works on, for the log.
    std::function<int()> listed;
    std::vector<double> stalls, durations;
    std::vector<Work> work = {}; // by round; initialized here, so the table below need not name it
};

// A key typed on a list, through its view as the user types it.
void TypeKey(vt::Listbox &list, int key, Qt::KeyboardModifiers mods, const QString &text) {
    QWidget *view = list.widget();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(view, &release);
}

// A click on the first cell of a row, through the list's view.
void ClickRow(vt::Listbox &list, int row) {
    auto *view = static_cast<QAbstractItemView *>(list.widget());
    list.refreshRows();
    const QRect cell = view->visualRect(view->model()->index(row, 1));
    const QPointF at(cell.center());
    const QPointF global(view->viewport()->mapToGlobal(cell.center()));
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &release);
}

// Puts back the files a move put into `folder`: each listed path of `list`
// whose file is now in `folder`.
void PutBack(vt::Listbox &list, const std::string &folder) {
    for (int i = 0; i < list.ListCount(); ++i) {
        const std::string &path = list.Cell(i, vt::compare::kPath);
        const std::string moved = folder + path.substr(path.rfind('/'));
        std::error_code ec;
        if (std::filesystem::exists(moved, ec)) std::filesystem::rename(moved, path, ec);
    }
}

// Each step's longest stall, time and CPU time, as min / median / max over
// the rounds.
void PrintSummary(const std::vector<Step> &steps, int rows, int rounds, double goalMs) {
    std::printf("\nLongest stall of the event loop per step, %d rows, %d rounds (min / median / max), goal < "
                "%.0f ms:\n",
                rows, rounds, goalMs);
    bool all = true;
    for (const Step &step : steps) {
        const vt::bench::Spread s = vt::bench::SpreadOf(step.stalls);
        const bool ok = s.max < goalMs;
        all = all && ok;
        std::printf("  %-38s %8.1f / %8.1f / %8.1f ms  %s\n", step.name, s.min, s.median, s.max,
                    ok ? "OK" : (s.median < goalMs ? "OVER in some rounds" : "OVER"));
    }
    std::printf("every step under %.0f ms in every round: %s\n", goalMs, all ? "OK" : "NO");
    std::printf("\nTime each step took to the settled window (min / median / max):\n");
    for (const Step &step : steps) {
        const vt::bench::Spread s = vt::bench::SpreadOf(step.durations);
        std::printf("  took %-33s %8.1f / %8.1f / %8.1f ms\n", step.name, s.min, s.median, s.max);
    }
    std::printf("\nCPU time of each step (min / median / max), every thread and the window's thread:\n");
    for (const Step &step : steps) {
        std::vector<double> process, window;
        for (const Work &w : step.work) {
            process.push_back(w.processMs);
            window.push_back(w.windowMs);
        }
        const vt::bench::Spread p = vt::bench::SpreadOf(process), w = vt::bench::SpreadOf(window);
        std::printf("  cpu  %-33s %8.1f / %8.1f / %8.1f ms   window %8.1f / %8.1f / %8.1f ms\n", step.name,
                    p.min, p.median, p.max, w.min, w.median, w.max);
    }
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (rows <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: stall_bench [rows] [rounds]\n");
        return 2;
    }

    const char *given = std::getenv("VT_STALL_DIR");
    std::printf("making a folder of %d files ...\n", rows);
    std::fflush(stdout);
    std::string library = given ? std::string(given) : vt::bench::MakePhotoLibrary("vt-stall-", rows);
    if (given && !std::filesystem::exists(library) && !vt::bench::MakePhotoLibraryAt(library, rows))
        library.clear();
    if (library.empty()) {
        std::fprintf(stderr, "stall_bench: cannot make the folder under /tmp\n");
        return 1;
    }

    vt::SetLabelLanguageForTesting("en");
    vt::ScriptedDialogs dialogs;
    vt::ScopedDialogService scripted(dialogs);
    auto w = std::make_unique<vt::Window1>();
    w->construct();
    vt::Listbox &view = *w->ListBox1();
    vt::Listbox *const lists[] = {w->ListBox1(), w->Listbox3(), w->Listbox4(),
                                  w->ListBox5(), w->ListBox6(), w->ListBox7()};
    auto listSettled = [&] {
        for (vt::Listbox *list : lists)
            if (list->model().dirty()) return false;
        return true;
    };
    auto jobsDone = [&] { return vt::Scheduler::idle() && listSettled(); };
    auto count = [](vt::Listbox *list) { return [list] { return list->ListCount(); }; };

    // Where the moved files and the joined file go, beside the folder.
    char scratchTmpl[] = "/tmp/vt-stall-out-XXXXXX";
    if (!mkdtemp(scratchTmpl)) {
        std::fprintf(stderr, "stall_bench: cannot make a folder under /tmp\n");
        return 1;
    }
    const std::string scratch = scratchTmpl;
    const std::string moveTo = scratch + "/moved";
    const std::string joined = scratch + "/joined.bin";
    std::filesystem::create_directories(moveTo);
    std::optional<vt::fsfault::Scoped> refuseDeletes;
    auto compareBy = [&](bool name, bool size, bool content, int mode) {
        return [&, name, size, content, mode] {
            w->Checkbox18()->SetValue(name);
            w->Checkbox19()->SetValue(size);
            w->Checkbox20()->SetValue(content);
            w->Popupmenu14()->SetListIndex(mode);
            if (w->PagePanel2()->Value() != 1) w->PushButton15()->Push();
            w->PushButton12()->Push();
        };
    };
    auto dropOn = [&](vt::Listbox *list) {
        return [&, list] {
            vt::DragItem drop({vt::FolderItem::FromPath(library)});
            list->DropObject.raise(*list, drop, 0);
        };
    };

    std::vector<Step> steps = {
        {"register a dropped folder",
         [&] {
             vt::DragItem drop({vt::FolderItem::FromPath(library)});
             w->Event_DropObject(drop, 0);
         },
         jobsDone,
         count(&view),
         {},
         {}},
        {"filter: JPG/JPEG", [&] { w->PopupMenu5()->SetListIndex(8); }, jobsDone, count(&view), {}, {}},
        {"filter: none (all rows)",
         [&] { w->PopupMenu5()->SetListIndex(0); },
         jobsDone,
         count(&view),
         {},
         {}},
        {"choose action: Search & Replace",
         [&] {
             w->EditField1()->SetText("IMG");
             w->EditField2()->SetText("PIC");
             w->PopupMenu1()->SetListIndex(vt::kReplaceAction);
         },
         jobsDone,
         count(&view),
         {},
         {}},
        {"choose action: Insert",
         [&] {
             w->EditField3()->SetText(kInserted);
             w->PopupMenu1()->SetListIndex(vt::kInsertAction);
             w->PopupMenu3()->SetListIndex(0);
         },
         jobsDone,
         count(&view),
         {},
         {}},
        {"Preview", [&] { w->PushButton6()->Push(); }, jobsDone, count(&view), {}, {}},
        // Every row renamed by the Insert chosen above (list steps only).
        {"Run (Insert, every row)",
         [&] {
             dialogs.alertAnswers.push_back(vt::AlertAnswer::Action);
             w->PushButton1()->Push();
         },
         jobsDone,
         count(&view),
         {},
         {}},
        {"Clear", [&] { w->PushButton2()->Push(); }, jobsDone, count(&view), {}, {}},

        {"compare: drop on the source list", dropOn(w->Listbox3()), jobsDone, count(w->Listbox3()), {}, {}},
        {"compare: drop on the target list", dropOn(w->Listbox4()), jobsDone, count(w->Listbox4()), {}, {}},
        {"compare: by name", compareBy(true, false, false, 0), jobsDone, count(w->ListBox5()), {}, {}},
        {"compare: by sampled digest",
         compareBy(false, false, true, 0),
         jobsDone,
         count(w->ListBox5()),
         {},
         {}},
        {"compare: by whole-file digest",
         compareBy(false, false, true, 1),
         jobsDone,
         count(w->ListBox5()),
         {},
         {}},
        {"compare: by size", compareBy(false, true, false, 0), jobsDone, count(w->ListBox5()), {}, {}},
        // Done once the group is listed whole (its count label is set).
        {"compare: show the first group",
         [&] { ClickRow(*w->ListBox5(), 0); },
         [&] { return jobsDone() && !w->StaticText41()->Text().empty(); },
         count(w->ListBox6()),
         {},
         {}},
        {"compare: select the group (Select All)",
         [&] { vt::ListSelectAll(w->ListBox6()->widget()); },
         jobsDone,
         [&] { return w->ListBox6()->SelCount(); },
         {},
         {}},
        {"compare: move the group's files",
         [&] {
             dialogs.alertAnswers.push_back(vt::AlertAnswer::Action);
             dialogs.folderAnswers.push_back(moveTo);
             w->PushButton19()->Push();
         },
         jobsDone,
         count(w->ListBox6()),
         {},
         {}},
        // Every delete is refused by the fault seam, so the files stay for
        // the next round; all the rest of the delete's checks are made.
        {"compare: delete the group's files",
         [&] {
             refuseDeletes.emplace(vt::fsfault::Op::Unlink, EACCES);
             dialogs.alertAnswers.push_back(vt::AlertAnswer::Action);
             w->PushButton18()->Push();
         },
         jobsDone,
         count(w->ListBox6()),
         {},
         {}},
        {"compare: Back", [&] { w->PushButton15()->Push(); }, jobsDone, count(w->ListBox5()), {}, {}},
        {"compare: clear both lists",
         [&] { w->PushButton16()->Push(); },
         jobsDone,
         count(w->Listbox3()),
         {},
         {}},

        {"join: drop on the join list", dropOn(w->ListBox7()), jobsDone, count(w->ListBox7()), {}, {}},
        {"join: join every file", [&] { w->PushButton22()->Push(); }, jobsDone, count(w->ListBox7()), {}, {}},
        {"join: select all (Ctrl+A)",
         [&] { TypeKey(*w->ListBox7(), Qt::Key_A, Qt::ControlModifier, QStringLiteral("a")); },
         jobsDone,
         [&] { return w->ListBox7()->SelCount(); },
         {},
         {}},
        {"join: delete key",
         [&] { TypeKey(*w->ListBox7(), Qt::Key_Backspace, Qt::NoModifier, QString()); },
         jobsDone,
         count(w->ListBox7()),
         {},
         {}},
    };

    const char *only = std::getenv("VT_STALL_STEPS");
    const bool listOnly = only && std::string_view(only) == "list";
    const bool registerOnly = only && std::string_view(only) == "register";
    if (registerOnly) {
        std::erase_if(steps, [](const Step &s) {
            return std::string_view(s.name) != "register a dropped folder" &&
                   std::string_view(s.name) != "Clear";
        });
    } else if (listOnly) {
        // The file list's steps end at Clear.
        const auto end = std::find_if(steps.begin(), steps.end(),
                                      [](const Step &s) { return std::string_view(s.name) == "Clear"; });
        steps.erase(end + 1, steps.end());
    } else {
        steps.erase(std::find_if(steps.begin(), steps.end(), [](const Step &s) {
            return std::string_view(s.name).starts_with("Run (");
        }));
    }
    const double goalMs = rows >= 1000000 ? kMillionGoalMs : kGoalMs;
    // The run renames files only, so that the folder is there for the next round.
    if (listOnly || registerOnly) w->PopupMenu2()->SetListIndex(1);

    vt::bench::StallMeter meter;
    std::size_t shown = 0; // dialogs already logged
    if (const char *trace = std::getenv("VT_STALL_TRACE")) StartStallTrace(std::max(1, std::atoi(trace)));
    QElapsedTimer clock;
    Work workBefore;
    for (int round = 1; round <= rounds; ++round) {
        // Each round starts from the window's first state.
        w->PopupMenu1()->SetListIndex(vt::kNoAction);
        w->PopupMenu5()->SetListIndex(0);
        for (Step &step : steps) {
            // The pages the steps work on.
            if (std::string_view(step.name).starts_with("compare: drop on the source"))
                w->PopupMenu1()->SetListIndex(vt::kCompareAction);
            if (std::string_view(step.name).starts_with("join: drop")) {
                w->PopupMenu1()->SetListIndex(vt::kJoinAction);
                // The join's destination and name (Clear forgets them).
                dialogs.folderAnswers.push_back(scratch);
                w->PushButton24()->Push();
                w->EditField14()->SetText("joined.bin");
            }
            bool fired = false;
            QTimer::singleShot(0, [&] {
                clock.start();
                workBefore = WorkNow();
                step.act();
                fired = true;
            });
            meter.reset();
            vt::bench::TurnEventLoopUntil([&] { return fired && step.done(); });
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            step.work.push_back(WorkSince(workBefore));
            // Let the refresh and the repaint that follow the step happen.
            vt::bench::TurnEventLoopFor(200);
            step.stalls.push_back(meter.worstMs());
            step.durations.push_back(ms);
            std::printf("round %d  %-38s longest stall %8.1f ms   (step took %8.1f ms, %d rows)\n", round,
                        step.name, step.stalls.back(), ms, step.listed());
            for (; shown < dialogs.requests.size(); ++shown)
                if (dialogs.requests[shown].kind == vt::ScriptedDialogs::Kind::MsgBox)
                    std::printf("         message: %.120s\n", dialogs.requests[shown].text.c_str());
            if (std::string_view(step.name).starts_with("join: join"))
                std::printf("         join status: %s\n", w->StaticText48()->Text().c_str());
            std::fflush(stdout);
            if (std::string_view(step.name) == "compare: move the group's files")
                PutBack(*w->ListBox6(), moveTo);
            if (std::string_view(step.name) == "join: join every file") std::filesystem::remove(joined);
            refuseDeletes.reset();
        }
        // The run's renames undone, so that every round (and a kept folder's
        // next run) lists the same names.
        if (listOnly) StripPrefix(library, kInserted);
    }

    PrintSummary(steps, rows, rounds, goalMs);

    w.reset();
    std::filesystem::remove_all(scratch);
    if (!given) std::filesystem::remove_all(std::filesystem::path(library).parent_path());
    return 0;
}
