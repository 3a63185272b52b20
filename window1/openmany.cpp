#include "window1/openmany.h"

#include "platform/dialogs.h"
#include "platform/localized.h"

#include <string>

namespace vt {

bool MayOpenAtOnce(int count) {
    if (count <= kOpenWithoutAsking) return true;
    AlertSpec spec;
    spec.message = LocalizedMessage("Open.ConfirmMany", "Open %1 items? Each one starts its application.",
                                    {std::to_string(count)});
    spec.actionCaption = LocalizedString("Open.ConfirmManyAction", "Open");
    spec.cancelCaption = LocalizedString("Open.ConfirmManyCancel", "Cancel");
    return ShowAlert(spec) == AlertAnswer::Action;
}

} // namespace vt
