/*
 * Decides whether a batch of items may be opened at once, asking the user only past the header's
 * threshold, with the question worded by how the items open.
 */
#include "window1/openmany.h"

#include "platform/dialogs.h"
#include "platform/localized.h"

#include <string>

namespace vt {

bool MayOpenAtOnce(int count, OpenWith how) {
    if (count <= kOpenWithoutAsking) return true;
    AlertSpec spec;
    const std::string number = std::to_string(count);
    if (how == OpenWith::FileManager) {
        spec.message =
            LocalizedMessage("Open.ConfirmManyShown",
                             "Show %1 items in the file manager? It shows each one in its folder.", {number});
        spec.actionCaption = LocalizedString("Open.ConfirmManyShownAction", "Show");
    } else {
        spec.message =
            LocalizedMessage("Open.ConfirmMany", "Open %1 items? Each one starts its application.", {number});
        spec.actionCaption = LocalizedString("Open.ConfirmManyAction", "Open");
    }
    spec.cancelCaption = LocalizedString("Open.ConfirmManyCancel", "Cancel");
    // Up to kOpenWithoutAsking items (20) pass with no question; any answer other than the action
    // button, including cancel, gives false.
    return ShowAlert(spec) == AlertAnswer::Action;
}

} // namespace vt
