#pragma once
// What a listed file was when the comparison saw it: identity, length and
// the modification and change times to the nanosecond (and the birth time
// where the file system records one). A delete or move of the result page
// acts on a file only while it is still in this state: any write, truncate,
// rename or change of its attributes moves its change time, and a file put
// in its place has another identity.
#include "platform/fserror.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct statx;

namespace vt::compare {

struct FileState {
    ItemIdentity id;
    std::uint64_t length = 0;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    std::uint32_t ctimeNsec = 0;
    bool hasBirth = false;
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;

    friend bool operator==(const FileState &, const FileState &) = default;

    // The item stamp that lets a folder item act only on this very file.
    ItemStamp Stamp() const { return ItemStamp{id, false, hasBirth, birthSec, birthNsec}; }
};

// Whether a file found in state `s` again shows that nothing was written to
// it since: only where its change time has a fraction of a second. A disk
// that keeps whole seconds leaves a write within the second of an earlier
// look unseen.
inline bool ShowsWrites(const FileState &s) { return s.ctimeNsec != 0; }

// The state that a statx result with at least the basic fields (and the
// birth time where the file system gives one) describes.
FileState StateOf(const struct ::statx &st);

// How the item at a path stands now, looked at without following a link.
enum class StateLook { PlainFile, Missing, NotAPlainFile, Failed };
struct StateNow {
    StateLook look = StateLook::Failed;
    FileState state;    // for a plain file
    int errnoValue = 0; // for Failed
};
StateNow LookAtState(const std::string &path);

// The state as a cell text ("dev:ino:length:mtime.ns:ctime.ns[:birth.ns]"),
// and back; nothing for a text that is not one.
std::string StateText(const FileState &s);
std::optional<FileState> ParseState(std::string_view text);
// The longest StateText, and the same text written to `out` (room for
// kStateTextMax bytes), allocating nothing: its length.
inline constexpr std::size_t kStateTextMax = 160;
std::size_t StateTextTo(const FileState &s, char *out);

} // namespace vt::compare
