// The Edit menu's commands and their keys, with the focus anywhere in the
// main window: only a text field is edited, a list keeps its own Select All,
// and nothing else reacts (nor loops back into the menu).
#include "window_fixture.h"

#include "platform/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <random>
#include <string>
#include <vector>

namespace vt {
namespace {

using test_support::WindowTest;

// One Edit command as the tests press it: the key, sent with Ctrl, and the shortcut text that
// editAction matches against the menu's items, so both fields must name the same key.
struct EditKey {
    Qt::Key key;
    const char *shortcut;
};
// The five commands every test walks through, in this order; AReadOnlyFieldOnlyCopiesAndSelects
// relies on Ctrl+A coming before Ctrl+C, so the copy finds the whole text selected.
const EditKey kEditKeys[] = {{Qt::Key_A, "Ctrl+A"},
                             {Qt::Key_C, "Ctrl+C"},
                             {Qt::Key_X, "Ctrl+X"},
                             {Qt::Key_V, "Ctrl+V"},
                             {Qt::Key_Z, "Ctrl+Z"}};

class EditKeysTest : public WindowTest {
protected:
    // The frame is shown and made active first, since key clicks and focus changes only reach an
    // active window; the three rows in ListBox1 start unselected and the field holds "abc" with
    // "clip" on the clipboard, the values every check compares against.
    void SetUp() override {
        WindowTest::SetUp();
        frame = w->frame();
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        for (int i = 0; i < 3; ++i) w->ListBox1()->AddRow({std::to_string(i), "name" + std::to_string(i)});
        QApplication::processEvents();
        // A text field the user can reach, holding text of its own.
        w->EditField7()->SetVisible(true);
        // qobject_cast gives null when the field's widget is not a QLineEdit, and the assertion
        // below then stops the setup.
        field = qobject_cast<QLineEdit *>(w->EditField7()->widget());
        ASSERT_TRUE(field && field->isVisible() && field->isEnabled());
        field->setText(QStringLiteral("abc"));
        QApplication::clipboard()->setText(QStringLiteral("clip"));
    }

    // The Edit menu's item with this shortcut, as the menu bar holds it.
    QAction *editAction(const char *shortcut) const {
        // The text is parsed into a key sequence and compared with each action's primary shortcut;
        // the first match among all actions under the frame is returned, or null, and most callers
        // trigger the result at once.
        const QKeySequence seq(QString::fromLatin1(shortcut));
        for (QAction *a : frame->findChildren<QAction *>())
            if (a->shortcut() == seq) return a;
        return nullptr;
    }

    // The first child of type W, in findChildren order, that is both visible and enabled; null
    // when there is none.
    template <class W> W *firstVisible() const {
        for (W *c : frame->findChildren<W *>())
            if (c->isVisible() && c->isEnabled()) return c;
        return nullptr;
    }

    // Events are processed before the check, so the focus change has landed; the assertion records
    // a failure when the widget did not take the focus.
    void focus(QWidget *target) {
        target->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), target);
    }

    QWidget *frame = nullptr;
    QLineEdit *field = nullptr;
};

// Each command is tried twice on a check box, a push button and a combo box, as a key and then as
// the menu item, and afterwards the focus, the field, the clipboard and the list's empty selection
// must all be as they were.
TEST_F(EditKeysTest, KeysAndMenuItemsDoNothingOutsideTextFieldsAndLists) {
    std::vector<QWidget *> targets = {firstVisible<QCheckBox>(), firstVisible<QPushButton>(),
                                      firstVisible<QComboBox>()};
    for (QWidget *t : targets) {
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(t->metaObject()->className());
        for (const EditKey &k : kEditKeys) {
            SCOPED_TRACE(k.shortcut);
            focus(t);
            QTest::keyClick(t, k.key, Qt::ControlModifier);
            QAction *a = editAction(k.shortcut);
            ASSERT_NE(a, nullptr);
            a->trigger(); // chosen from the menu
            QApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), t);
            EXPECT_EQ(field->text(), QStringLiteral("abc"));
            EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("clip"));
            EXPECT_EQ(w->ListBox1()->SelCount(), 0);
        }
    }
}

