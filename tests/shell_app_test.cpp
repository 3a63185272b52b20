// The menu bar, the About window, the Help commands and the open-document
// requests, offscreen and without the main window.
#include "platform/menu.h"
#include "platform/opendoc.h"
#include "platform/resources.h"
#include "platform/scope.h"
#include "platform/window.h"
#include "shell/about.h"
#include "shell/app.h"
#include "shell/site.h"
#include "support/waitfor.h"
#include "window1/menubar1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;

// Presses and releases a mouse button on a widget, as a user's click would.
void click(QWidget *w, Qt::MouseButton button) {
    // The point (5, 5) is in the widget's own coordinates, and mapToGlobal gives the matching
    // screen position. The press carries the button as both the changed and the held button, and
    // the release holds none, so the pair reads as one full click. sendEvent delivers it at once,
    // so its effects are visible when click returns.
    const QPointF p(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), button, button, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Records the addresses handed to the browser.
struct UrlRecorder {
    std::vector<std::string> opened;
    UrlRecorder() {
        // The lambda captures this, so the recorder must outlive every open made while it is
        // installed. The destructor installs an empty opener so later tests record nothing here.
        SetUrlOpenerForTesting([this](const std::string &a) { opened.push_back(a); });
    }
    ~UrlRecorder() { SetUrlOpenerForTesting({}); }
};

// Installs a function that is handed the rows a contextual menu would show and returns the chosen
// index; the tests use -1 for a dismissed menu. The destructor clears the scripted choice when the
// scope ends.
struct ScriptedMenu {
    explicit ScriptedMenu(std::function<int(const std::vector<std::string> &)> f) {
        ContextualMenu::setScriptedChoice(std::move(f));
    }
    ~ScriptedMenu() { ContextualMenu::setScriptedChoice({}); }
};

// Closes the About window a test left open, at the end of the scope.
auto CloseAboutAtEnd() {
    return OnScopeExit([] {
        // ImplicitIfOpen gives null when no About window is open, so a test that already closed
        // its window is left as it is.
        if (applemenu *w = Window::ImplicitIfOpen<applemenu>()) w->Close();
    });
}

TEST(MenuBar1Test, MenusAndItemsInOrder) {
    struct Expected {
        const char *name, *cls, *text;
        // The check compares a separator's shortcut with "" and expects isSeparator exactly when
        // this is nullopt.
        std::optional<const char *> shortcut; // nullopt: separator, never set
    };
    const std::vector<std::pair<Expected, std::vector<Expected>>> table = {
        {{"FileMenu", "MenuItem", "&File", ""}, {{"FileQuit", "QuitMenuItem", "Quit", "Cmd+Q"}}},
        {{"EditMenu", "MenuItem", "&Edit", ""},
         {{"EditUndo", "MenuItem", "&Undo", "Cmd+Z"},
          {"UntitledMenu1", "MenuItem", "-", std::nullopt},
          {"EditCut", "MenuItem", "Cu&t", "Cmd+X"},
          {"EditCopy", "MenuItem", "&Copy", "Cmd+C"},
          {"EditPaste", "MenuItem", "&Paste", "Cmd+V"},
          {"EditClear", "MenuItem", "&Delete", ""},
          {"UntitledMenu0", "MenuItem", "-", std::nullopt},
          {"EditSelectAll", "MenuItem", "Select &All", "Cmd+A"}}},
        {{"HelpMenu", "MenuItem", "Help", ""},
         {{"ExtraVandryToolsSite", "MenuItem", "Vandry Tools Web Site", ""},
          {"ExtraAboutVandryTools", "AppleMenuItem", "About Vandry Tools", ""}}},
    };
    MenuBar1 &bar = TheMenuBar1();
    // Both calls must return the same object, compared by address.
    EXPECT_EQ(&bar, &TheMenuBar1());
    EXPECT_TRUE(bar.isA("MenuBar"));

    // An ASSERT inside the lambda returns only from the lambda, so a null item skips its own
    // checks while the loops go on.
    auto check = [](MenuItem *item, const Expected &e) {
        ASSERT_NE(item, nullptr) << e.name;
        EXPECT_EQ(item->Name(), e.name);
        EXPECT_STREQ(item->className(), e.cls) << e.name;
        EXPECT_EQ(item->Text(), e.text) << e.name;
        EXPECT_EQ(item->KeyboardShortcut(), e.shortcut.value_or("")) << e.name;
        EXPECT_EQ(item->isSeparator(), !e.shortcut.has_value()) << e.name;
        EXPECT_TRUE(item->AutoEnable()) << e.name;
        EXPECT_TRUE(item->Enabled()) << e.name;
    };
    // Failing this ends the test before table[m] could be read past its three rows.
    ASSERT_EQ(bar.Count(), 3);
    for (int m = 0; m < 3; ++m) {
        MenuItem *menu = bar.Item(m);
        check(menu, table[m].first);
        // Stops before menu->Item(i) is paired with a table row that does not exist.
        ASSERT_EQ(menu->Count(), static_cast<int>(table[m].second.size())) << table[m].first.name;
        for (int i = 0; i < menu->Count(); ++i)
            check(menu->Item(i), table[m].second[static_cast<std::size_t>(i)]);
    }
}

TEST(MenuBar1Test, QtBarShowsCtrlShortcutsAndSeparators) {
    QWidget host;
    // Builds a Qt menu bar from the same items, with host as its parent widget.
    QMenuBar *qbar = TheMenuBar1().buildQtMenuBar(&host);
    const QList<QAction *> menus = qbar->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&File"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Help"));

    const QList<QAction *> file = menus[0]->menu()->actions();
    ASSERT_EQ(file.size(), 1);
    // Shortcuts written with Cmd in the item table come out as Ctrl in the Qt actions.
    EXPECT_EQ(file[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    const QList<QAction *> edit = menus[1]->menu()->actions();
    // Eight actions: the separators keep their places at 1 and 6, and EditClear at 5 has an empty
    // key sequence, like its empty shortcut.
    ASSERT_EQ(edit.size(), 8);
    EXPECT_TRUE(edit[1]->isSeparator());
    EXPECT_TRUE(edit[6]->isSeparator());
    EXPECT_EQ(edit[5]->text(), QStringLiteral("&Delete"));
    EXPECT_TRUE(edit[5]->shortcut().isEmpty());
    EXPECT_EQ(edit[7]->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
}

// The window and its canvas have the same size, 400 by 155, so the canvas covers the whole window.
TEST(AboutWindowTest, BuiltFromItsRecords) {
    const auto cleanup = CloseAboutAtEnd();
    applemenu &w = TheApplemenu();
    EXPECT_EQ(w.Width(), 400);
    EXPECT_EQ(w.Height(), 155);
    EXPECT_EQ(w.Title(), "Quenlis");
    EXPECT_EQ(w.Frame(), 2);
    EXPECT_TRUE(w.HasBackColor());
    EXPECT_EQ(w.BackColor(), (Color{255, 255, 255}));

    std::vector<std::string> names;
    // Member order is the order the window's records list them.
    for (Object *o : w.members()) names.push_back(dynamic_cast<Control *>(o)->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Canvas1", "StaticText1", "StaticText2", "StaticText4",
                                               "ContextualMenu1"}));

    Canvas *c = w.Canvas1();
    EXPECT_EQ(std::vector<int>({c->Left(), c->Top(), c->Width(), c->Height()}),
              std::vector<int>({0, 0, 400, 155}));

    Label *ver = w.StaticText1();
    EXPECT_EQ(ver->Text(), "Ver. 1.1 ");
    EXPECT_EQ(std::vector<int>({ver->Left(), ver->Top(), ver->Width(), ver->Height()}),
              std::vector<int>({308, 57, 72, 15}));
    EXPECT_TRUE(ver->Bold());
    EXPECT_TRUE(ver->Italic());
    EXPECT_EQ(ver->TextSize(), 12);
    EXPECT_EQ(ver->TextFont(), "Helvetica");
    for (Label *l : {w.StaticText1(), w.StaticText2(), w.StaticText4()}) {
        EXPECT_EQ(l->TextAlign(), 2) << l->Name();
        EXPECT_EQ(l->TextColor(), (Color{102, 102, 102})) << l->Name();
        // Each of the three labels sits on the canvas, not directly on the window.
        EXPECT_EQ(l->Container(), c) << l->Name();
        EXPECT_FALSE(l->Text().empty()) << l->Name();
    }
    EXPECT_EQ(w.StaticText2()->TextSize(), 9);
    EXPECT_EQ(w.StaticText4()->TextSize(), 9);
    // The right edges line up at x = 382 for StaticText2 and StaticText4. StaticText1 ends at 308
    // + 72 = 380.
    EXPECT_EQ(w.StaticText2()->Left() + w.StaticText2()->Width(), 382);
    EXPECT_EQ(w.StaticText4()->Left() + w.StaticText4()->Width(), 382);
}

