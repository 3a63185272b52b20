// The windows as the user meets them with the program's look: captions that
// fit, full-width text drawn full width, locked controls greyed, fields that
// show what they hold, the About window's modality and title, help tags.
#include "actions/actionrows.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/labels.h"
#include "platform/window.h"
#include "shell/about.h"
#include "window1/window1.h"

#include "window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <vector>

using namespace vt;

namespace {

// The look of the program, set before any window is built.
class LookTest : public test_support::WindowTest {
protected:
    static void SetUpTestSuite() { ApplyLook(); }
};

// The width a caption has inside its control, as the style lays it out.
int captionRoom(const Control &c) {
    QWidget *w = c.widget();
    const QRect rect(0, 0, c.Width(), c.Height());
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.rect = rect;
        opt.text = b->text();
        QStyle::SubElement e = qobject_cast<QPushButton *>(w) ? QStyle::SE_PushButtonContents
                               : qobject_cast<QCheckBox *>(w) ? QStyle::SE_CheckBoxContents
                                                              : QStyle::SE_RadioButtonContents;
        QRect r = b->style()->subElementRect(e, &opt, b);
        if (e == QStyle::SE_PushButtonContents) // the bevel's own margin
            r.adjust(2, 0, -2, 0);
        return r.width();
    }
    return rect.width();
}

std::string captionOf(const Control &c) {
    if (auto *b = dynamic_cast<const PushButton *>(&c)) return b->Caption();
    if (auto *b = dynamic_cast<const CheckBox *>(&c)) return b->Caption();
    if (auto *b = dynamic_cast<const RadioButton *>(&c)) return b->Caption();
    if (auto *l = dynamic_cast<const Label *>(&c)) return l->MultiLine() ? std::string() : l->Text();
    return {};
}

// Every caption that does not fit its control, with the widths.
std::vector<std::string> cutCaptions(const Window &w) {
    std::vector<std::string> cut;
    for (Control *c : w.controls()) {
        const std::string text = captionOf(*c);
        if (text.empty()) continue;
        const QFont f = c->widget()->font();
        const int need = QFontMetrics(f).horizontalAdvance(ToQString(text));
        const int room = captionRoom(*c);
        if (need > room)
            cut.push_back(c->Name() + " \"" + text + "\" needs " + std::to_string(need) + " of " +
                          std::to_string(room) + " at " + std::to_string(f.pixelSize()) + " px");
        EXPECT_GE(f.pixelSize(), 9) << c->Name();
    }
    return cut;
}

} // namespace

TEST_F(LookTest, EveryCaptionFitsItsControlInBothLanguages) {
    EXPECT_EQ(cutCaptions(*w), std::vector<std::string>{});
    // The longest English caption keeps a readable size, and shrinks only as
    // far as it must.
    const QFont protect = w->Checkbox3()->widget()->font();
    EXPECT_GE(protect.pixelSize(), 9);
    EXPECT_LE(protect.pixelSize(), 11);
    EXPECT_GT(QFontMetrics([&] {
                  QFont f = protect;
                  f.setPixelSize(f.pixelSize() + 1);
                  return f;
              }())
                  .horizontalAdvance(QStringLiteral("Extension protection")),
              captionRoom(*w->Checkbox3()));

    w.reset();
    SetLabelLanguageForTesting("ja");
    w = std::make_unique<Window1>();
    w->construct();
    EXPECT_EQ(w->Checkbox3()->Caption(), "拡張子を保護");
    EXPECT_EQ(cutCaptions(*w), std::vector<std::string>{});

    // A caption set later (here a longer one) is fitted again.
    w->Checkbox3()->SetCaption("Extension protection");
    EXPECT_EQ(cutCaptions(*w), std::vector<std::string>{});

    applemenu &about = TheApplemenu();
    EXPECT_EQ(cutCaptions(about), std::vector<std::string>{});
    about.Close();
}

