#pragma once
// The whole-file modes' keys (C and G), for the comparison (engine.cpp):
// which listed files are read whole, and the content each row's file is
// compared by.
#include "compare/engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vt::compare {

// What the whole-file modes compare of a file: nothing where it cannot
// match, the file itself (one that can only match itself: its number among
// the files of the run), or a digest (the digest's number).
struct ContentId {
    enum class Kind : std::uint8_t { None, File, Digest };
    Kind kind = Kind::None;
    std::uint32_t number = 0;
    bool none() const { return kind == Kind::None; }
    friend bool operator==(const ContentId &, const ContentId &) = default;
};

// A text's hash, for the comparison's indexes.
inline std::uint64_t HashText(std::string_view s) { return std::hash<std::string_view>()(s); }

// The whole-file key of every listed file in C and G, reading only what can
// match. Two files can have equal contents only when their lengths are equal
// (and in C their names as well): that is a file's candidate key. A file whose
// candidates on the other side are all the file itself (same identity) is not
// read; it matches itself once it can be opened. Otherwise it is hashed, once
// per identity. The decision is taken per identity, so every listing of one
// file gets the same kind of key.
//
// Each listed path is looked at once, and each identity is one entry of a
// table that the rows reach through their path's number: the run looks
// things up by number, and makes no text per row. The digests a file takes
// from a row are views of that row's cells, which stay put while the
// comparison runs.
class WholeFileKeys {
public:
    WholeFileKeys(const RowTable &sources, const RowTable &targets, bool byName, const CompareHooks &hooks);
    ~WholeFileKeys();
    WholeFileKeys(const WholeFileKeys &) = delete;
    WholeFileKeys &operator=(const WholeFileKeys &) = delete;

    // Looks at every listed file, a path listed on both sides once, and
    // decides which files must be read whole; false on Cancel.
    bool Survey();
    // After the survey: hands every file to be read whole to the pool, in
    // the order Key() will ask for them (the targets' rows, then the
    // sources'), each identity once.
    void StartDigests();
    // The content of a row's file (side 0: the sources, 1: the targets).
    ContentId Key(int side, int row);
    // How many files there are, and the number of the path a row is listed
    // at and how many paths there are: the same path on either side has one
    // number.
    std::size_t FileCount() const;
    std::uint32_t PathOf(int side, int row) const;
    std::size_t PathCount() const;
    // Frees what the survey and the keys hold.
    void Release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vt::compare
