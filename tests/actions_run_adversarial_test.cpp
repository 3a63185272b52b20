// What a run never does to a file, whatever happens: renames that depend on
// each other, bad new names, items that change under the run, destinations
// renamed by the run itself, links, faults half-way, swaps under temporary
// names and a kill -9 in their middle, file systems that cannot rename
// without replacing or cannot keep an attribute. After every case each
// file's bytes must still exist exactly once (or as the action says), never
// overwritten. What a run does is in actions_run_test.cpp; how it stops in
// actions_run_stop_test.cpp.
#include "actions/actionrows.h"
#include "filelist/listeditem.h"
#include "platform/dialogs.h"
#include "platform/folderitem.h"
#include "platform/fsfault.h"
#include "platform/labels.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "window1/window1.h"

#include "support/hangdisk.h"
#include "support/killharness.h"
#include "support/rundriverfixture.h"
#include "support/stickdisk.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace vt;
namespace fs = std::filesystem;

namespace {

using Tree =
    std::map<std::string, std::string>; // relative path -> bytes, "->target" for links, "/" for folders

class RunAdversarial : public test_support::ActionRunTest {
protected:
    // Starts the next case of a table on an empty folder and an empty list.
    void fresh() {
        fsfault::ClearAll();
        for (const auto &e : fs::directory_iterator(root)) fs::remove_all(e.path());
        w->ListBox1()->DeleteAllRows();
        w->ListBox2()->DeleteAllRows();
    }

    // Everything under the temporary folder.
    Tree tree() const {
        Tree t;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
             ++it) {
            const std::string rel = it->path().lexically_relative(root).string();
            if (it->is_symlink())
                t[rel] = "->" + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                t[rel] = "/";
            else
                t[rel] = read(rel);
        }
        return t;
    }
    // The file contents of a tree, sorted: what must survive any rename or move.
    static std::multiset<std::string> contents(const Tree &t) {
        std::multiset<std::string> out;
        for (const auto &[path, bytes] : t)
            if (bytes != "/") out.insert(bytes);
        return out;
    }

    // A fresh case: a, b and c renamed in a cycle (a to b, b to c, c to a).
    void cycleOfThree() {
        fresh();
        file("a", "A");
        file("b", "B");
        file("c", "C");
        action(kReplaceAction);
        row("a", "b");
        row("b", "c");
        row("c", "a");
    }
    static bool allDone(const std::vector<std::string> &messages) {
        return messages == std::vector<std::string>{"完了しました"};
    }
};

} // namespace

// Renames that need each other's names, in one folder: each case ends with
// exactly the expected names holding exactly the expected bytes.
TEST_F(RunAdversarial, SwapsCyclesAndChainsEndWithEveryByteInItsPlace) {
    const std::string parked = "vt-swap-" + std::to_string(::getpid()) + "-0";
    struct Case {
        const char *what;
        Tree before;                                           // files to make
        std::vector<std::pair<std::string, std::string>> rows; // name -> new name
        Tree after;
        bool clean; // every row goes through
    };
    const Case cases[] = {
        {"swap", {{"a", "A"}, {"b", "B"}}, {{"a", "b"}, {"b", "a"}}, {{"a", "B"}, {"b", "A"}}, true},
        {"3-cycle",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {{"a", "b"}, {"b", "c"}, {"c", "a"}},
         {{"a", "C"}, {"b", "A"}, {"c", "B"}},
         true},
        {"chain listed head first",
         {{"1", "one"}, {"2", "two"}, {"3", "three"}},
         {{"1", "2"}, {"2", "3"}, {"3", "4"}},
         {{"2", "one"}, {"3", "two"}, {"4", "three"}},
         true},
        {"chain into a cycle",
         {{"x", "X"}, {"a", "A"}, {"b", "B"}},
         {{"x", "z"}, {"a", "b"}, {"b", "a"}},
         {{"z", "X"}, {"a", "B"}, {"b", "A"}},
         true},
        {"case-only swap",
         {{"a.txt", "lower"}, {"A.txt", "upper"}},
         {{"a.txt", "A.txt"}, {"A.txt", "a.txt"}},
         {{"a.txt", "upper"}, {"A.txt", "lower"}},
         true},
        {"case-only onto another file",
         {{"a.txt", "lower"}, {"A.txt", "upper"}},
         {{"a.txt", "A.txt"}},
         {{"a.txt", "lower"}, {"A.txt", "upper"}},
         false},
        {"the temporary name is taken",
         {{"a", "A"}, {"b", "B"}, {parked, "P"}},
         {{"a", "b"}, {"b", "a"}},
         {{"a", "B"}, {"b", "A"}, {parked, "P"}},
         true},
        {"a row asks for the temporary name while a swap needs one",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {{"a", "b"}, {"b", "a"}, {"c", parked}},
         {{"a", "B"}, {"b", "A"}, {parked, "C"}},
         true},
        {"two rows to one name and a cycle through one of them",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {{"a", "n"}, {"b", "n"}, {"c", "a"}},
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const auto &[name, bytes] : c.before) file(name, bytes);
        action(kReplaceAction);
        for (const auto &[name, newName] : c.rows) row(name, newName);
        const auto messages = run();
        EXPECT_EQ(tree(), c.after);
        EXPECT_EQ(allDone(messages), c.clean) << (messages.empty() ? "" : messages[0]);
    }
}

// A folder renamed together with the items in it, its name taken over by a
// sibling, and a second folder swapped with it.
TEST_F(RunAdversarial, FoldersAndTheirContentsRenamedInOneRun) {
    file("d/x", "DX");
    file("d/y", "DY");
    file("e/x", "EX");
    file("f", "F");
    action(kReplaceAction);
    row("d", "e", true);
    row("e", "d", true);
    row("d/x", "y"); // swap inside d as well
    row("d/y", "x");
    row("e/x", "renamed");
    row("f", "g");
    EXPECT_TRUE(allDone(run()));
    EXPECT_EQ(tree(),
              (Tree{{"e", "/"}, {"e/x", "DY"}, {"e/y", "DX"}, {"d", "/"}, {"d/renamed", "EX"}, {"g", "F"}}));
}

// New names that must never reach the file system: the row is refused and
// named in the message, every other row goes through.
TEST_F(RunAdversarial, BadNewNamesRefuseOnlyTheirRow) {
    file("sub/keep", "K");
    const std::string names[] = {
        "", ".", "..", "../escape", "sub/inner", std::string("a\0b", 3), std::string(256, 'n')};
    for (std::size_t i = 0; i < std::size(names); ++i)
        file("f" + std::to_string(i), "bytes" + std::to_string(i));
    file("ok", "OK");
    action(kReplaceAction);
    Listbox &list = *w->ListBox1();
    for (std::size_t i = 0; i < std::size(names); ++i) {
        row("f" + std::to_string(i));
        list.SetCell(list.LastIndex(), 2, names[i]); // the empty name too
    }
    row("ok", std::string(255, 'm'));
    const Tree before = tree();
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("（" + Str(std::size(names)) + " 件）"), std::string::npos) << messages[0];
    Tree expected = before;
    expected.erase("ok");
    expected[std::string(255, 'm')] = "OK";
    EXPECT_EQ(tree(), expected);
}

// A name that the list shows converted (decomposed kana composed, a
// compatibility ideograph in its unified form) is not a new name: move, copy
// and delete act on the item under its name on disk and never rename it,
// also beside a twin that holds the converted name.
TEST_F(RunAdversarial, MoveCopyAndDeleteNeverRenameAConvertedName) {
    const std::string nfd = "\xE3\x81\x8B\xE3\x82\x99.txt"; // か + combining dakuten
    const std::string nfc = "\xE3\x81\x8C.txt";             // が
    const std::string compat = "\xEF\xA4\xA9.txt";          // U+F929
    const std::string unified = "\xE6\x9C\x97.txt";         // U+6717
    const Tree files{{"src/" + nfd, "decomposed"},
                     {"src/" + nfc, "composed"},
                     {"src/" + compat, "compatibility"},
                     {"src/" + unified, "unified"}};
    struct Case {
        int action;
        const char *srcAfter;  // "same" or "empty"
        const char *destAfter; // "same" or "empty"
    };
    for (const Case c : {Case{11, "same", "same"}, Case{10, "empty", "same"}, Case{12, "empty", "empty"}}) {
        SCOPED_TRACE(c.action);
        fresh();
        for (const auto &[rel, bytes] : files) file(rel, bytes);
        folder("dest");
        std::vector<FolderItemPtr> dropped;
        for (const auto &[rel, bytes] : files) dropped.push_back(FolderItem::FromPath(p(rel)));
        w->deliverDrop(dropped);
        ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
        action(c.action); // refilters: every preview is its row's listed name
        ASSERT_EQ(w->ListBox1()->ListCount(), 4);
        w->PopupMenu15()->SetListIndex(0);
        w->p_MoveFolder = FolderItem::FromPath(p("dest"));
        w->p_CopyFolder = FolderItem::FromPath(p("dest"));
        EXPECT_TRUE(allDone(run()));
        Tree expected{{"src", "/"}, {"dest", "/"}};
        for (const auto &[rel, bytes] : files) {
            const std::string name = rel.substr(4);
            if (std::string(c.srcAfter) == "same") expected["src/" + name] = bytes;
            if (std::string(c.destAfter) == "same") expected["dest/" + name] = bytes;
        }
        EXPECT_EQ(tree(), expected);
    }
}