TEST_F(LookTest, NoPartOfAParkedControlShowsInAnyWindow) {
    w->Show();
    applemenu &about = TheApplemenu();
    for (Window *win : {static_cast<Window *>(w.get()), static_cast<Window *>(&about)}) {
        QApplication::processEvents();
        const QRect content = win->content()->rect();
        for (Control *c : win->controls()) {
            QWidget *cw = c->widget();
            // Page panels draw nothing of their own.
            if (!cw || !cw->isVisible() || dynamic_cast<PagePanel *>(c)) continue;
            EXPECT_TRUE(content.contains(cw->geometry()))
                << c->Name() << " shows " << cw->geometry().x() << "," << cw->geometry().y() << " "
                << cw->width() << "x" << cw->height() << " in " << content.width() << "x" << content.height();
        }
    }
    about.Close();

    // Locked and unlocked again, the Cancel button is parked beyond the
    // bottom edge: the last rows of the window are plain background.
    w->MP_WindowProtect(true);
    w->MP_WindowProtect(false);
    const QImage shot = w->content()->grab().toImage();
    const QRgb background = shot.pixel(shot.width() / 2, shot.height() - 1);
    for (int y = shot.height() - 3; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ASSERT_EQ(shot.pixel(x, y), background) << x << "," << y;
}

TEST_F(LookTest, FullWidthFormsAreDrawnFullWidthByTheJapaneseFont) {
    QString fullWidth;
    for (char16_t u = 0xFF01; u <= 0xFF5E; ++u) fullWidth += QChar(u);
    fullWidth += QChar(0x3000);
    // The fonts of a caption and of a list cell, as the program sets them.
    for (Control *c : {static_cast<Control *>(w->PushButton1()), static_cast<Control *>(w->ListBox1())}) {
        const QFont f = c->widget()->font();
        QTextLayout layout(fullWidth, f);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns()) {
            EXPECT_TRUE(run.rawFont().familyName().startsWith(QStringLiteral("IPAGothic")))
                << c->Name() << ": " << run.rawFont().familyName().toStdString();
            const QList<QPointF> at = run.positions();
            for (qsizetype i = 1; i < at.size(); ++i)
                EXPECT_NEAR(at[i].x() - at[i - 1].x(), f.pixelSize(), 0.5) << c->Name() << " glyph " << i;
        }
        EXPECT_NEAR(line.naturalTextWidth(), fullWidth.size() * f.pixelSize(), 1.0) << c->Name();
        // Twice the width of the half-width forms they stand for.
        const QFontMetricsF m(f);
        EXPECT_GE(m.horizontalAdvance(QStringLiteral("ＡＢＣ１２３")),
                  1.5 * m.horizontalAdvance(QStringLiteral("ABC123")));
    }
}

TEST_F(LookTest, ControlsOfALockedPanelLookLocked) {
    w->Show();
    w->PopupMenu1()->SetListIndex(kSerialAction); // the serial-number page: labels and fields
    auto darkest = [](Control *c) {
        const QImage img = c->widget()->grab().toImage();
        int lowest = 255 * 3;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                lowest = std::min(lowest, qRed(p) + qGreen(p) + qBlue(p));
            }
        return lowest;
    };
    Control *const shown[] = {w->StaticText17(), w->StaticText18(), w->EditField8(), w->CheckBox12()};
    std::vector<int> before;
    for (Control *c : shown) before.push_back(darkest(c));
    w->MP_WindowProtect(true);
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        EXPECT_FALSE(shown[i]->widget()->isEnabled()) << shown[i]->Name();
        // The text is drawn clearly lighter, as on the check box.
        EXPECT_GT(darkest(shown[i]), before[i] + 120) << shown[i]->Name();
    }
    w->MP_WindowProtect(false);
    for (std::size_t i = 0; i < std::size(shown); ++i)
        EXPECT_EQ(darkest(shown[i]), before[i]) << shown[i]->Name();
}

TEST_F(LookTest, FieldsShowWhatTheyHold) {
    auto shown = [](TextField *f) { return FromQString(static_cast<QLineEdit *>(f->widget())->text()); };
    auto type = [](TextField *f, const QString &text) {
        auto *e = static_cast<QLineEdit *>(f->widget());
        e->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(e, &erase);
        for (QChar ch : text) { // digits: the key code is the character
            QKeyEvent k(QEvent::KeyPress, ch.unicode(), Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e, &k);
        }
    };
    w->Show();
    w->PopupMenu1()->SetListIndex(kSerialAction);
    // The step field and its arrows: they stop at what the field can hold.
    TextField *step = w->EditField9();
    type(step, QStringLiteral("9999"));
    w->UpDownArrows1()->pressUp();
    EXPECT_EQ(step->Text(), "9999");
    EXPECT_EQ(shown(step), "9999");
    w->UpDownArrows1()->pressDown();
    EXPECT_EQ(shown(step), "9998");
    EXPECT_EQ(step->Text(), "9998");
    type(step, QString());
    w->UpDownArrows1()->pressUp();
    EXPECT_EQ(shown(step), "1");
    // The start field takes ten digits and no more.
    TextField *start = w->EditField8();
    type(start, QStringLiteral("12345678901"));
    EXPECT_EQ(start->Text(), "1234567890");
    EXPECT_EQ(shown(start), "1234567890");

    // Any field, any text the program sets: shown and held alike.
    for (Control *c : w->controls()) {
        auto *f = dynamic_cast<TextField *>(c);
        if (!f) continue;
        for (const std::string &t :
             {std::string("7"), std::string(12, '7'), std::string(40000, 'x'), std::string()}) {
            f->SetText(t);
            EXPECT_EQ(shown(f), f->Text()) << f->Name() << " given " << t.size() << " characters";
        }
    }
}

