// A real full disk (an 8 MiB tmpfs) under a copy, a move and a join, in
// English and Japanese: the user reads that the disk is full, every source
// keeps its bytes, nothing is left half written under a name or as a hidden
// temporary, an output that was there keeps its own bytes and the inputs that
// went in whole, and the space is given back.
#include "join/filejointthread.h"
#include "platform/folderitem.h"
#include "platform/fserror.h"
#include "platform/fsfault.h"
#include "platform/labels.h"

#include "support/joinworker.h"
#include "support/scratch.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vt;
namespace fs = std::filesystem;
using test_support::Pattern;
using test_support::WriteFile;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Every file under `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const std::string &folder) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            out[fs::relative(e.path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    return out;
}

std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

using FullDiskTest = test_support::JoinWorkerTest;

} // namespace

TEST_F(FullDiskTest, NoByteIsLostAndNothingIsLeftHalfWritten) {
    test_support::TmpfsMount vol(P("vol"));
    if (!vol.skipReason().empty()) GTEST_SKIP() << vol.skipReason();
    pinDestination = true; // the join's folder as the page pins it
    fs::create_directories(P("src/tree/inner"));
    WriteFile(P("src/big"), Pattern(12 * kMiB, 1));
    WriteFile(P("src/tree/inner/big"), Pattern(12 * kMiB, 2));
    const std::string a = Pattern(3 * kMiB, 3), b = Pattern(3 * kMiB, 4), c = Pattern(3 * kMiB + 5, 5);
    const std::string old = Pattern(kMiB, 6);
    WriteFile(P("src/a"), a);
    WriteFile(P("src/b"), b);
    WriteFile(P("src/c"), c);
    const auto sources = Snapshot(P("src"));
    const std::vector<FolderItemPtr> abc{Item("src/a"), Item("src/b"), Item("src/c")};

    // The join's box: its fixed text, the file, the reason and a note.
    auto box = [](const std::string &file, const std::string &reason, const std::string &note = {}) {
        return std::string(FileJointThread::kJointError) + "\n" + file + " : " + reason +
               (note.empty() ? "" : "\n" + note);
    };
    const std::uint64_t whole = old.size() + a.size() + b.size();
    auto cutBack = [&](bool ja) {
        const std::string out = P("vol/out"), n = std::to_string(whole);
        return ja ? "「" + out + "」を、最後まで結合できた入力の終わり（" + n + " バイト）まで戻しました。"
                  : "\"" + out + "\" was cut back to " + n + " bytes, the end of the last whole input.";
    };
    // A copy or move of one item into the disk: fails as a full disk, with
    // the message the user reads.
    auto carry = [&](const std::string &rel, bool move) {
        auto item = Item(rel);
        EXPECT_FALSE(move ? item->MoveFileTo(*Item("vol")) : item->CopyFileTo(*Item("vol")));
        EXPECT_EQ(item->LastErrorCode(), kFileDiskFull) << item->LastErrorMessage();
        return item->LastErrorMessage();
    };
    // A join that fails: its one box.
    auto join = [&](const std::string &name, std::vector<FolderItemPtr> inputs) {
        Run(P("vol"), name, std::move(inputs));
        EXPECT_FALSE(result);
        EXPECT_EQ(status, FileJointThread::kFailed);
        const std::vector<std::string> boxes = dialogs.messages();
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? std::string() : boxes[0];
    };

    struct Case {
        const char *what;
        std::function<std::string()> act; // the message the user reads
        std::function<std::string(bool ja)> message;
        bool wholeMessage; // else the reason is part of it
        std::vector<std::string> left;
    };
    const std::string bigText = "cannot write the copy of \"" + P("src/big") + "\": No space left on device";
    const std::string bigTextJa =
        "「" + P("src/big") + "」の複製を書き込めません：ディスクの空き容量が足りません";
    auto reason = [](bool ja) { return ja ? "ディスクの空き容量が足りません" : "No space left on device"; };
    auto joinReason = [](bool ja) { return ja ? "ディスクの空き容量が足りません" : "the disk is full"; };
    const Case cases[] = {
        {"copy of a file",
         [&] { return carry("src/big", false); },
         [&](bool ja) { return ja ? bigTextJa : bigText; },
         true,
         {}},
        {"move of a file",
         [&] { return carry("src/big", true); },
         [&](bool ja) { return ja ? bigTextJa : bigText; },
         true,
         {}},
        {"copy of a folder", [&] { return carry("src/tree", false); }, reason, false, {}},
        {"move of a folder", [&] { return carry("src/tree", true); }, reason, false, {}},
        {"join into a new output",
         [&] { return join("new", abc); },
         [&](bool ja) { return box(P("vol/new"), joinReason(ja)); },
         true,
         {}},
        {"join into a new output under a hidden name",
         [&] {
             fsfault::Scoped noUnnamed(fsfault::Op::Unnamed, EOPNOTSUPP);
             return join("new", abc);
         },
         [&](bool ja) { return box(P("vol/new"), joinReason(ja)); },
         true,
         {}},
        // The output keeps its own bytes and the inputs that went in whole;
        // the part of the input that found the disk full is taken back.
        {"append to an output",
         [&] {
             WriteFile(P("vol/out"), old);
             const std::string shown = join("out", abc);
             EXPECT_TRUE(Read("vol/out") == old + a + b);
             return shown;
         },
         [&](bool ja) { return box(P("vol/out"), joinReason(ja), cutBack(ja)); },
         true,
         {"out"}},
    };
    for (const bool ja : {false, true}) {
        SetLabelLanguageForTesting(ja ? "ja" : "en");
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (ja ? " (ja)" : " (en)"));
            const std::string shown = k.act();
            if (k.wholeMessage)
                EXPECT_EQ(shown, k.message(ja));
            else
                EXPECT_NE(shown.find(k.message(ja)), std::string::npos) << shown;
            EXPECT_EQ(Names(P("vol")), k.left) << "neither the name nor a temporary stays";
            EXPECT_TRUE(Snapshot(P("src")) == sources);
            for (const std::string &name : Names(P("vol"))) fs::remove_all(P("vol/" + name));
            struct statvfs sv {};
            ASSERT_EQ(::statvfs(P("vol").c_str(), &sv), 0);
            EXPECT_EQ(sv.f_bfree, sv.f_blocks) << "the space is given back";
        }
    }

    // A join that fits goes through after.
    Run(P("vol"), "new", {Item("src/a"), Item("src/b")});
    EXPECT_EQ(status, FileJointThread::kCompleted);
    EXPECT_TRUE(Read("vol/new") == a + b);
    EXPECT_EQ(Names(P("vol")), std::vector<std::string>{"new"});
}
