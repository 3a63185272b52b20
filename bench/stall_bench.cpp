// How long the main window stops answering while it works on a big list.
//
// Drives the real main window (offscreen unless a display platform is set)
// through what a user does with a whole photo library: drop a folder of
// 100,000 files (made under /tmp), narrow the list with the filter and widen
// it again, choose two actions, press Preview, and Clear. A 1 ms precise timer
// on the event loop records the largest gap between two of its ticks while a
// step runs, from the moment the step's event is delivered until the list has
// been refreshed on screen; that gap is the longest time the window could not
// have answered the user. Each step runs once per round; the longest stall of
// every round is summed up as min / median / max against the 100 ms goal.
//
//   stall_bench [rows] [rounds]    (default 100000 rows, 3 rounds)
//   VT_STALL_DIR=<folder>          drop this folder instead of making one
#include "platform/dragitem.h"
#include "platform/folderitem.h"
#include "platform/labels.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "ratio_reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kGoalMs = 100;
constexpr int kFilesPerFolder = 1000;

// The largest gap between two ticks of a 1 ms timer since the last reset.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.nsecsElapsed();
        worst_ = 0;
    }
    double worstMs() {
        tick();
        return double(worst_) / 1e6;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        worst_ = std::max(worst_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, worst_ = 0;
};

// A folder of `rows` small files in subfolders of a thousand, as a camera
// library looks: JPEG, PNG and text heads, names that sort like photos.
std::string makeLibrary(int rows) {
    char tmpl[] = "/tmp/vt-stall-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    const std::string root = std::string(tmpl) + "/Photos";
    ::mkdir(root.c_str(), 0755);
    static const std::string heads[] = {
        std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\x01\0H", 16),
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        std::string("holiday notes\n"),
    };
    static const char *const exts[] = {".JPG", ".png", ".txt"};
    std::string folder;
    for (int i = 0; i < rows; ++i) {
        if (i % kFilesPerFolder == 0) {
            folder = root + "/" + std::to_string(2000 + i / kFilesPerFolder);
            ::mkdir(folder.c_str(), 0755);
        }
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%06d%s", i, exts[i % 3]);
        const std::string path = folder + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return {};
        const std::string &head = heads[i % 3];
        if (::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
            ::close(fd);
            return {};
        }
        ::close(fd);
    }
    return root;
}

struct Step {
    const char *name;
    std::function<void()> act;
    std::function<bool()> done;
    std::vector<double> stalls, durations;
};

} // namespace

int main(int argc, char **argv) {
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
    const std::string library = given ? std::string(given) : makeLibrary(rows);
    if (library.empty()) {
        std::fprintf(stderr, "stall_bench: cannot make the folder under /tmp\n");
        return 1;
    }

    vt::SetLabelLanguageForTesting("en");
    auto w = std::make_unique<vt::Window1>();
    w->construct();
    vt::Listbox &view = *w->ListBox1();
    auto listSettled = [&] { return !view.model().dirty(); };
    auto jobsDone = [&] { return vt::Scheduler::idle() && listSettled(); };

    std::vector<Step> steps = {
        {"register a dropped folder",
         [&] {
             vt::DragItem drop({vt::FolderItem::FromPath(library)});
             w->Event_DropObject(drop, 0);
         },
         jobsDone, {}, {}},
        {"filter: JPG/JPEG", [&] { w->PopupMenu5()->SetListIndex(8); }, listSettled, {}, {}},
        {"filter: none (all rows)", [&] { w->PopupMenu5()->SetListIndex(0); }, listSettled, {}, {}},
        {"choose action: Search & Replace",
         [&] {
             w->EditField1()->SetText("IMG");
             w->EditField2()->SetText("PIC");
             w->PopupMenu1()->SetListIndex(2);
         },
         listSettled, {}, {}},
        {"choose action: Insert",
         [&] {
             w->EditField3()->SetText("2024_");
             w->PopupMenu1()->SetListIndex(3);
             w->PopupMenu3()->SetListIndex(0);
         },
         listSettled, {}, {}},
        {"Preview", [&] { w->PushButton6()->Push(); }, listSettled, {}, {}},
        {"Clear", [&] { w->PushButton2()->Push(); }, listSettled, {}, {}},
    };

    StallMeter meter;
    QElapsedTimer clock;
    for (int round = 1; round <= rounds; ++round) {
        // Each round starts from the window's first state.
        w->PopupMenu1()->SetListIndex(0);
        w->PopupMenu5()->SetListIndex(0);
        for (Step &step : steps) {
            bool fired = false;
            QTimer::singleShot(0, [&] {
                clock.start();
                step.act();
                fired = true;
            });
            meter.reset();
            while (!(fired && step.done())) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            // Let the refresh and the repaint that follow the step happen.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            step.stalls.push_back(meter.worstMs());
            step.durations.push_back(ms);
            std::printf("round %d  %-34s longest stall %8.1f ms   (step took %8.1f ms, %d rows listed)\n", round,
                        step.name, step.stalls.back(), ms, view.ListCount());
            std::fflush(stdout);
        }
    }

    std::printf("\nLongest stall of the event loop per step, %d rows, %d rounds (min / median / max), goal < %.0f ms:\n",
                rows, rounds, kGoalMs);
    bool all = true;
    for (const Step &step : steps) {
        const vt::bench::Spread s = vt::bench::SpreadOf(step.stalls);
        const bool ok = s.max < kGoalMs;
        all = all && ok;
        std::printf("  %-34s %8.1f / %8.1f / %8.1f ms  %s\n", step.name, s.min, s.median, s.max,
                    ok ? "OK" : (s.median < kGoalMs ? "OVER in some rounds" : "OVER"));
    }
    std::printf("every step under %.0f ms in every round: %s\n", kGoalMs, all ? "OK" : "NO");

    w.reset();
    if (!given) std::filesystem::remove_all(std::filesystem::path(library).parent_path());
    return 0;
}