// Between the preview and the run, or between two yields of the run, a
// folder on a row's path is replaced by a link to another folder holding an
// item of the same name (even a hard link of the listed file itself). The
// row is refused and nothing outside the listed tree changes.
TEST_F(RunAdversarial, AFolderOnThePathReplacedByALinkRefusesTheRow) {
    for (const int act : {2, 10, 12})
        for (const bool hardLink : {false, true})
            for (const bool midRun : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "action " << act << (hardLink ? " hard link" : " other file")
                             << (midRun ? " during the run" : " before the run"));
                fresh();
                file("d/f", "listed");
                folder("other");
                if (hardLink)
                    fs::create_hard_link(p("d/f"), p("other/f"));
                else
                    file("other/f", "other");
                file("z", "Z");
                folder("dest");
                action(act);
                w->PopupMenu15()->SetListIndex(0);
                w->p_MoveFolder = FolderItem::FromPath(p("dest"));
                row("d/f", act == 2 ? "g" : "");
                row("z", act == 2 ? "z2" : "");
                auto swap = [this] {
                    fs::rename(p("d"), p("d-old"));
                    fs::create_directory_symlink(p("other"), p("d"));
                };
                std::vector<std::string> messages;
                if (!midRun) {
                    swap();
                    messages = run();
                } else {
                    // The first yield of the run comes after the first row
                    // was looked at and found to be the listed item.
                    ScopedDialogService scoped(dialogs);
                    dialogs.requests.clear();
                    Scheduler::setSwitchOnEveryYield(true);
                    w->ProgressBar1()->SetVisible(false);
                    w->MyThread2()->p_SelectCheck = false;
                    w->MyThread2()->Run();
                    while (!w->ProgressBar1()->Visible() && Scheduler::step()) {}
                    swap();
                    Scheduler::setSwitchOnEveryYield(false);
                    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
                    messages = dialogs.messages();
                }
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_NE(messages[0].find("（1 件）"), std::string::npos) << messages[0];
                EXPECT_NE(messages[0].find(p("d/f")), std::string::npos) << messages[0];
                EXPECT_EQ(read("other/f"), hardLink ? "listed" : "other");
                EXPECT_EQ(read("d-old/f"), "listed");
                EXPECT_FALSE(exists("other/g"));
                EXPECT_FALSE(exists("dest/f"));
                // The other row went through.
                EXPECT_FALSE(exists("z"));
                EXPECT_EQ(exists(act == 2 ? "z2" : "dest/z"), act != 12);
            }
}