TEST(AboutWindowTest, ShippedTitlePictureFillsTheCanvas) {
    // The cached picture and the testing folder are reset, so the picture must come from the
    // folder ResourcesFolder() reports, at the canvas's size.
    ForgetTitlePictureForTesting();
    SetResourcesFolderForTesting("");
    const QImage pic = Vandry2Title();
    ASSERT_FALSE(pic.isNull()) << "resources folder: " << ResourcesFolder();
    EXPECT_EQ(pic.size(), QSize(400, 155));
}

TEST(AboutWindowTest, MissingPictureGivesBlankCanvasAndIsLookedForAgain) {
    const auto cleanup = CloseAboutAtEnd();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ForgetTitlePictureForTesting();
    // An empty temporary folder holds no title picture.
    SetResourcesFolderForTesting(dir.path().toStdString());

    applemenu &first = TheApplemenu();
    // With no picture the window is still built; only the canvas backdrop is null.
    EXPECT_TRUE(first.Canvas1()->Backdrop().isNull());
    EXPECT_EQ(first.StaticText1()->Text(), "Ver. 1.1 ");
    first.Close();

    // The picture appears: the next window finds it.
    QImage made(400, 155, QImage::Format_RGB32);
    made.fill(Qt::darkBlue);
    const QString file = dir.filePath(QStringLiteral("Vandry2Title.jpg"));
    // PNG data under a .jpg name: the loader must go by the content, not the extension.
    ASSERT_TRUE(made.save(file, "PNG")); // read by content, whatever the name says
    applemenu &second = TheApplemenu();
    EXPECT_NE(&second, &first);
    // A missing picture is not remembered, so the second window looks again and finds it.
    EXPECT_EQ(second.Canvas1()->Backdrop().size(), QSize(400, 155));
    second.Close();

    // Once loaded it is kept: the file is not read again.
    ASSERT_TRUE(QFile::remove(file));
    // The file is gone, yet the third window still shows the picture, so the first successful load
    // is kept.
    applemenu &third = TheApplemenu();
    EXPECT_EQ(third.Canvas1()->Backdrop().size(), QSize(400, 155));
    third.Close();

    // Restores the shipped folder and clears the cache so later tests load the real picture.
    SetResourcesFolderForTesting("");
    ForgetTitlePictureForTesting();
}

