// The joining worker on large files. Driven by bench/join.sh; on its own it
// prints how to run it.
//
//   join_bench --join FOLDER NAME INPUT...   joins the inputs into FOLDER/NAME
//                                            and prints the time in ns
#include "join/filejointthread.h"
#include "platform/folderitem.h"
#include "platform/heap.h"
#include "platform/thread.h"

#include <QApplication>

#include "event_loop.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "--join" || argc < 5) {
        std::printf("join_bench is run by bench/join.sh (scripts/bench.sh join)\n");
        return 0;
    }
    QApplication app(argc, argv);
    vt::FileJointThread joint;
    std::string status;
    joint.BindingComplete.bind([&status](vt::FileJointThread &, bool, const std::string &s) { status = s; });
    joint.MP_Initialize();
    joint.p_outF = vt::FolderItem::FromPath(argv[2]);
    joint.p_FileName = argv[3];
    for (int i = 4; i < argc; ++i) joint.p_inF.push_back(vt::FolderItem::FromPath(argv[i]));
    const auto start = std::chrono::steady_clock::now();
    joint.Run();
    vt::bench::WaitJobsDone(std::chrono::milliseconds(3'600'000));
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count();
    if (status != vt::FileJointThread::kCompleted) {
        std::fprintf(stderr, "join_bench: the join ended with \"%s\"\n", status.c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}