// Pressing Run again on a list that was already run (it keeps the names it
// was listed with) neither undoes nor repeats the first run on what now
// stands at the old paths.
TEST_F(RunAdversarial, RunningAListAgainLeavesOtherItemsAtItsPathsAlone) {
    file("a", "A");
    file("b", "B");
    file("c", "C");
    w->deliverDrop(
        {FolderItem::FromPath(p("a")), FolderItem::FromPath(p("b")), FolderItem::FromPath(p("c"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kReplaceAction);
    Listbox &list = *w->ListBox1();
    ASSERT_EQ(list.ListCount(), 3);
    list.SetCell(0, 2, "b"); // a swap
    list.SetCell(1, 2, "a");
    list.SetCell(2, 2, "c2");
    EXPECT_TRUE(allDone(run()));
    file("c", "new C"); // a new item under the old name
    const Tree afterFirst = tree();
    const auto again = run();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].find("（3 件）"), std::string::npos) << again[0];
    EXPECT_EQ(tree(), afterFirst);
    EXPECT_EQ(read("a"), "B");
    EXPECT_EQ(read("b"), "A");
    EXPECT_EQ(read("c"), "new C");

    // The same for a delete: the new item at a deleted item's path stays.
    fresh();
    file("x", "X");
    w->deliverDrop({FolderItem::FromPath(p("x"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kDeleteAction);
    EXPECT_TRUE(allDone(run()));
    EXPECT_FALSE(exists("x"));
    file("x", "new X");
    const auto deleteAgain = run();
    ASSERT_EQ(deleteAgain.size(), 1u);
    EXPECT_NE(deleteAgain[0].find("（1 件）"), std::string::npos) << deleteAgain[0];
    EXPECT_EQ(read("x"), "new X");
}

// Names with characters that Shift_JIS holds only approximately or not at
// all, or that NFC would replace, are listed as they are on disk: a run
// leaves them alone and a rename changes only what it edits.
TEST_F(RunAdversarial, NamesOutsideShiftJISKeepEveryCharacter) {
    const std::vector<std::string> names = {
        "x\uF929.txt",       // compatibility ideograph (NFC: U+6717)
        "x\uFA10.txt",       // compatibility ideograph (NFC: U+585A)
        "x\u212B.txt",       // angstrom sign (NFC: U+00C5)
        "xe\u0301.txt",      // decomposed é, which Shift_JIS lacks
        "x\u301C\u00A5.txt", // wave dash and yen sign
    };
    for (const auto &n : names) file("f/" + n, n);
    w->deliverDrop({FolderItem::FromPath(p("f"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kNoAction);
    EXPECT_TRUE(allDone(run()));
    Tree expected{{"f", "/"}};
    for (const auto &n : names) expected["f/" + n] = n;
    EXPECT_EQ(tree(), expected);

    action(kReplaceAction); // Search and Replace: x -> y
    w->EditField1()->SetText("x");
    w->EditField2()->SetText("y");
    w->PushButton6()->Push();
    EXPECT_TRUE(allDone(run()));
    expected = {{"f", "/"}};
    for (const auto &n : names) expected["f/y" + n.substr(1)] = n;
    EXPECT_EQ(tree(), expected);
}

// A replacement that fails on some names only: those files keep their names
// (never a hidden bare extension), the others are renamed.
TEST_F(RunAdversarial, ARegularExpressionErrorOnANameNeverRenamesIt) {
    const std::string runaway = std::string(40, 'a') + "!.txt";
    file("g/" + runaway, "runaway");
    file("g/xa.txt", "xa");
    file("g/bcd.txt", "bcd");
    w->deliverDrop({FolderItem::FromPath(p("g"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kReplaceAction);
    w->EditField1()->SetText("(a+)+$"); // hits the engine's match limit on the long name
    w->EditField2()->SetText("b");
    w->Checkbox5()->SetValue(true);
    {
        dialogs.requests.clear();
        ScopedDialogService scoped(dialogs);
        w->PushButton6()->Push();
        EXPECT_EQ(dialogs.messages().size(), 1u);
    }
    EXPECT_TRUE(allDone(run()));
    EXPECT_EQ(tree(),
              (Tree{{"g", "/"}, {"g/" + runaway, "runaway"}, {"g/xb.txt", "xa"}, {"g/bcd.txt", "bcd"}}));
}

// Rows for one item twice, rows whose item vanished or changed kind since
// it was listed.
TEST_F(RunAdversarial, DuplicateAndStaleRowsTouchNothingTwice) {
    file("a", "A");
    file("b", "B");
    file("gone", "G");
    file("became-folder", "F");
    action(kReplaceAction);
    row("a", "a1");
    row("a", "a2"); // the same item asked for another name: refused
    row("b", "b1");
    row("b", "b1"); // the same again: nothing more to do
    row("gone", "gone2");
    row("became-folder", "bf2");
    fs::remove(p("gone"));
    fs::remove(p("became-folder"));
    folder("became-folder/inside");
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("3 件"), std::string::npos) << messages[0];
    EXPECT_EQ(tree(),
              (Tree{{"a1", "A"}, {"b1", "B"}, {"became-folder", "/"}, {"became-folder/inside", "/"}}));
}

// The chosen destination is itself renamed by the run: the items go into
// that folder under its new name, never into another folder that took its
// old name.
TEST_F(RunAdversarial, ADestinationRenamedByTheRunIsFollowed) {
    for (int act : {10, 11}) {
        SCOPED_TRACE(act);
        fresh();
        folder("A");
        folder("B");
        file("x", "X");
        action(act);
        if (act == 10) {
            w->PopupMenu15()->SetListIndex(0);
            w->p_MoveFolder = FolderItem::FromPath(p("A"));
        } else {
            w->p_CopyFolder = FolderItem::FromPath(p("A"));
        }
        row("A", "B", true); // itself refused: it is the destination
        row("B", "A", true);
        row("x");
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].find(p("x")), std::string::npos) << messages[0];
        // The chosen folder A is now named B: x is in it.
        EXPECT_EQ(read("B/x"), "X");
        EXPECT_FALSE(exists("A/x"));
        EXPECT_EQ(exists("x"), act == 11);
    }
}

// A folder moved into its own subfolder, or into the folder it is in,
// stays where it is with all its contents.
TEST_F(RunAdversarial, AFolderIsNeverMovedIntoItself) {
    file("F/sub/deep", "D");
    file("F/top", "T");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    w->p_MoveFolder = FolderItem::FromPath(p("F/sub"));
    row("F", {}, true);
    row("F/sub", {}, true);
    const Tree before = tree();
    const auto messages = run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(p("F")), std::string::npos) << messages[0];
    EXPECT_EQ(tree(), before);
}

// Deleting a folder row with rows inside it, before and after it in the
// view, and links: the link goes, what it points to stays.
TEST_F(RunAdversarial, DeleteTakesTheListedItemsAndNeverALinkTarget) {
    file("keep/target", "T");
    file("keep/dir/in", "I");
    file("F/before", "B");
    file("F/after", "A");
    fs::create_symlink(p("keep/target"), p("link"));
    fs::create_directory_symlink(p("keep/dir"), p("F/dirlink"));
    action(kDeleteAction);
    row("F/before");
    row("F", {}, true);
    row("F/after");
    row("link");
    EXPECT_TRUE(allDone(run()));
    EXPECT_EQ(tree(), (Tree{{"keep", "/"}, {"keep/target", "T"}, {"keep/dir", "/"}, {"keep/dir/in", "I"}}));
}

// A link renamed or moved is the link itself; its target keeps its name and
// place.
TEST_F(RunAdversarial, ALinkIsRenamedAndMovedAsItself) {
    file("target", "T");
    folder("dir");
    folder("dest");
    fs::create_symlink(p("target"), p("link"));
    fs::create_directory_symlink(p("dir"), p("dirlink"));
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    w->p_MoveFolder = FolderItem::FromPath(p("dest"));
    row("link", "link2");
    row("dirlink", "dirlink2");
    EXPECT_TRUE(allDone(run()));
    EXPECT_EQ(tree(), (Tree{{"target", "T"},
                            {"dir", "/"},
                            {"dest", "/"},
                            {"dest/link2", "->" + p("target")},
                            {"dest/dirlink2", "->" + p("dir")}}));
}

// A rename that fails half-way through a cycle: no file is lost, every one
// is somewhere under a name the message tells.
TEST_F(RunAdversarial, AFaultInsideACycleLosesNoFile) {
    // On a file system that cannot exchange names: four renames (park, two
    // moves, unpark), each checking two names.
    for (int skip = 0; skip < 8; ++skip) {
        SCOPED_TRACE(skip);
        cycleOfThree();
        fsfault::Scoped noExchange(fsfault::Op::Exchange, EINVAL);
        fsfault::Scoped fault(fsfault::Op::Rename, EIO, skip, 1);
        const auto messages = run();
        const Tree after = tree();
        EXPECT_EQ(contents(after), (std::multiset<std::string>{"A", "B", "C"}));
        EXPECT_EQ(after.size(), 3u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0], "完了しました");
        for (const auto &[name, bytes] : after) {
            if (name.rfind("vt-swap-", 0) == 0) {
                EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
            }
        }
    }
}

// A move that has to copy (another file system): the source goes only once
// its copy is complete; a failed copy leaves the source and no partial copy.
TEST_F(RunAdversarial, AMoveByCopyKeepsTheSourceUntilTheCopyIsWhole) {
    file("src/F/one", std::string(3 << 20, 'x'));
    file("src/F/two", "2");
    file("src/g", "G");
    folder("dest");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    w->p_MoveFolder = FolderItem::FromPath(p("dest"));
    row("src/F", {}, true);
    row("src/g");
    fsfault::Scoped crossDevice(fsfault::Op::Rename, EXDEV);
    {
        fsfault::Scoped full(fsfault::Op::CopyWrite, ENOSPC, 1, 1);
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(p("src/F")), std::string::npos) << messages[0];
    }
    EXPECT_EQ(read("src/F/one"), std::string(3 << 20, 'x'));
    EXPECT_EQ(read("src/F/two"), "2");
    EXPECT_FALSE(exists("dest/F"));
    EXPECT_EQ(read("dest/g"), "G");
    EXPECT_FALSE(exists("src/g"));
    // Again without the fault: the folder is moved whole.
    w->ListBox1()->DeleteAllRows();
    row("src/F", {}, true);
    EXPECT_TRUE(allDone(run()));
    EXPECT_EQ(read("dest/F/one"), std::string(3 << 20, 'x'));
    EXPECT_EQ(read("dest/F/two"), "2");
    EXPECT_FALSE(exists("src/F"));
}

// A move that has to copy takes a long time; what is written into the
// folder meanwhile was never copied and must not be deleted with the source.
TEST_F(RunAdversarial, AMoveByCopyKeepsWhatAppearedDuringTheCopy) {
    file("src/F/big", std::string(64 << 20, 'b'));
    folder("dest");
    action(kMoveAction);
    w->PopupMenu15()->SetListIndex(0);
    w->p_MoveFolder = FolderItem::FromPath(p("dest"));
    row("src/F", {}, true);
    fsfault::Scoped crossDevice(fsfault::Op::Rename, EXDEV);
    std::atomic<bool> stop{false};
    bool wrote = false;
    std::thread writer([&] {
        // As soon as the copy has started, a new file appears in the source.
        // On a busy machine the move may have removed the folder by then:
        // only a file that was really made counts.
        while (!stop && !exists("dest/F")) std::this_thread::yield();
        if (stop) return;
        const std::string late = p("src/F/late");
        const int fd = ::open(late.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::string text = "written during the move";
        wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
    });
    const auto messages = run();
    stop = true;
    writer.join();
    EXPECT_EQ(read("dest/F/big").size(), std::size_t{64} << 20);
    const bool copiedLate = read("dest/F/late") == "written during the move";
    const bool keptLate = read("src/F/late") == "written during the move";
    EXPECT_TRUE(!wrote || copiedLate || keptLate);
    if (keptLate) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(p("src/F")), std::string::npos) << messages[0];
    }
}

// A copy or move onto a name the destination already holds (a file, a
// folder or a link, by rename or by copy across file systems) changes
// nothing on either side, and nothing of the destination is cleaned away.
TEST_F(RunAdversarial, ANameTakenInTheDestinationIsNeverReplacedOrCleanedUp) {
    struct Case {
        int action;
        bool crossDevice;
    };
    for (const Case c : {Case{10, false}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(std::to_string(c.action) + (c.crossDevice ? " across file systems" : ""));
        fresh();
        file("src/F/f", "source F");
        file("src/g", "source g");
        fs::create_symlink("nowhere", p("src/l"));
        file("dest/F/other", "dest F");
        folder("dest/g");
        file("dest/l", "dest l");
        action(c.action);
        if (c.action == 10) {
            w->PopupMenu15()->SetListIndex(0);
            w->p_MoveFolder = FolderItem::FromPath(p("dest"));
        } else {
            w->p_CopyFolder = FolderItem::FromPath(p("dest"));
        }
        row("src/F", {}, true);
        row("src/g");
        row("src/l");
        const Tree before = tree();
        std::optional<fsfault::Scoped> exdev;
        if (c.crossDevice) exdev.emplace(fsfault::Op::Rename, EXDEV);
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("3 件"), std::string::npos) << messages[0];
        EXPECT_EQ(tree(), before);
    }
}

// A change of letter case where both spellings are one file (hard links
// here, a case-insensitive file system elsewhere) goes through a hidden
// temporary name; should the way back fail too, the message says where the
// file is.
TEST_F(RunAdversarial, ACaseChangeThatFailsTwiceSaysWhereTheFileIs) {
    for (int failures : {0, 1}) {
        SCOPED_TRACE(failures);
        fresh();
        file("a.txt", "content");
        fs::create_hard_link(p("a.txt"), p("A.txt"));
        action(kReplaceAction);
        row("a.txt", "A.txt");
        // Renames: onto the new name, to the temporary name, onto the new
        // name, back; each checks two names for an injected fault.
        std::optional<fsfault::Scoped> fault;
        if (failures) fault.emplace(fsfault::Op::Rename, EIO, 6, 1);
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        const Tree after = tree();
        EXPECT_EQ(contents(after), (std::multiset<std::string>{"content", "content"}));
        for (const auto &[name, bytes] : after) {
            if (name != "a.txt" && name != "A.txt") {
                EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
            }
        }
        EXPECT_EQ(after.count("a.txt"), failures ? 0u : 1u);
    }
}

// Through the window end to end: a dropped folder, new names edited into
// the list as a 3-cycle plus a rename of the folder itself, run from the
// Run button on its worker.
TEST_F(RunAdversarial, ACycleInADroppedFolderRunFromTheRunButton) {
    file("drop/a", "A");
    file("drop/b", "B");
    file("drop/c", "C");
    w->deliverDrop({FolderItem::FromPath(p("drop"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kReplaceAction);
    Listbox &list = *w->ListBox1();
    ASSERT_EQ(list.ListCount(), 4);
    const std::map<std::string, std::string> next{{"a", "b"}, {"b", "c"}, {"c", "a"}, {"drop", "dropped"}};
    for (int i = 0; i < list.ListCount(); ++i) list.SetCell(i, 2, next.at(list.Cell(i, 1)));
    ScopedDialogService scoped(dialogs);
    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton1()->Push();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(tree(), (Tree{{"dropped", "/"}, {"dropped/a", "C"}, {"dropped/b", "A"}, {"dropped/c", "B"}}));
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back(), "完了しました");
}

// Two rows from different folders that arrive in one destination under one
// name: the first goes, the second stays where it is; the same for a move
// one level up out of a folder the run has just renamed.
TEST_F(RunAdversarial, TwoItemsOfOneNameNeverMeetInTheDestination) {
    for (const bool up : {false, true}) {
        SCOPED_TRACE(up ? "one level up" : "chosen folder");
        fresh();
        file("top/one/n", "first");
        file("top/two/n", "second");
        action(kMoveAction);
        if (up) {
            w->PopupMenu15()->SetListIndex(1);
            w->PopupMenu16()->SetListIndex(0);
        } else {
            folder("top/dest");
            w->PopupMenu15()->SetListIndex(0);
            w->p_MoveFolder = FolderItem::FromPath(p("top/dest"));
        }
        row("top/one/n");
        row("top/two/n");
        if (up) row("top/one", "uno", true); // renamed first, moved up last
        const auto messages = run();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(p("top/two/n")), std::string::npos) << messages[0];
        const std::string there = up ? "top/n" : "top/dest/n";
        EXPECT_EQ(fs::is_directory(p("uno")), up);
        EXPECT_EQ(read(there), "first");
        EXPECT_EQ(read("top/two/n"), "second");
        EXPECT_EQ(contents(tree()), (std::multiset<std::string>{"first", "second"}));
    }
}

// Swaps and cycles exchange names in one step where the file system can: no
// item ever takes a temporary name, so none can be left under one.
TEST_F(RunAdversarial, SwapsAndCyclesTakeNoTemporaryName) {
    struct Case {
        const char *what;
        Tree before;
        std::vector<std::pair<std::string, std::string>> rows;
        Tree after;
    };
    const Case cases[] = {
        {"swap", {{"a", "A"}, {"b", "B"}}, {{"a", "b"}, {"b", "a"}}, {{"a", "B"}, {"b", "A"}}},
        {"4-cycle",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}},
         {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "a"}},
         {{"a", "D"}, {"b", "A"}, {"c", "B"}, {"d", "C"}}},
        {"chain into a cycle",
         {{"x", "X"}, {"a", "A"}, {"b", "B"}},
         {{"x", "z"}, {"a", "b"}, {"b", "a"}},
         {{"z", "X"}, {"a", "B"}, {"b", "A"}}},
        {"a file and a folder",
         {{"f", "F"}, {"d/in", "IN"}},
         {{"f", "d"}, {"d", "f"}},
         {{"d", "F"}, {"f", "/"}, {"f/in", "IN"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (const auto &[name, bytes] : c.before) file(name, bytes);
        action(kReplaceAction);
        for (const auto &[name, newName] : c.rows) row(name, newName, fs::is_directory(p(name)));
        fsfault::Scoped noTemporaryName(fsfault::Op::Rename, EIO, 0, -1, "vt-swap-");
        const auto messages = run();
        EXPECT_EQ(tree(), c.after);
        EXPECT_TRUE(allDone(messages)) << (messages.empty() ? "" : messages[0]);
        EXPECT_EQ(fsfault::Fired(fsfault::Op::Rename), 0);
    }
}

// A fault in the middle of a cycle of exchanges: every file keeps its bytes,
// and any item left under a name it did not ask for is named in the message.
TEST_F(RunAdversarial, AFaultAmongExchangesLeavesEveryItemAccountedFor) {
    for (int skip = 0; skip < 6; ++skip) {
        SCOPED_TRACE(skip);
        cycleOfThree();
        fsfault::Scoped fault(fsfault::Op::Rename, EIO, skip);
        const auto messages = run();
        const Tree after = tree();
        EXPECT_EQ(contents(after), (std::multiset<std::string>{"A", "B", "C"}));
        EXPECT_EQ(after.size(), 3u);
        ASSERT_EQ(messages.size(), 1u);
        const std::map<std::string, std::string> owner{{"A", "a"}, {"B", "b"}, {"C", "c"}};
        const std::map<std::string, std::string> wanted{{"A", "b"}, {"B", "c"}, {"C", "a"}};
        for (const auto &[name, bytes] : after) {
            if (name == owner.at(bytes) || name == wanted.at(bytes)) continue;
            EXPECT_NE(messages[0].find("\"" + name + "\""), std::string::npos) << name << ": " << messages[0];
        }
    }
}

// The helper carrying out a run's renames, held while a swap has parked an
// item under a temporary name (the fault hook runs on the helper before
// each call of the file layer): the next rename after the one that parked
// the item waits there until the test lets it go.
std::mutex g_parkMutex;
std::condition_variable g_parkChanged;
bool g_parkedNow = false, g_goOn = false;
void HoldWhileParked(fsfault::Op op, std::string_view name) {
    static thread_local bool parking = false;
    if (op != fsfault::Op::Rename || !OnOffThreadHelper()) return;
    if (name.find("vt-swap-") != std::string_view::npos) {
        parking = true;
        return;
    }
    if (!parking) return;
    parking = false;
    std::unique_lock<std::mutex> lock(g_parkMutex);
    if (g_goOn) return;
    g_parkedNow = true;
    g_parkChanged.notify_all();
    g_parkChanged.wait(lock, [] { return g_goOn; });
}

// Quitting while a swap has parked an item under a temporary name (a file
// system that cannot exchange names): the item is given a proper name before
// the program ends, or the user is told where it is.
TEST_F(RunAdversarial, QuittingInTheMiddleOfASwapLeavesNoTemporaryNameUnsaid) {
    for (const bool renamesFailAfterwards : {false, true}) {
        SCOPED_TRACE(renamesFailAfterwards ? "no name can be given back" : "a name can be given back");
        fresh();
        file("a", "A");
        file("b", "B");
        action(kReplaceAction);
        row("a", "b");
        row("b", "a");
        dialogs.requests.clear();
        ScopedDialogService scoped(dialogs);
        fsfault::Scoped noExchange(fsfault::Op::Exchange, EINVAL);
        g_parkedNow = g_goOn = false;
        fsfault::SetCallHook(HoldWhileParked);
        const auto unhook = OnScopeExit([] { fsfault::SetCallHook(nullptr); });
        w->MyThread2()->p_SelectCheck = false;
        w->MyThread2()->Run();
        auto parked = [&] {
            for (const auto &[name, bytes] : tree())
                if (name.rfind("vt-swap-", 0) == 0) return name;
            return std::string();
        };
        ASSERT_TRUE(vt::testing::WaitFor([] {
            const std::lock_guard<std::mutex> lock(g_parkMutex);
            return g_parkedNow;
        })) << "the swap never parked an item";
        const std::string temp = parked();
        ASSERT_FALSE(temp.empty());
        std::optional<fsfault::Scoped> stuck;
        if (renamesFailAfterwards) stuck.emplace(fsfault::Op::Rename, EIO);
        // The helper goes on while the quit waits for it.
        std::thread letGo([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::lock_guard<std::mutex> lock(g_parkMutex);
            g_goOn = true;
            g_parkChanged.notify_all();
        });
        Scheduler::shutdown(); // what quitting or closing the window does
        letGo.join();
        EXPECT_TRUE(Scheduler::idle());
        ASSERT_TRUE(vt::testing::WaitFor([] { return GivenUpOffThreadCalls() == 0; }));
        stuck.reset();
        const Tree after = tree();
        EXPECT_EQ(contents(after), (std::multiset<std::string>{"A", "B"}));
        if (!renamesFailAfterwards) {
            EXPECT_TRUE(parked().empty());
            EXPECT_TRUE(dialogs.messages().empty());
        } else {
            ASSERT_EQ(dialogs.messages().size(), 1u);
            EXPECT_NE(dialogs.messages()[0].find(p(temp)), std::string::npos) << dialogs.messages()[0];
        }
        w->MP_WindowProtect(false); // the window the quit left locked
    }
}

// The window gets its turn all through a run: while the run looks at the
// rows and plans their new names, and while the renames, swaps through
// temporary names too, run on a helper: none runs on the window's thread.
std::atomic<int> g_renamesOnTheWindow{0}, g_renamesOnHelpers{0};
void CountRenamesByThread(fsfault::Op op, std::string_view) {
    if (op != fsfault::Op::Rename) return;
    (ServingTheWindow() ? g_renamesOnTheWindow : g_renamesOnHelpers).fetch_add(1);
}

TEST_F(RunAdversarial, TheWindowGetsItsTurnsWhileTheRenamesRunOnAHelper) {
    Scheduler::setSwitchOnEveryYield(true);
    const auto reset = OnScopeExit([] { Scheduler::setSwitchOnEveryYield(false); });
    constexpr int kPairs = 6;
    action(kReplaceAction);
    for (int i = 0; i < kPairs; ++i) {
        file("a" + std::to_string(i), "A" + std::to_string(i));
        file("b" + std::to_string(i), "B" + std::to_string(i));
        row("a" + std::to_string(i), "b" + std::to_string(i));
        row("b" + std::to_string(i), "a" + std::to_string(i));
    }
    dialogs.requests.clear();
    ScopedDialogService scoped(dialogs);
    fsfault::Scoped noExchange(fsfault::Op::Exchange, EINVAL);
    g_renamesOnTheWindow = g_renamesOnHelpers = 0;
    fsfault::SetCallHook(CountRenamesByThread);
    const auto unhook = OnScopeExit([] { fsfault::SetCallHook(nullptr); });
    w->MyThread2()->p_SelectCheck = false;
    w->MyThread2()->Run();
    const Tree before = tree();
    int turnsBeforeFirstRename = 0;
    bool renamed = false;
    while (Scheduler::step()) {
        renamed = renamed || tree() != before;
        if (!renamed) ++turnsBeforeFirstRename;
    }
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"完了しました"});
    for (int i = 0; i < kPairs; ++i) EXPECT_EQ(read("a" + std::to_string(i)), "B" + std::to_string(i));
    // Looking at a row and planning its new name each give the window a turn.
    EXPECT_GE(turnsBeforeFirstRename, 2 * 2 * kPairs);
    // Three renames a swap through a temporary name, each seen twice by the
    // seam (its old and its new name).
    EXPECT_GE(g_renamesOnHelpers.load(), 2 * 3 * kPairs);
    EXPECT_EQ(g_renamesOnTheWindow.load(), 0);
}

// On its worker a run keeps the folder it last walked to for the next items
// of that folder: two folders that swap names while items in both are
// renamed, and a chain through a third, still end with every byte in place.
TEST_F(RunAdversarial, FoldersSwappedWithTheirItemsOnTheWorker) {
    file("drop/A/1", "A1");
    file("drop/A/2", "A2");
    file("drop/B/1", "B1");
    file("drop/C/1", "C1");
    w->deliverDrop({FolderItem::FromPath(p("drop"))});
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    action(kReplaceAction);
    Listbox &list = *w->ListBox1();
    ASSERT_EQ(list.ListCount(), 8);
    const std::map<std::string, std::string> next{{"drop/A", "B"},    {"drop/B", "A"},   {"drop/C", "D"},
                                                  {"drop/A/1", "2"},  {"drop/A/2", "1"}, {"drop/B/1", "one"},
                                                  {"drop/C/1", "uno"}};
    for (int i = 0; i < list.ListCount(); ++i) {
        const std::string rel = fs::path(list.Cell(i, 3)).lexically_relative(root).string();
        list.SetCell(i, 2, next.count(rel) ? next.at(rel) : list.Cell(i, 1));
    }
    ScopedDialogService scoped(dialogs);
    dialogs.alertAnswers.push_back(AlertAnswer::Action);
    w->PushButton1()->Push();
    ASSERT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_EQ(tree(), (Tree{{"drop", "/"},
                            {"drop/A", "/"},
                            {"drop/A/one", "B1"},
                            {"drop/B", "/"},
                            {"drop/B/1", "A2"},
                            {"drop/B/2", "A1"},
                            {"drop/D", "/"},
                            {"drop/D/uno", "C1"}}));
    ASSERT_FALSE(dialogs.messages().empty());
    EXPECT_EQ(dialogs.messages().back(), "完了しました");
}

// ---- The run driver on its own --------------------------------------------------
//
// Swaps under temporary names, a kill in the middle of them, file systems
// that cannot rename without replacing or cannot keep an attribute.

namespace {

using test_support::Cells;
using test_support::MountedTmpfs;
using test_support::RunDriverTest;
using vt::testing::KillHarness;
using namespace vt::rundriver;

// Where a file system cannot exchange two names, a swap parks one item under
// a temporary name "vt-swap-<pid>-<n>-<its own name>", cut to the longest
// name a folder takes at a character boundary. Whatever stops the run there
// (a rename that fails, the process killed), every item is under its old
// name, its new name or such a name holding its own.
class SwapUnderTemporaryNames : public RunDriverTest {
protected:
    // Names swapped in pairs and in a cycle of three; one long name of
    // three-byte characters.
    void MakeFiles() {
        pairs = {{"photo 01.jpg", "photo 02.jpg"}, {"a", "b"}, {longA, longB}};
        for (const auto &[x, y] : pairs) {
            Write(x, "content of " + x);
            Write(y, "content of " + y);
            List(x, y);
            List(y, x);
        }
        for (const char *n : {"c1", "c2", "c3"}) Write(n, std::string("content of ") + n);
        List("c1", "c2");
        List("c2", "c3");
        List("c3", "c1");
    }
    // Checks every item: its own name, its new name, or a temporary name
    // made from its own. Returns the temporary names met.
    std::vector<std::string> CheckEveryItem(const std::string &pid) {
        std::map<std::string, std::string> owner; // content -> own name
        std::map<std::string, std::string> wanted;
        for (const Cells &c : cells) {
            owner["content of " + c[kListedNameCell]] = c[kListedNameCell];
            wanted["content of " + c[kListedNameCell]] = c[kPreviewCell];
        }
        const std::regex temporary("vt-swap-" + pid + "-[0-9]+-(.+)");
        std::vector<std::string> temps;
        std::size_t items = 0;
        for (const auto &e : std::filesystem::directory_iterator(root)) {
            const std::string name = e.path().filename().string();
            const std::string bytes = Read(name);
            EXPECT_TRUE(owner.count(bytes)) << name;
            if (!owner.count(bytes)) continue;
            ++items;
            if (name == owner[bytes] || name == wanted[bytes]) continue;
            std::smatch m;
            EXPECT_TRUE(std::regex_match(name, m, temporary)) << name;
            EXPECT_LE(name.size(), 255u);
            if (m.size() == 2) {
                const std::string part = m[1].str();
                EXPECT_EQ(owner[bytes].compare(0, part.size(), part), 0) << name;
                // Never half a character.
                EXPECT_NE(static_cast<unsigned char>(owner[bytes][part.size() - 1]) & 0xC0, 0xC0) << name;
                EXPECT_TRUE(part.size() == owner[bytes].size() ||
                            (static_cast<unsigned char>(owner[bytes][part.size()]) & 0xC0) != 0x80)
                    << name;
            }
            temps.push_back(name);
        }
        EXPECT_EQ(items, owner.size());
        return temps;
    }

    const std::string longA = std::string("A") + [] {
        std::string s;
        for (int i = 0; i < 84; ++i) s += "あ";
        return s;
    }();
    const std::string longB = std::string("B") + longA.substr(1);
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST_F(SwapUnderTemporaryNames, AnItemLeftUnderItsTemporaryNameKeepsItsOwnNameInIt) {
    MakeFiles();
    fsfault::Scoped noExchange(fsfault::Op::Exchange, EINVAL);
    // Parking goes through; no item can leave its temporary name again.
    fsfault::Scoped stuck(fsfault::Op::Rename, EIO, 1, -1, "vt-swap-");
    RunOptions options;
    options.action = kReplaceAction;
    const RunResult r = rundriver::Run(Rows(), options);
    const std::vector<std::string> temps = CheckEveryItem(std::to_string(::getpid()));
    ASSERT_FALSE(temps.empty());
    for (const std::string &t : temps) EXPECT_NE(r.message.find(t), std::string::npos) << r.message;
}

TEST_F(SwapUnderTemporaryNames, AKillInTheMiddleOfSwapsLeavesEveryItemUnderANameThatSaysWhatItIs) {
    KillHarness kill;
    std::size_t killedParked = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        MakeFiles();
        // The child runs the swaps. In the first rounds it is killed at the
        // `round`th step of the run during which an item is parked; in the
        // later ones after a delay from its start.
        const auto job = [&] {
            fsfault::Inject(fsfault::Op::Exchange, EINVAL);
            RunOptions options;
            options.action = kReplaceAction;
            RunHooks hooks;
            hooks.yield = [&] {
                if (round >= 16) return;
                bool parked = false;
                for (const auto &e : std::filesystem::directory_iterator(root))
                    parked = parked || e.path().filename().string().rfind("vt-swap-", 0) == 0;
                if (parked) KillHarness::Step();
            };
            rundriver::Run(Rows(), options, hooks);
            return true;
        };
        const KillHarness::Outcome out =
            kill.Run(job, round < 16 ? KillHarness::AtStep(round + 1)
                                     : KillHarness::After(std::chrono::microseconds(50 * (round - 16))));
        ASSERT_GT(out.pid, 0);
        EXPECT_FALSE(out.hung);
        const pid_t child = out.pid;
        killedParked += CheckEveryItem(std::to_string(child)).empty() ? 0 : 1;
    }
    // Some kills did find an item parked.
    EXPECT_GT(killedParked, 0u);
}

// A destination that cannot take an attribute: the copy's row is not a clean
// success (the copy stands and the text says what it lacks), and the move's
// row fails with its original kept whole.
TEST_F(RunDriverTest, AnAttributeTheDestinationRefusesIsReportedAndAMoveKeepsItsOriginal) {
    std::filesystem::create_directory(p("dest"));
    std::filesystem::create_directory(p("other"));
    // A move within one file system renames and keeps everything: the move
    // goes to another one.
    const MountedTmpfs tmpfs(p("other"), "8m");
    const bool otherFs = tmpfs.mounted();
    Write("noted", "n");
    ASSERT_EQ(::setxattr(p("noted").c_str(), "user.note", "kept", 4, 0), 0);
    const fsfault::Scoped refuse(fsfault::Op::SetXattr, EOPNOTSUPP, 0, -1, "user.note");
    for (const int action : {kCopyAction, kMoveAction}) {
        if (action == kMoveAction && !otherFs) continue;
        SCOPED_TRACE(action);
        cells.clear();
        picked.clear();
        List("noted", "noted");
        const std::string dest = action == kCopyAction ? p("dest") : p("other");
        RunOptions options;
        options.action = action;
        options.moveMode = MoveMode::IntoChosen;
        options.copyFolder = options.moveFolder = FolderItem::FromPath(dest);
        ASSERT_TRUE(options.copyFolder->Pin());
        const RunResult r = rundriver::Run(Rows(), options);
        // The copy is done, its closing text telling what it lacks (as cp -p
        // warns); the move fails, keeping its original.
        EXPECT_EQ(States(r),
                  std::vector<RowState>{action == kCopyAction ? RowState::Done : RowState::Failed});
        EXPECT_EQ(
            r.message.rfind(action == kCopyAction ? "完了しました\n" : "処理できなかった項目があります", 0),
            0u)
            << r.message;
        EXPECT_NE(r.message.find("user.note"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(action == kCopyAction ? "was copied to" : "the original is kept"),
                  std::string::npos)
            << r.message;
        EXPECT_EQ(Read("noted"), "n");
        char value[8] = {};
        EXPECT_EQ(::getxattr(p("noted").c_str(), "user.note", value, sizeof value), 4);
        // The copy stands; the move left nothing at its destination.
        std::size_t inDest = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dest)) ++inDest;
        EXPECT_EQ(inDest, action == kCopyAction ? 1u : 0u);
        if (action == kCopyAction) {
            EXPECT_EQ(Read("dest/noted"), "n");
        }
    }
}

// A row whose item bears the name of a copy's hidden leftover, a complete
// file or folder the user lists (left by a process long gone), or lies in
// such a folder, is never swept as a leftover by the run it is part of: not
// by the copy or move of another row into its folder, not by its own, and
// not when it goes elsewhere itself. A true leftover beside it still goes.
TEST_F(RunDriverTest, ARowNamedLikeALeftoverIsNeverSweptByItsOwnRun) {
    const std::string dead = std::to_string(vt::testing::DeadPid());
    const std::string listed = ".vt-part-" + dead + "-1-report.pdf";
    const std::string stale = ".vt-part-" + dead + "-2-stale";
    struct Case {
        const char *what;
        int action;
        MoveMode mode;
        bool folder;
        bool inside;          // the row lists the file in the folder
        RowState listedEnds;  // the listed item's own row
        const char *listedAt; // where its bytes are afterwards
    };
    const std::string inDest = "dest/" + listed, up = listed;
    for (const Case &c : {
             Case{"copy", kCopyAction, MoveMode::None, false, false, RowState::Failed, inDest.c_str()},
             Case{"copy of a folder", kCopyAction, MoveMode::None, true, false, RowState::Failed,
                  inDest.c_str()},
             Case{"copy of a file in the folder", kCopyAction, MoveMode::None, true, true, RowState::Done,
                  inDest.c_str()},
             Case{"move", kMoveAction, MoveMode::IntoChosen, false, false, RowState::Unchanged,
                  inDest.c_str()},
             Case{"move of a folder", kMoveAction, MoveMode::IntoChosen, true, false, RowState::Unchanged,
                  inDest.c_str()},
             Case{"move one level up", kMoveAction, MoveMode::OneLevelUp, false, false, RowState::Done,
                  up.c_str()},
         }) {
        SCOPED_TRACE(c.what);
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        std::filesystem::create_directories(p("dest/sub"));
        std::filesystem::create_directory(p("src"));
        const std::string report = c.folder ? "dest/" + listed + "/page" : "dest/" + listed;
        if (c.folder) std::filesystem::create_directory(p("dest/" + listed));
        Write(report, "the only report");
        Write("dest/" + stale, "half a copy");
        // Another row goes into `dest` first and sweeps it.
        const bool up1 = c.mode == MoveMode::OneLevelUp;
        Write(up1 ? "dest/sub/other" : "src/other", "other");
        List(up1 ? "dest/sub/other" : "src/other", "other");
        if (c.inside)
            List(report, "page");
        else
            List("dest/" + listed, listed);
        RunOptions options;
        options.action = c.action;
        options.moveMode = c.mode;
        options.copyFolder = options.moveFolder = FolderItem::FromPath(p("dest"));
        ASSERT_TRUE(options.copyFolder->Pin());
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(States(r), (std::vector<RowState>{RowState::Done, c.listedEnds})) << r.message;
        EXPECT_EQ(Read(c.folder ? std::string(c.listedAt) + "/page" : std::string(c.listedAt)),
                  "the only report");
        EXPECT_EQ(Read("dest/other"), "other");
        if (c.inside) {
            EXPECT_EQ(Read("dest/page"), "the only report");
        }
        EXPECT_FALSE(std::filesystem::exists(p("dest/" + stale)));
        if (c.listedEnds == RowState::Failed) {
            // Copied into the folder it is in: its own name is taken.
            EXPECT_NE(r.message.find(p("dest/" + listed)), std::string::npos) << r.message;
            EXPECT_EQ(r.message.find("not found"), std::string::npos) << r.message;
        }
    }
}

// The clean-up of a copy's destination removes hidden leftovers of a
// process that ended (a file and a folder tree here, listed nowhere): the
// closing message names each, in the user's language, never only
// "完了しました".
TEST_F(RunDriverTest, ACopysCleanUpNamesWhatItRemoved) {
    const std::string dead = std::to_string(vt::testing::DeadPid());
    const std::string file = ".vt-part-" + dead + "-2-half.pdf", tree = ".vt-part-" + dead + "-3-photos";
    struct Case {
        const char *language, *head;
    };
    for (const Case &c :
         {Case{"en", "The clean-up removed what a process that ended had left half-made (2):"},
          Case{"ja", "後片付けで、終了したプロセスが作りかけのまま残したものを削除しました（2 件）："}}) {
        SCOPED_TRACE(c.language);
        SetLabelLanguageForTesting(c.language);
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        std::filesystem::create_directories(p("dest/" + tree + "/sub"));
        std::filesystem::create_directory(p("src"));
        Write("dest/" + file, "half a copy");
        Write("dest/" + tree + "/sub/one.jpg", "part of a tree");
        Write("src/a", "a");
        List("src/a", "a");
        RunOptions options;
        options.action = kCopyAction;
        options.copyFolder = FolderItem::FromPath(p("dest"));
        ASSERT_TRUE(options.copyFolder->Pin());
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(States(r), std::vector<RowState>{RowState::Done});
        EXPECT_EQ(Read("dest/a"), "a");
        EXPECT_FALSE(std::filesystem::exists(p("dest/" + file)));
        EXPECT_FALSE(std::filesystem::exists(p("dest/" + tree)));
        EXPECT_EQ(r.message, "完了しました\n\n" + std::string(c.head) + "\n" + p("dest/" + file) + "\n" +
                                 p("dest/" + tree));
    }
}

// On a disk that refuses RENAME_NOREPLACE, as NFS does, folders are renamed,
// moved within it and copied onto it all the same, each once its new name is
// seen to be free; a taken name (a file, a folder with something in it, an
// empty folder) refuses its row and what stands there stays as it was.
class NoRenameFlagsDisk : public RunDriverTest {
protected:
    void SetUp() override {
        RunDriverTest::SetUp();
        VT_NEED_DISK(disk.ok());
        root = disk.root() + "/w";
        std::filesystem::create_directory(root);
        disk.Set("no-rename-flags");
    }
    void MakeFolder(const std::string &name, const std::string &inside = {}) {
        std::filesystem::create_directories(p(name));
        if (!inside.empty()) Write(name + "/" + inside, inside);
    }
    RunResult RunAction(int action, const std::string &destination = {}) {
        RunOptions options;
        options.action = action;
        if (action == kMoveAction) {
            options.moveMode = MoveMode::IntoChosen;
            options.moveFolder = FolderItem::FromPath(p(destination));
            options.moveFolder->Pin();
        } else if (action == kCopyAction) {
            options.copyFolder = FolderItem::FromPath(p(destination));
            options.copyFolder->Pin();
        }
        RunResult r = rundriver::Run(Rows(), options, RunHooks{});
        cells.clear();
        picked.clear();
        return r;
    }
    vt::testing::HangDisk disk;
};

TEST_F(NoRenameFlagsDisk, FoldersAreRenamedMovedAndCopiedAndNothingIsReplaced) {
    using S = std::vector<RowState>;
    // Renames in the folder.
    for (const char *n : {"d1", "d2", "d3", "d4"}) MakeFolder(n, std::string("in-") + n);
    Write("file", "mine");
    MakeFolder("full", "x");
    MakeFolder("empty");
    List("d1", "renamed");
    List("d2", "file");
    List("d3", "full");
    List("d4", "empty");
    RunResult r = RunAction(kReplaceAction);
    EXPECT_EQ(States(r), (S{RowState::Done, RowState::Failed, RowState::Failed, RowState::Failed}))
        << r.message;
    EXPECT_EQ(Read("renamed/in-d1"), "in-d1");
    EXPECT_EQ(Read("d2/in-d2"), "in-d2");
    EXPECT_EQ(Read("d3/in-d3"), "in-d3");
    EXPECT_EQ(Read("d4/in-d4"), "in-d4");
    EXPECT_EQ(Read("file"), "mine");
    EXPECT_EQ(Read("full/x"), "x");
    EXPECT_TRUE(std::filesystem::is_empty(p("empty")));

    // Moves and copies into a folder of the same disk holding the taken names.
    MakeFolder("dest");
    Write("dest/file", "theirs");
    MakeFolder("dest/full", "y");
    MakeFolder("dest/empty");
    for (const char *n : {"full", "empty", "file"}) std::filesystem::rename(p(n), p(std::string("old-") + n));
    MakeFolder("full", "mine");
    MakeFolder("empty", "mine");
    std::filesystem::rename(p("d2"), p("file"));
    for (int action : {kCopyAction, kMoveAction}) {
        SCOPED_TRACE(action == kCopyAction ? "copy" : "move");
        for (const char *n : {"renamed", "full", "empty", "file"}) List(n, n);
        r = RunAction(action, "dest");
        EXPECT_EQ(States(r), (S{RowState::Done, RowState::Failed, RowState::Failed, RowState::Failed}))
            << r.message;
        EXPECT_EQ(Read("dest/renamed/in-d1"), "in-d1");
        EXPECT_EQ(Read("dest/file"), "theirs");
        EXPECT_EQ(Read("dest/full/y"), "y");
        EXPECT_TRUE(std::filesystem::is_empty(p("dest/empty")));
        EXPECT_EQ(Read("full/mine"), "mine");
        EXPECT_EQ(Read("empty/mine"), "mine");
        EXPECT_EQ(Read("file/in-d2"), "in-d2");
        if (action == kCopyAction) {
            EXPECT_EQ(Read("renamed/in-d1"), "in-d1") << "a copy leaves the original";
            std::filesystem::remove_all(p("dest/renamed"));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(p("renamed"))) << "a move takes the original";
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(p("dest"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "file", "full", "renamed"})) << "no temporary stays";
}

// A FUSE disk that numbers its inodes itself gives every new link a number
// of its own, and this one refuses RENAME_NOREPLACE and RENAME_EXCHANGE: a
// rename there goes by a new link and the removal of the old name, and an
// item the run moved is known by that link from then on. Swaps and cycles
// end whole, a row renamed and then moved is still its own item, and a
// Cancel anywhere leaves each file under its old name or its new one, as
// the report says.
class RenumberingDisk : public RunDriverTest {
protected:
    void SetUp() override {
        RunDriverTest::SetUp();
        VT_NEED_DISK(disk.ok());
        root = disk.root() + "/w";
        std::filesystem::create_directory(root);
        disk.Set("no-rename-flags");
        // The disk is what the tests take it for.
        Write("x", "x");
        ASSERT_EQ(::link(p("x").c_str(), p("y").c_str()), 0);
        struct stat x {
        }, y{};
        ASSERT_EQ(::stat(p("x").c_str(), &x), 0);
        ASSERT_EQ(::stat(p("y").c_str(), &y), 0);
        ASSERT_NE(x.st_ino, y.st_ino) << "the disk does not number a link anew";
        std::filesystem::remove(p("x"));
        std::filesystem::remove(p("y"));
    }
    // Every file under the disk's folder: relative path -> bytes.
    Tree Files() const {
        Tree t;
        for (auto it = std::filesystem::recursive_directory_iterator(root);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (!it->is_directory())
                t[it->path().lexically_relative(root).string()] =
                    Read(it->path().lexically_relative(root).string());
        return t;
    }
    void Fresh(const Tree &files) {
        for (const auto &e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
        cells.clear();
        picked.clear();
        for (const auto &[name, bytes] : files) {
            if (name.find('/') != std::string::npos)
                std::filesystem::create_directories(std::filesystem::path(p(name)).parent_path());
            if (bytes == "/")
                std::filesystem::create_directory(p(name));
            else
                Write(name, bytes);
        }
    }
    // Fresh files "bytes of <name>", each listed with its new name; returns
    // them as they stand before the run.
    Tree ListRenames(const std::vector<std::pair<std::string, std::string>> &rows) {
        Tree before;
        for (const auto &[name, newName] : rows) before[name] = "bytes of " + name;
        Fresh(before);
        for (const auto &[name, newName] : rows) List(name, newName);
        return before;
    }
    vt::testing::HangDisk disk{{"--own-ino"}};
};

TEST_F(RenumberingDisk, SwapsAndCyclesEndWholeAndARenamedRowIsMovedAsItself) {
    struct Case {
        const char *what;
        int action;
        Tree before;
        std::vector<std::pair<std::string, std::string>> rows;
        Tree after;
    };
    const Case cases[] = {
        {"swap",
         kReplaceAction,
         {{"a.txt", "A"}, {"b.txt", "B"}},
         {{"a.txt", "b.txt"}, {"b.txt", "a.txt"}},
         {{"a.txt", "B"}, {"b.txt", "A"}}},
        {"3-cycle",
         kReplaceAction,
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {{"a", "b"}, {"b", "c"}, {"c", "a"}},
         {{"a", "C"}, {"b", "A"}, {"c", "B"}}},
        {"a chain, a swap and a 4-cycle",
         kReplaceAction,
         {{"x", "X"}, {"s", "S"}, {"t", "T"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}},
         {{"x", "z"}, {"s", "t"}, {"t", "s"}, {"1", "2"}, {"2", "3"}, {"3", "4"}, {"4", "1"}},
         {{"z", "X"}, {"s", "T"}, {"t", "S"}, {"1", "4"}, {"2", "1"}, {"3", "2"}, {"4", "3"}}},
        {"swapped, then moved",
         kMoveAction,
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"dest", "/"}},
         {{"a", "b"}, {"b", "a"}, {"c", "d"}},
         {{"dest/a", "B"}, {"dest/b", "A"}, {"dest/d", "C"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fresh(c.before);
        for (const auto &[name, newName] : c.rows) List(name, newName);
        RunOptions options;
        options.action = c.action;
        if (c.action == kMoveAction) {
            options.moveMode = MoveMode::IntoChosen;
            options.moveFolder = FolderItem::FromPath(p("dest"));
            ASSERT_TRUE(options.moveFolder->Pin());
        }
        const RunResult r = rundriver::Run(Rows(), options);
        EXPECT_EQ(Files(), c.after);
        EXPECT_EQ(r.message, "完了しました");
        EXPECT_EQ(States(r), std::vector<RowState>(c.rows.size(), RowState::Done));
    }
}

TEST_F(RenumberingDisk, ACancelAnywhereLeavesEachFileUnderANameTheReportGives) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a", "b"}, {"b", "a"}, {"p", "q"}, {"q", "r"}, {"r", "p"}, {"x", "y"}, {"s", "t"}, {"t", "s"}};
    bool ranToItsEnd = false;
    // The stop comes at each point the run asks for it in turn, until it
    // comes too late to stop anything.
    for (int stopAt = 0; stopAt < 200 && !ranToItsEnd; ++stopAt) {
        SCOPED_TRACE(stopAt);
        const Tree before = ListRenames(rows);
        RunOptions options;
        options.action = kReplaceAction;
        RunHooks hooks;
        int asked = 0;
        hooks.stopRequested = [&] { return asked++ >= stopAt; };
        const RunResult r = rundriver::Run(Rows(), options, hooks);
        ranToItsEnd = r.message == "完了しました";
        const Tree after = Files();
        ASSERT_EQ(after.size(), rows.size());
        ASSERT_EQ(r.rows.size(), rows.size());
        int done = 0, notDone = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto &[name, newName] = rows[i];
            const RowState state = r.rows[i].state;
            EXPECT_TRUE(state == RowState::Done || state == RowState::Cancelled) << name;
            const std::string &now = state == RowState::Done ? newName : name;
            ASSERT_TRUE(after.count(now)) << name << " is not under " << now;
            EXPECT_EQ(after.at(now), "bytes of " + name);
            (state == RowState::Done ? done : notDone) += 1;
        }
        // A swap or a cycle is whole: all its rows done, or none.
        for (const auto &[first, last] : {std::pair{0, 1}, std::pair{2, 4}, std::pair{6, 7}})
            for (int k = first + 1; k <= last; ++k)
                EXPECT_EQ(r.rows[static_cast<std::size_t>(k)].state,
                          r.rows[static_cast<std::size_t>(first)].state)
                    << rows[static_cast<std::size_t>(k)].first;
        for (const auto &[name, bytes] : after)
            EXPECT_EQ(name.rfind("vt-swap-", 0), std::string::npos) << name;
        if (!ranToItsEnd) {
            EXPECT_NE(r.message.find("The run was cancelled: " + std::to_string(done) +
                                     " rows done, 0 failed, " + std::to_string(notDone) + " not done"),
                      std::string::npos)
                << r.message;
        }
    }
    EXPECT_TRUE(ranToItsEnd);
}

// A run broken off (the program quits) while an item of a cycle is parked,
// at each step of the cycle in turn: the cycle ends whole, finished or put
// back, with no item left under a temporary name.
TEST_F(RenumberingDisk, ARunBrokenOffWhileAnItemIsParkedLeavesItsCycleWhole) {
    struct Quit {};
    const Tree own{{"a", "A"}, {"b", "B"}, {"c", "C"}};
    const Tree renamed{{"a", "C"}, {"b", "A"}, {"c", "B"}};
    bool quitAfterTheCycle = false;
    for (int step = 1; !quitAfterTheCycle && step < 10; ++step) {
        SCOPED_TRACE(step);
        Fresh(own);
        List("a", "b");
        List("b", "c");
        List("c", "a");
        RunOptions options;
        options.action = kReplaceAction;
        RunHooks hooks;
        int parkedSteps = 0;
        hooks.yield = [&] {
            for (const auto &e : std::filesystem::directory_iterator(root))
                if (e.path().filename().string().rfind("vt-swap-", 0) == 0 && ++parkedSteps == step)
                    throw Quit{};
        };
        try {
            rundriver::Run(Rows(), options, hooks);
            quitAfterTheCycle = true;
        } catch (const Quit &) {}
        const Tree after = Files();
        EXPECT_TRUE(after == own || after == renamed) << ::testing::PrintToString(after);
    }
    EXPECT_TRUE(quitAfterTheCycle);
}

// A rename that fails anywhere in a swap or a cycle: the swap or cycle is
// put back whole, every member under its own name, and the report lists
// every row that is not done.
TEST_F(RenumberingDisk, AFailedStepPutsItsSwapOrCycleBackWhole) {
    const std::vector<std::pair<std::string, std::string>> rows = {{"a", "b"}, {"b", "a"}, {"p", "q"},
                                                                   {"q", "r"}, {"r", "p"}, {"x", "y"}};
    const std::vector<std::vector<int>> wholes = {{0, 1}, {2, 3, 4}};
    bool pastTheLastStep = false;
    for (int skip = 0; skip < 100 && !pastTheLastStep; ++skip) {
        SCOPED_TRACE(skip);
        const Tree before = ListRenames(rows);
        RunOptions options;
        options.action = kReplaceAction;
        RunResult r;
        {
            const fsfault::Scoped fault(fsfault::Op::Rename, EIO, skip, 1);
            r = rundriver::Run(Rows(), options);
            pastTheLastStep = fsfault::Fired(fsfault::Op::Rename) == 0;
        }
        const Tree after = Files();
        ASSERT_EQ(after.size(), rows.size());
        std::size_t notDone = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool done = r.rows[i].state == RowState::Done;
            const std::string &now = done ? rows[i].second : rows[i].first;
            ASSERT_TRUE(after.count(now)) << rows[i].first << " is not under " << now;
            EXPECT_EQ(after.at(now), "bytes of " + rows[i].first);
            notDone += done ? 0 : 1;
        }
        for (const std::vector<int> &whole : wholes)
            for (int k : whole)
                EXPECT_EQ(r.rows[static_cast<std::size_t>(k)].state,
                          r.rows[static_cast<std::size_t>(whole[0])].state)
                    << rows[static_cast<std::size_t>(k)].first;
        EXPECT_EQ(r.message.find("left under the name"), std::string::npos) << r.message;
        if (notDone == 0)
            EXPECT_EQ(r.message, "完了しました");
        else
            EXPECT_EQ(
                r.message.rfind("処理できなかった項目があります（" + std::to_string(notDone) + " 件）", 0),
                0u)
                << r.message;
    }
    EXPECT_TRUE(pastTheLastStep);
}

// A run keeps the destination folder open from one item to the next. When
// the folder is replaced at its path part-way through a batch (renamed away
// and a new one made there), every item after that goes where the path now
// leads, none into the folder moved away, and no file is lost or doubled.
std::atomic<bool> g_destSwapped{false};
std::string g_swapDest;
void SwapDestinationBeforeF05(fsfault::Op op, std::string_view name) {
    // The last step's look at the item, before it reaches the destination.
    if (op != fsfault::Op::Stat || name != "f05" || g_destSwapped.exchange(true)) return;
    fs::rename(g_swapDest, g_swapDest + ".old");
    fs::create_directory(g_swapDest);
}

using ReplacedDestination = test_support::RunDriverTest;

TEST_F(ReplacedDestination, ItemsAfterTheSwapGoWhereThePathLeads) {
    for (const int action : {kMoveAction, kCopyAction}) {
        SCOPED_TRACE(action == kMoveAction ? "move" : "copy");
        for (const auto &e : fs::directory_iterator(root)) fs::remove_all(e.path());
        cells.clear();
        picked.clear();
        fs::create_directory(p("src"));
        fs::create_directory(p("dest"));
        constexpr int kFiles = 10;
        const auto name = [](int i) { return "f0" + std::to_string(i); };
        for (int i = 0; i < kFiles; ++i) {
            Write("src/" + name(i), "bytes of " + name(i));
            List("src/" + name(i), name(i));
        }
        RunOptions options;
        options.action = action;
        options.moveMode = MoveMode::IntoChosen;
        options.moveFolder = options.copyFolder = FolderItem::FromPath(p("dest"));
        ASSERT_TRUE(options.moveFolder->Pin());
        g_swapDest = p("dest");
        g_destSwapped = false;
        // On a worker, as the window runs it: the rows go to an off-thread
        // helper in one batch, which keeps its folders reached.
        rundriver::RunResult r;
        Thread worker;
        worker.setRunHandler([&](Thread &) { r = rundriver::Run(Rows(), options); });
        fsfault::SetCallHook(SwapDestinationBeforeF05);
        worker.Run();
        ASSERT_TRUE(Scheduler::waitIdle(std::chrono::seconds(120)));
        fsfault::SetCallHook(nullptr);
        ASSERT_TRUE(g_destSwapped);
        EXPECT_EQ(States(r), std::vector<RowState>(kFiles, RowState::Done)) << r.message;
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(name(i));
            const bool inOld = fs::exists(p("dest.old/" + name(i)));
            const bool inNew = fs::exists(p("dest/" + name(i)));
            EXPECT_TRUE(i < 5 ? inOld && !inNew : inNew && !inOld);
            EXPECT_EQ(Read((inNew ? "dest/" : "dest.old/") + name(i)), "bytes of " + name(i));
            EXPECT_EQ(fs::exists(p("src/" + name(i))), action == kCopyAction);
        }
    }
}

// Disks as people carry them (exFAT and FAT sticks, phones and cloud folders
// through FUSE): names fold letter case, each spelling of a name shows an
// inode number of its own, and there are neither rename flags nor hard
// links. A case-only rename is the item's own business there, other renames
// take their names as folders do, and swaps, cycles and chains across case
// end whole; new names that fold together are refused, each row naming the
// other's. Checked on what the disk holds afterwards: names, bytes, and
// nothing left under a hidden or temporary name.
class StickRenames : public RunDriverTest {
protected:
    struct Case {
        const char *what;
        Tree before; // name -> bytes ("/" a folder, "dir/x" inside one)
        std::vector<std::pair<std::string, std::string>> rows;
        Tree after;
        std::vector<RowState> states;
        bool foldsBeyondAscii = false; // only a disk that folds more than ASCII
        int action = kReplaceAction;
    };

    static std::vector<Case> Cases() {
        using S = std::vector<RowState>;
        const RowState done = RowState::Done, failed = RowState::Failed;
        return {
            {"a file's case",
             {{"photo.jpg", "P"}},
             {{"photo.jpg", "PHOTO.JPG"}},
             {{"PHOTO.JPG", "P"}},
             S{done},
             false,
             kCaseAction},
            {"a folder's case",
             {{"dir", "/"}, {"dir/in.txt", "I"}},
             {{"dir", "Dir"}},
             {{"Dir", "/"}, {"Dir/in.txt", "I"}},
             S{done},
             false,
             kCaseAction},
            {"search and replace",
             {{"report.txt", "R"}},
             {{"report.txt", "Report.txt"}},
             {{"Report.txt", "R"}},
             S{done}},
            {"full-width and Japanese",
             {{"写真ａｂｃ.txt", "J"}},
             {{"写真ａｂｃ.txt", "写真ＡＢＣ.txt"}},
             {{"写真ＡＢＣ.txt", "J"}},
             S{done},
             true,
             kCaseAction},
            {"a new name", {{"f.txt", "F"}}, {{"f.txt", "g.txt"}}, {{"g.txt", "F"}}, S{done}},
            {"a swap across case",
             {{"a.txt", "A"}, {"b.txt", "B"}},
             {{"a.txt", "B.txt"}, {"b.txt", "A.txt"}},
             {{"B.txt", "A"}, {"A.txt", "B"}},
             S{done, done}},
            {"a cycle across case",
             {{"a", "1"}, {"b", "2"}, {"c", "3"}},
             {{"a", "B"}, {"b", "C"}, {"c", "A"}},
             {{"B", "1"}, {"C", "2"}, {"A", "3"}},
             S{done, done, done}},
            {"a chain across case",
             {{"x.txt", "X"}, {"y.txt", "Y"}},
             {{"x.txt", "Y.TXT"}, {"y.txt", "z.txt"}},
             {{"Y.TXT", "X"}, {"z.txt", "Y"}},
             S{done, done}},
            {"another item's name in another case",
             {{"m.txt", "M"}, {"n.txt", "N"}},
             {{"m.txt", "N.TXT"}},
             {{"m.txt", "M"}, {"n.txt", "N"}},
             S{failed}},
            {"two new names that fold together",
             {{"p.txt", "P"}, {"q.txt", "Q"}},
             {{"p.txt", "New.txt"}, {"q.txt", "NEW.txt"}},
             {{"p.txt", "P"}, {"q.txt", "Q"}},
             S{failed, failed}},
        };
    }

    // Runs every case, each in a folder of its own under `top` on the disk;
    // `onDisk(folder)` then reads what the disk really holds there.
    void RunCases(const std::string &top, bool foldsBeyondAscii, const std::function<bool()> &remount,
                  const std::function<Tree(const std::string &)> &onDisk) {
        const std::vector<Case> cases = Cases();
        std::vector<RunResult> results;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case &c = cases[k];
            results.emplace_back();
            if (c.foldsBeyondAscii && !foldsBeyondAscii) continue;
            root = top + "/case" + std::to_string(k);
            std::filesystem::create_directory(root);
            for (const auto &[name, bytes] : c.before)
                if (bytes == "/")
                    std::filesystem::create_directory(p(name));
                else
                    Write(name, bytes);
            cells.clear();
            picked.clear();
            for (const auto &[name, newName] : c.rows) List(name, newName);
            RunOptions options;
            options.action = c.action;
            results.back() = rundriver::Run(Rows(), options);
        }
        ASSERT_TRUE(remount());
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case &c = cases[k];
            if (c.foldsBeyondAscii && !foldsBeyondAscii) continue;
            SCOPED_TRACE(c.what);
            const RunResult &r = results[k];
            EXPECT_EQ(States(r), c.states) << r.message;
            EXPECT_EQ(onDisk("case" + std::to_string(k)), c.after) << "names, bytes, nothing hidden";
            if (c.states == std::vector<RowState>(c.states.size(), RowState::Done)) {
                EXPECT_EQ(r.message, "完了しました");
            } else if (c.rows.size() == 2) {
                // Refused at the plan: each row names the other's new name.
                EXPECT_NE(r.rows[0].reason.find(c.rows[1].second), std::string::npos) << r.rows[0].reason;
                EXPECT_NE(r.rows[1].reason.find(c.rows[0].second), std::string::npos) << r.rows[1].reason;
            } else {
                EXPECT_NE(r.rows[0].reason.find("already taken"), std::string::npos) << r.rows[0].reason;
            }
        }
    }

    // What a folder holds: names as the disk lists them, and bytes.
    static Tree Listed(const std::string &folder) { return vt::testing::StickDisk::Listed(folder); }
};

TEST_F(StickRenames, OnTheTestsStickLikeDisk) {
    vt::testing::HangDisk disk;
    VT_NEED_DISK(disk.ok());
    disk.Set("fold-case ino-per-spelling no-links no-rename-flags");
    // The backing folder is what the disk holds, under no cache.
    RunCases(
        disk.root(), false, [] { return true; },
        [&](const std::string &folder) { return Listed(disk.backing() + "/" + folder); });
}

TEST_F(StickRenames, OnARealExFatStick) {
    vt::testing::StickDisk disk(vt::testing::StickDisk::Kind::ExFat);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    RunCases(
        disk.root(), true, [&] { return disk.Remount(); },
        [&](const std::string &folder) { return Listed(disk.root() + "/" + folder); });
}

} // namespace