TEST(AboutWindowTest, ContextualClickOffersOneRowThatOpensTheSite) {
    const auto cleanup = CloseAboutAtEnd();
    UrlRecorder urls;
    std::vector<std::vector<std::string>> shown;
    // Captured by reference: the assignment at 235 changes what the next scripted menu returns.
    int choice = -1; // dismissed
    ScriptedMenu scripted([&](const std::vector<std::string> &rows) {
        shown.push_back(rows);
        return choice;
    });

    applemenu &w = TheApplemenu();
    // On the picture and on a label alike; dismissing the menu does nothing.
    click(w.Canvas1()->widget(), Qt::RightButton);
    click(w.StaticText1()->widget(), Qt::RightButton);
    click(w.Canvas1()->widget(), Qt::RightButton);
    // Three right clicks, three menus. Each shows the single row, and a dismissed menu neither
    // opens an address nor closes the window.
    ASSERT_EQ(shown.size(), 3u);
    for (const auto &rows : shown) EXPECT_EQ(rows, std::vector<std::string>{"Corvessa HPへ"});
    EXPECT_TRUE(urls.opened.empty());
    EXPECT_FALSE(w.isClosed());

    choice = 0;
    click(w.Canvas1()->widget(), Qt::RightButton);
    // Choosing row 0 hands WebSiteAddress() to the opener, and the window stays open.
    EXPECT_EQ(urls.opened, std::vector<std::string>{WebSiteAddress()});
    EXPECT_EQ(WebSiteAddress(), "https://vandry-tools.example/");
    EXPECT_FALSE(w.isClosed());
    // After four menus the list still has one row, so showing the menu does not add rows again.
    EXPECT_EQ(w.ContextualMenu1()->ListCount(), 1);
}

