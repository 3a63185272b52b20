#pragma once
// The About window: the title picture as the backdrop of a canvas that fills
// the window, the version and two notice lines over it. A contextual click
// offers one row that opens the web site; any other click closes the window.
#include "platform/controls.h"
#include "platform/menu.h"
#include "platform/window.h"

#include <QImage>

#include <string>

namespace vt {

class applemenu : public Window {
public:
    Canvas *Canvas1() const { return member<Canvas>("Canvas1"); }
    Label *StaticText1() const { return member<Label>("StaticText1"); }
    Label *StaticText2() const { return member<Label>("StaticText2"); }
    Label *StaticText4() const { return member<Label>("StaticText4"); }
    ContextualMenu *ContextualMenu1() const { return member<ContextualMenu>("ContextualMenu1"); }

    void ContextualMenu1_Action(ContextualMenu &menu, const std::string &text);
    bool Event_MouseDown(int x, int y) override;

protected:
    void Layout() override;
    void CreateControls() override;

private:
    void _CreateControls0();
};

// The About window: the open one, or a new one built and shown.
applemenu &TheApplemenu();

// The title picture (Vandry2Title.jpg in the resources folder). Once loaded
// it is kept for the rest of the run; a null image (no folder, no file, not a
// picture) is not kept, so the next call looks again.
QImage Vandry2Title();
// Forgets the kept picture (tests).
void ForgetTitlePictureForTesting();

// The text of the About window's contextual row.
inline constexpr const char *kSiteRowText = "Corvessa HPへ";

} // namespace vt
