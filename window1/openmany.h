#pragma once
// Opening many items at once: each starts an application or a file manager
// window on the desktop, so more than a few are opened only after the user
// agreed. Every list that opens or reveals its selected items asks through
// here.

namespace vt {

// More items than this are opened only after the user agreed.
inline constexpr int kOpenWithoutAsking = 20;

// What opening an item does: start its application, or have the file
// manager show it in its folder (a reveal, or opening the folder that holds
// it). The question says which.
enum class OpenWith { Application, FileManager };

// Whether `count` items may be opened at once: yes for a few, otherwise as
// the user answers the question.
bool MayOpenAtOnce(int count, OpenWith how = OpenWith::Application);

} // namespace vt