TEST(AboutWindowTest, MenuActionComparesTextIgnoringCase) {
    const auto cleanup = CloseAboutAtEnd();
    applemenu &w = TheApplemenu();
    // Matching ignores case: both spellings of the row open the site. A shorter text or an empty
    // text opens nothing.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Corvessa HPへ", true}, {"CORVESSA hpへ", true}, {"Corvessa HP", false}, {"", false}};
    for (const auto &[text, opens] : cases) {
        // A fresh recorder for each case makes every count start at zero.
        UrlRecorder urls;
        w.ContextualMenu1_Action(*w.ContextualMenu1(), text);
        EXPECT_EQ(urls.opened.size(), opens ? 1u : 0u) << text;
    }
}

TEST(AboutWindowTest, PlainClickClosesAndTheNextRequestBuildsAFreshWindow) {
    // On the picture, then on a label.
    for (bool onLabel : {false, true}) {
        applemenu &w = TheApplemenu();
        // A plain left click closes the window, whether it lands on the canvas or on a label.
        click(onLabel ? w.StaticText4()->widget() : w.Canvas1()->widget(), Qt::LeftButton);
        EXPECT_TRUE(w.isClosed()) << onLabel;
        EXPECT_EQ(Window::ImplicitIfOpen<applemenu>(), nullptr) << onLabel;
        // Lets queued events run before the next TheApplemenu call builds another window.
        QApplication::processEvents();
    }
    applemenu &fresh = TheApplemenu();
    EXPECT_FALSE(fresh.isClosed());
    fresh.Close();
}

TEST(AppTest, StartupPartsBindTheHelpCommandsByName) {
    UrlRecorder urls;
    App::_InitFileTypes();
    ASSERT_TRUE(FileTypes1::pAll);
    EXPECT_EQ(FileTypes1::pAll->Name, "all");
    EXPECT_EQ(FileTypes1::pAll->Extensions, "");
    EXPECT_EQ(FileTypes1::pAll->MacType, "????");
    EXPECT_EQ(FileTypes1::pAll->MacCreator, "????");

    App &app = App::_NewAppInstance();
    EXPECT_EQ(TheApp(), &app);
    EXPECT_EQ(app.menuBar(), &TheMenuBar1());
    // Binds the Help items to their commands by item name; InvokeMenuItem returns true when a
    // bound command handled the item.
    App::_ApplicationAddMenuHandlers();

    MenuBar1 &bar = TheMenuBar1();
    EXPECT_TRUE(InvokeMenuItem(*bar.Find("ExtraVandryToolsSite")));
    EXPECT_EQ(urls.opened, std::vector<std::string>{WebSiteAddress()});

    // About: shown modally until a click closes it.
    bool wasOpenWhileModal = false;
    // The About command runs the window modally, so InvokeMenuItem does not return until it
    // closes. This timer fires inside that modal loop, records whether the frame is visible, then
    // clicks to close it; without the click the test would block.
    QTimer::singleShot(0, [&] {
        applemenu *w = Window::ImplicitIfOpen<applemenu>();
        wasOpenWhileModal = w && w->frame()->isVisible();
        if (w) click(w->Canvas1()->widget(), Qt::LeftButton);
    });
    EXPECT_TRUE(InvokeMenuItem(*bar.Find("ExtraAboutVandryTools")));
    EXPECT_TRUE(wasOpenWhileModal);
    EXPECT_EQ(Window::ImplicitIfOpen<applemenu>(), nullptr);

    // After _Exit, TheApp and pAll are both cleared and the Help bindings no longer apply.
    App::_Exit();
    EXPECT_EQ(TheApp(), nullptr);
    EXPECT_FALSE(FileTypes1::pAll);
    // Unbound: the command falls back to the item's own (empty) action.
    EXPECT_FALSE(InvokeMenuItem(*bar.Find("ExtraVandryToolsSite")));
    // Still 1: the unbound invocation opened no address.
    EXPECT_EQ(urls.opened.size(), 1u);
}

