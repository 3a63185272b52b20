#pragma once
// Opening many items at once: each starts an application on the desktop, so
// more than a few are opened only after the user agreed. Every list that
// opens its selected items asks through here.

namespace vt {

// More items than this are opened only after the user agreed.
inline constexpr int kOpenWithoutAsking = 20;

// Whether `count` items may be opened at once: yes for a few, otherwise as
// the user answers the question.
bool MayOpenAtOnce(int count);

} // namespace vt
