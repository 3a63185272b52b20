#pragma once
// The record an append keeps beside its output while it writes an input
// (".vt-join-<pid>-<8 hex digits>.undo"), so that the next join into that
// folder can take back an input a killed process left half-written: its
// format, and the hidden names of the join's own files.
#include "platform/fserror.h"
#include "platform/sweeper.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::joinwork {

// Hidden temporaries of new outputs where the file system has no unnamed
// files: ".vt-join-<pid>-<8 hex digits>.part"; and the records:
// ".vt-join-<pid>-<8 hex digits>.undo".
inline constexpr std::string_view kTempPrefix = ".vt-join-";
inline constexpr std::string_view kTempSuffix = ".part";
inline constexpr std::string_view kUndoSuffix = ".undo";

// A fresh name for a hidden file of this process's own in the destination
// folder: ".vt-join-<pid>-<8 hex digits><suffix>".
std::string HiddenName(std::string_view suffix);
// How many fresh names a hidden file is tried under.
inline constexpr int kHiddenTries = 64;

inline ItemIdentity IdentityOf(const struct stat &st) { return ItemIdentity{st.st_dev, st.st_ino}; }

// What an append records before it writes an input: who made the record
// (platform/sweeper.h), the output (its name in the folder, identity, and
// the end of its last whole input) and the input (path, identity, length and
// modification time). A join given up on a disk that did not answer, which
// could not cut its part back, keeps the record with that part's length
// (`left`) and why (`cause`, `err`).
//
//   vt-join-undo 2
//   maker <pid> <start ticks> <boot id>
//   <output dev> <ino> <end> <length> <input dev> <ino> <mtime s> <ns> <left> <cause> <err>
//     <name length> <path length>
//   <output name><input path>
//
// (A record of the first form, without the maker and the part left, is read
// too: its maker is judged by its times.)
struct UndoRecord {
    enum Cause : std::uint64_t { Writing = 0, OthersFollow = 1, CutFailed = 2 };
    std::optional<sweeper::Maker> maker;
    std::string outputName, inputPath;
    ItemIdentity output, input;
    std::uint64_t end = 0, length = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::uint64_t left = 0, cause = Writing, err = 0;

    std::string Text() const;
    // Nothing from a record that is not whole.
    static std::optional<UndoRecord> Parse(std::string_view t);

    // What a record that is not whole (cut short, as a power cut leaves it)
    // still tells: its maker and the output's identity, where they made it
    // to the disk.
    struct Remains {
        std::optional<sweeper::Maker> maker;
        std::optional<ItemIdentity> output;
    };
    static Remains PartOf(std::string_view t);
};

// The longest record read.
inline constexpr std::size_t kRecordMost = 64 * 1024;

} // namespace vt::joinwork