TEST(OpenDocumentTest, CommandLinePathsBecomeAbsoluteItems) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Canonical base: expected paths must match even when the temporary folder's path goes through
    // links.
    const std::string base = fs::canonical(tmp.path().toStdString()).string();
    fs::create_directory(base + "/sub");
    {
        QFile f(QString::fromStdString(base + "/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    fs::create_symlink(base + "/sub", base + "/link");

    // Relative arguments are taken against base. Trailing slashes, "." and ".." are removed from
    // the result. A missing path or an empty argument gives no item.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", base + "/a.txt"},
        {"./a.txt", base + "/a.txt"},
        {"sub/../a.txt", base + "/a.txt"},
        {"sub/", base + "/sub"},
        {".", base},
        {"sub/..", base},
        {base + "/sub//", base + "/sub"},
        {"link", base + "/link"}, // the link itself, not its target
        {"missing.txt", ""},
        {"", ""},
    };
    for (const auto &[arg, expected] : cases) {
        FolderItemPtr item = OpenDocumentItem(arg, base);
        if (expected.empty()) {
            EXPECT_EQ(item, nullptr) << arg;
        } else {
            ASSERT_NE(item, nullptr) << arg;
            EXPECT_EQ(item->AbsolutePath(), expected) << arg;
        }
    }
    // The item for "link" is marked as an alias, yet its path is the link's own.
    EXPECT_TRUE(OpenDocumentItem("link", base)->IsAlias());
}

// A name that every process reads as its own (its working folder, its open
// descriptors) names the item it stands for in the process that was given
// it; handed over by another program it is refused, never read as ours.
TEST(OpenDocumentTest, NamesOfTheProcessItselfAreResolvedWhereTheyWereGiven) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string base = fs::canonical(tmp.path().toStdString()).string();
    {
        QFile f(QString::fromStdString(base + "/a.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QFile g(QString::fromStdString(base + "/gone.txt"));
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    }
    fs::create_directory(base + "/sub");
    fs::create_symlink(base + "/sub", base + "/link");
    // Closes each descriptor when the test ends; -1 from a failed open is skipped.
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    };
    const Fd file{::open((base + "/a.txt").c_str(), O_RDONLY | O_CLOEXEC)};
    const Fd folder{::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const Fd deleted{::open((base + "/gone.txt").c_str(), O_RDONLY | O_CLOEXEC)};
    // Unlinked after opening, so this descriptor refers to a file that has no name.
    ASSERT_EQ(::unlink((base + "/gone.txt").c_str()), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const Fd pipeIn{pipeFds[0]}, pipeOut{pipeFds[1]};
    ASSERT_GE(file.fd, 0);
    const std::string fd = std::to_string(file.fd);
    // The link's target is read by whichever process follows it, so it names this process's
    // descriptor.
    fs::create_symlink("/proc/self/fd/" + fd, base + "/fdlink");
    fs::create_symlink("/proc/self", base + "/selflink");
    // Adds one "../" for each '/' in base + "/sub". For base "/tmp/x", "/tmp/x/sub" has three
    // slashes, so the result is "../../../". Read from /tmp/x/sub, that climbs to /tmp/x, /tmp,
    // then "/", making the link below point at "/dev/fd".
    std::string up; // from base/sub to the root
    for (const char c : base + "/sub")
        if (c == '/') up += "../";
    fs::create_symlink(up + "dev/fd", base + "/sub/fds");
    const std::string cwd = fs::canonical(fs::current_path()).string();
    // The same folder as /proc/self, written with this process's own id.
    const std::string own = "/proc/" + std::to_string(::getpid());

    // Every name that only this process can resolve expects nothing from another process. Ordinary
    // relative names resolve the same for both givers.
    const struct {
        std::string arg;
        std::string here;     // given to this process
        std::string fromAway; // handed over by another program
    } cases[] = {
        {"/dev/fd/" + fd, base + "/a.txt", ""},
        {"/proc/self/fd/" + fd, base + "/a.txt", ""},
        {own + "/fd/" + fd, base + "/a.txt", ""},
        {"/proc/thread-self/fd/" + fd, base + "/a.txt", ""},
        {"fdlink", base + "/a.txt", ""},                // a link into the process's own entries
        {"selflink/fd/" + fd, base + "/a.txt", ""},     // ... on the way
        {base + "/sub/fds/" + fd, base + "/a.txt", ""}, // ... relative, through another link
        {"selflink/fd/" + std::to_string(folder.fd) + "/a.txt", base + "/a.txt", ""}, // ... to a folder
        {"/proc/self/cwd", cwd, ""},
        {"/dev/fd/" + std::to_string(deleted.fd), "", ""}, // the file has no name any more
        {"/dev/fd/" + std::to_string(pipeIn.fd), "", ""},  // a pipe is no file
        {"/dev/fd/999999", "", ""},
        {"a.txt", base + "/a.txt", base + "/a.txt"},
        {"link", base + "/link", base + "/link"}, // an ordinary link stays the link
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        // Each case is run for both givers, with the expectation picked from here or fromAway.
        for (const PathGiver giver : {PathGiver::ThisProcess, PathGiver::AnotherProcess}) {
            const std::string &expected = giver == PathGiver::ThisProcess ? c.here : c.fromAway;
            FolderItemPtr item = OpenDocumentItem(c.arg, base, giver);
            if (expected.empty()) {
                EXPECT_EQ(item, nullptr) << (giver == PathGiver::ThisProcess ? "here" : "from away");
            } else {
                ASSERT_NE(item, nullptr) << (giver == PathGiver::ThisProcess ? "here" : "from away");
                EXPECT_EQ(item->AbsolutePath(), expected);
            }
        }
    }
    // Through the folders too: the working folder of the process given it.
    EXPECT_EQ(ResolveOpenDocumentPath("/proc/self/cwd/x.txt", base),
              std::optional<std::string>(cwd + "/x.txt"));
    // Through a folder of its own, too, a name from another process is refused; /dev/stdin is
    // refused the same way.
    EXPECT_EQ(ResolveOpenDocumentPath("/proc/self/cwd/x.txt", base, PathGiver::AnotherProcess), std::nullopt);
    EXPECT_EQ(ResolveOpenDocumentPath("/dev/stdin", base, PathGiver::AnotherProcess), std::nullopt);
}

TEST(OpenDocumentTest, RequestsWaitWhileBusyAndKeepTheirOrder) {
    bool busy = true;
    std::vector<std::string> delivered;
    // The queue asks the first function whether the program is busy, and hands each item to the
    // second one.
    OpenDocumentQueue queue([&] { return busy; },
                            [&](const FolderItemPtr &item) {
                                // Throws for the item named "bad". The test expects delivery to go
                                // on with the later items, leaving "bad" out.
                                if (item->Name() == "bad") throw std::runtime_error("unreadable");
                                delivered.push_back(item->Name());
                            });
    for (const char *p : {"/x/one", "/x/bad", "/x/two", "/x/three"}) queue.request(FolderItem::FromPath(p));
    // While busy, 150 ms of the event loop deliver nothing, and all four requests stay pending.
    vt::testing::TurnEventLoop(std::chrono::milliseconds(150));
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(queue.pending(), 4u);

    busy = false;
    EXPECT_TRUE(vt::testing::WaitFor([&] { return queue.pending() == 0; }));
    // Order is kept, and the failed item is dropped rather than left pending.
    EXPECT_EQ(delivered, (std::vector<std::string>{"one", "two", "three"}));

    // Idle: delivered from the event loop, not inside request().
    queue.request(FolderItem::FromPath("/x/four"));
    // Right after request() returns, nothing new has been delivered; "four" arrives only once the
    // event loop turns.
    EXPECT_EQ(delivered.size(), 3u);
    EXPECT_TRUE(vt::testing::WaitFor([&] { return delivered.size() == 4; }));
    EXPECT_EQ(delivered.back(), "four");
}

} // namespace
} // namespace vt