TEST_F(LookTest, HelpTagsShowTheirLinesApart) {
    // The records end the lines of a help tag with CR.
    for (PushButton *b : {w->PushButton1(), w->PushButton3(), w->PushButton7()}) {
        QTextDocument doc;
        doc.setHtml(b->widget()->toolTip());
        EXPECT_EQ(doc.toPlainText().count(QLatin1Char('\n')), 1) << b->Name();
        EXPECT_FALSE(doc.toPlainText().contains(QLatin1Char('\r'))) << b->Name();
    }
    QTextDocument doc;
    doc.setHtml(w->PushButton3()->widget()->toolTip());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("リストの選択した項目のみ処理実行します") +
                                     QLatin1Char('\n') + QStringLiteral("実行後は元に戻せません"));
    // Markup in a tag is text.
    w->PushButton1()->SetHelpTag("<b>x</b>\r\ny");
    doc.setHtml(w->PushButton1()->widget()->toolTip());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("<b>x</b>") + QLatin1Char('\n') + QStringLiteral("y"));
}

TEST_F(LookTest, AboutWindowIsModalAndTitledAsItsRecord) {
    ApplyProgramNames("vandry-tools");
    w->Show();
    w->PopupMenu1()->SetListIndex(kReplaceAction); // the search and replace page, with its field
    w->ListBox1()->AddRow({"1", "a"});
    w->EditField1()->widget()->setFocus(Qt::OtherFocusReason);
    QWindow *main = w->frame()->windowHandle();
    ASSERT_NE(main, nullptr);
    const QPoint clear =
        w->PushButton2()->widget()->mapTo(w->frame(), w->PushButton2()->widget()->rect().center());

    // Built and shown by the About command's request, then shown modally.
    applemenu &about = TheApplemenu();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QGuiApplication::modalWindow(), about.frame()->windowHandle());
        EXPECT_EQ(QApplication::activeModalWidget(), about.frame());
        // Clicks, keys and the menu bar's keys of the main window go nowhere.
        QTest::mouseClick(main, Qt::LeftButton, Qt::NoModifier, clear);
        for (Qt::Key k : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) QTest::keyClick(main, k);
        QTest::keyClick(main, Qt::Key_F, Qt::AltModifier);
        EXPECT_EQ(w->ListBox1()->ListCount(), 1);
        EXPECT_EQ(w->EditField1()->Text(), "");
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // The About window itself still takes a click, which closes it.
        checked = true;
        QTest::mouseClick(about.frame()->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    });
    // Never hang the run, should the click not close it.
    QTimer::singleShot(vt::testing::kEventCeiling, [&] { about.Close(); });
    about.ShowModal();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(about.isClosed());

    // The title the window system shows: Qt adds the application's display
    // name to a title that does not end with it.
    applemenu &again = TheApplemenu();
    for (Window *win : {static_cast<Window *>(w.get()), static_cast<Window *>(&again)}) {
        const QString title = win->frame()->windowTitle();
        EXPECT_TRUE(title.endsWith(QGuiApplication::applicationDisplayName())) << title.toStdString();
    }
    EXPECT_EQ(again.frame()->windowTitle(), QStringLiteral("Quenlis"));
    EXPECT_EQ(w->frame()->windowTitle(), QStringLiteral("Vandry Tools"));
    again.Close();

    // Once closed, the main window takes input again.
    QTest::mouseClick(main, Qt::LeftButton, Qt::NoModifier, clear);
    EXPECT_EQ(w->ListBox1()->ListCount(), 0);
}

TEST_F(LookTest, MessageBoxesAreWideEnoughForTheirText) {
    w->Show();
    const std::string texts[] = {
        "完了しました",
        "処理できなかった項目があります（2 件）\n/home/user/写真/2024/IMG_0001.JPG : "
        "同じ名前の項目がすでにあります\n/tmp/b : "
        "名前が長すぎます",
    };
    for (const std::string &text : texts) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            // Titled like the program's window, and wide enough for the title.
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Vandry Tools"));
            EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 50);
            // Every line in one piece: the label is laid out no narrower.
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            ASSERT_NE(label, nullptr);
            const QFontMetrics m(label->font());
            for (const QString &line : ToQString(text).split(QLatin1Char('\n')))
                EXPECT_LE(m.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
            EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
            box->accept();
        });
        QtDialogs().msgBox(text);
        EXPECT_TRUE(seen);
    }
    // The confirmation carries the same title.
    QString alertTitle;
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            alertTitle = box->windowTitle();
            box->reject();
        }
    });
    AlertSpec spec;
    spec.message = "この処理は元に戻せませんが、よろしいですか？";
    spec.actionCaption = "OK";
    spec.cancelCaption = "キャンセル";
    EXPECT_EQ(QtDialogs().alert(spec), AlertAnswer::Cancel);
    EXPECT_EQ(alertTitle, QStringLiteral("Vandry Tools"));
}