TEST_F(EditKeysTest, AListSelectsAllRowsOnlyOnSelectAll) {
    auto *view = qobject_cast<QTableView *>(w->ListBox1()->widget());
    ASSERT_NE(view, nullptr);
    // Before each command only row 0 is selected, so a count of 1 afterwards means the selection
    // was left alone and 3 means Select All took every row.
    for (bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "menu" : "key");
        for (const EditKey &k : kEditKeys) {
            SCOPED_TRACE(k.shortcut);
            w->ListBox1()->SetSelected(0, true);
            for (int r = 1; r < 3; ++r) w->ListBox1()->SetSelected(r, false);
            focus(view);
            if (fromMenu)
                editAction(k.shortcut)->trigger();
            else
                QTest::keyClick(view, k.key, Qt::ControlModifier);
            QApplication::processEvents();
            EXPECT_EQ(w->ListBox1()->ListCount(), 3);
            EXPECT_EQ(w->ListBox1()->SelCount(), k.key == Qt::Key_A ? 3 : 1);
            EXPECT_EQ(field->text(), QStringLiteral("abc"));
            EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("clip"));
        }
    }
}

TEST_F(EditKeysTest, ATextFieldDoesEachCommand) {
    for (bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "menu" : "key");
        // Reset each round, because the previous round leaves the field and the clipboard changed.
        field->setText(QStringLiteral("abc"));
        QApplication::clipboard()->setText(QStringLiteral("clip"));
        focus(field);
        auto press = [&](const char *shortcut, Qt::Key key) {
            if (fromMenu)
                editAction(shortcut)->trigger();
            else
                QTest::keyClick(field, key, Qt::ControlModifier);
            QApplication::processEvents();
        };
        // The steps build on one another: select all, copy puts "abc" on the clipboard, cut
        // empties the field, two pastes give "abcabc", and undo must change that text.
        press("Ctrl+A", Qt::Key_A);
        EXPECT_EQ(field->selectedText(), QStringLiteral("abc"));
        press("Ctrl+C", Qt::Key_C);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
        press("Ctrl+X", Qt::Key_X);
        EXPECT_EQ(field->text(), QString());
        press("Ctrl+V", Qt::Key_V);
        press("Ctrl+V", Qt::Key_V);
        EXPECT_EQ(field->text(), QStringLiteral("abcabc"));
        press("Ctrl+Z", Qt::Key_Z);
        EXPECT_NE(field->text(), QStringLiteral("abcabc"));
        EXPECT_EQ(w->ListBox1()->SelCount(), 0);
    }
}

TEST_F(EditKeysTest, AReadOnlyFieldOnlyCopiesAndSelects) {
    // The clipboard ends as "abc" rather than "clip", so copy still works on a read-only field
    // while the text stays as it was.
    field->setReadOnly(true);
    focus(field);
    for (const EditKey &k : kEditKeys) {
        SCOPED_TRACE(k.shortcut);
        editAction(k.shortcut)->trigger();
        QApplication::processEvents();
    }
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
}

// Keys and Edit commands at random, with the focus wherever they take it; any
// dialog they open is answered by cancelling. The window must survive them.
TEST_F(EditKeysTest, RandomKeysAndEditCommandsNeverCrash) {
    // The scripted service answers any dialog the random keys open, so the loop never waits on a
    // user.
    ScriptedDialogs dialogs;
    ScopedDialogService useScripted(dialogs);
    const Qt::Key keys[] = {Qt::Key_A,   Qt::Key_C,       Qt::Key_X,      Qt::Key_V,      Qt::Key_Z,
                            Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Space,  Qt::Key_Return, Qt::Key_Escape,
                            Qt::Key_Up,  Qt::Key_Down,    Qt::Key_Delete, Qt::Key_1,      Qt::Key_B};
    // A fixed seed repeats the same 600 steps on every run, so a crash can be reproduced.
    std::mt19937 rng(20261212);
    for (int i = 0; i < 600; ++i) {
        std::vector<QWidget *> reachable;
        // Collected afresh on each step, since a key may show, hide or disable widgets.
        for (QWidget *c : frame->findChildren<QWidget *>())
            if (c->isVisible() && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) reachable.push_back(c);
        ASSERT_FALSE(reachable.empty());
        // One step in four moves the focus to a random reachable widget; the frame takes the keys
        // when nothing has focus.
        if (rng() % 4 == 0) reachable[rng() % reachable.size()]->setFocus(Qt::OtherFocusReason);
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
        const Qt::Key key = keys[rng() % std::size(keys)];
        const bool ctrl = rng() % 2 == 0;
        // One step in eight triggers a random Edit menu item instead of pressing a key.
        if (rng() % 8 == 0)
            editAction(kEditKeys[rng() % std::size(kEditKeys)].shortcut)->trigger();
        else
            QTest::keyClick(target, key, ctrl ? Qt::ControlModifier : Qt::NoModifier);
        QApplication::processEvents();
    }
    // Jobs the keys may have started must end before the window is checked.
    EXPECT_TRUE(Scheduler::waitIdle(vt::testing::kEventCeiling));
    EXPECT_TRUE(frame->isVisible());
}

} // namespace
} // namespace vt
