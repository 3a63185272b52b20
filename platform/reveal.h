#pragma once
// Shows a file or folder selected in the desktop's file manager.
//
// The item is asked for over the session bus
// (org.freedesktop.FileManager1.ShowItems); when that call fails, the folder
// holding the item is opened with the default application instead. No shell
// is involved, and a failure never ends the program: it is only reported by
// the result.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vt {

// file:// URI of an absolute path, every byte of the path kept: bytes other
// than unreserved ASCII and "/" are percent-encoded (so a name that is not
// valid UTF-8 survives). "" for a path that is not absolute or holds a NUL.
std::string FileUriFromPath(const std::string &path);

// The folder that holds `path` ("/" for an item at the root).
std::string ParentFolderPath(const std::string &path);

// Reveals the item at the absolute path `path` without waiting for the file
// manager: the request goes out and, should the file manager refuse it or not
// answer, the folder is opened later from the event loop. False for a path
// that cannot be revealed (and, with test services, when neither way worked).
bool RevealInFileManager(const std::string &path);

// The script item the "take out" buttons call: reveals each text parameter
// as an absolute path, in order. Integers are no paths and are passed over.
using ScriptParam = std::variant<std::int32_t, std::string>;
void folderopenselect2(const std::vector<ScriptParam> &params);

// The two desktop services the reveal uses, replaceable for tests. Each takes
// a file:// URI and returns true on success; a replaced ShowItems answers at
// once. An empty function restores the real service.
struct RevealServices {
    std::function<bool(const std::string &uri)> showItems; // the file manager's ShowItems
    std::function<bool(const std::string &uri)> openUrl;   // open with the default application
};
void SetRevealServicesForTesting(RevealServices services);

} // namespace vt
