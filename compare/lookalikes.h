#pragma once
// The members of a result group that may be the file a delete or move acts
// on, reached by another path (resultactions.cpp): the members the act
// watches (setaside.h).
#include "compare/engine.h"
#include "compare/filestate.h"
#include "compare/resultactions.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vt::compare {

// A name or path as a disk that folds names may take it: Unicode case
// folding with compatibility forms (NFKC_Casefold), so that "ΟΔΟΣ" is
// "οδοσ", and a full-width "：" a view shows for ":" is ":". Bytes that are
// not UTF-8 stay as they are.
std::string NameKey(std::string_view name);

class LookAlikes {
public:
    explicit LookAlikes(const ResultGroups *groups) : groups_(groups) {}

    struct Candidate {
        std::string path, identity;
    };

    // The other members of the file's group that may be the file itself
    // reached by another path, by what the listing recorded of them and
    // whatever their times: of its length, and either on its own device
    // under its path as a disk that folds names may take it, or on another
    // device, one of the two a FUSE, network or overlay disk, under its name
    // so taken. (Two files of two local disks are two files.)
    std::vector<Candidate> Find(const std::string &refText, const std::string &path,
                                const std::string &identity, const FileState &fileNow,
                                const ActionHooks &hooks);

private:
    struct Listed {
        std::uint32_t member;
        dev_t dev;
        std::string pathKey, nameKey;
    };
    using ByLength = std::unordered_multimap<std::uint64_t, Listed>;

    const ByLength &group(const ResultRef &ref, const ActionHooks &hooks);
    // Whether the device of the file at `path` shows files kept elsewhere
    // (asked once per device, off the window's thread).
    bool OnView(dev_t dev, const std::string &path, const ActionHooks &hooks);

    const ResultGroups *groups_;
    std::unordered_map<std::uint64_t, ByLength> seen_;
    std::unordered_map<dev_t, bool> views_;
};

} // namespace vt::compare
