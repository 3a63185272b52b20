#pragma once
// The confirmation asked before work that cannot be undone: the fixed
// question, "よければ「<action>」ボタンを押してください" as explanation, the
// action button and "キャンセル".
#include "platform/dialogs.h"

#include <string>

namespace vt {

inline bool ConfirmIrreversible(const std::string &actionCaption) {
    AlertSpec spec;
    spec.message = "この処理は元に戻せませんが、よろしいですか？";
    spec.explanation = "よければ「" + actionCaption + "」ボタンを押してください";
    spec.actionCaption = actionCaption;
    spec.cancelCaption = "キャンセル";
    return ShowAlert(spec) != AlertAnswer::Cancel;
}

} // namespace vt
