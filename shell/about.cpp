/*
 * Builds the About window from its design records and loads the picture it shows. Vandry2Title
 * keeps the image in a function-local static that only a successful load fills. CreateControls
 * creates the members in design order, choosing each class by its name, and a contextual click
 * rebuilds the menu's one row every time.
 */
#include "shell/about.h"

#include "platform/resources.h"
#include "platform/text.h"
#include "shell/site.h"
#include "window1/records.h"

#include <QFile>

#include <stdexcept>

namespace vt {

namespace {
QImage &titlePicture() {
    static QImage pic;
    return pic;
}
} // namespace

QImage Vandry2Title() {
    QImage &pic = titlePicture();
    if (pic.isNull()) {
        const std::string folder = ResourcesFolder();
        if (!folder.empty()) {
            const std::string path = folder + "/Vandry2Title.jpg";
            // A failed load leaves pic null, so the next call tries the file again.
            pic = QImage(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
        }
    }
    return pic;
}

void ForgetTitlePictureForTesting() { titlePicture() = QImage(); }

void applemenu::Layout() { applyRecord(AboutWindowRecord()); }

void applemenu::CreateControls() { _CreateControls0(); }

void applemenu::_CreateControls0() {
    for (const MemberDesign &d : AboutWindowMembers()) {
        if (d.className == "Canvas") {
            Canvas *c = add<Canvas>(d.name);
            c->SetBackdrop(Vandry2Title());
            c->applyRecord(d.record);
        } else if (d.className == "Label") {
            Label *l = add<Label>(d.name);
            l->SetTextSize(d.textSize);
            l->SetTextUnit(0);
            l->applyRecord(d.record);
        } else if (d.className == "ContextualMenu") {
            ContextualMenu *m = add<ContextualMenu>(d.name);
            m->applyRecord(d.record);
            m->Action.bind(this, &applemenu::ContextualMenu1_Action);
        } else {
            // A design with any other class name aborts construction, leaving the members made so
            // far registered.
            throw std::logic_error("About window: no member class " + d.className);
        }
    }
}

bool applemenu::Event_MouseDown(int, int) {
    if (IsContextualClick()) {
        ContextualMenu *m = ContextualMenu1();
        // Rows are cleared first so that repeated contextual clicks never stack duplicate rows.
        m->DeleteAllRows();
        m->AddRow(kSiteRowText);
        m->Open();
    } else {
        Close();
    }
    return false;
}

void applemenu::ContextualMenu1_Action(ContextualMenu &, const std::string &text) {
    // Any other row text is ignored.
    if (TextEquals(text, kSiteRowText)) OpenWebSite();
}

// The first call builds and constructs the window, and a call after Close builds a new one.
applemenu &TheApplemenu() { return Window::Implicit<applemenu>(); }

} // namespace vt
