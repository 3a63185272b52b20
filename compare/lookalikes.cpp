/*
 * Finds the other members of a file's result group that may be that same file reached by another
 * path. For each group and source, group builds once a multimap from each member's recorded length
 * to its device, folded path and folded last name. Find looks up the file's current length and
 * keeps the members that match by device and keys, asking OnView at most once per device. Both
 * caches last as long as the object.
 */
#include "compare/lookalikes.h"

#include "compare/filecalls.h"
#include "platform/folderitem.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

namespace vt::compare {

// When the ICU folding instance cannot be had, or the normalizing fails, the name comes back
// unchanged, so the keys then compare byte for byte.
std::string NameKey(std::string_view name) {
    UErrorCode ec = U_ZERO_ERROR;
    const icu::Normalizer2 *fold = icu::Normalizer2::getNFKCCasefoldInstance(ec);
    if (U_FAILURE(ec) || fold == nullptr) return std::string(name);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(name.size()));
    fold->normalizeUTF8(0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())), sink, nullptr,
                        ec);
    if (U_FAILURE(ec)) return std::string(name);
    return out;
}

namespace {

std::string_view LastName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

const LookAlikes::ByLength &LookAlikes::group(const ResultRef &ref, const ActionHooks &hooks) {
    // The group goes in the high 32 bits and the source in the low 32, so each pair is cached on
    // its own. The listing always takes the source in, whatever the ref says.
    const std::uint64_t key = (static_cast<std::uint64_t>(ref.group) << 32) | ref.source;
    auto hit = seen_.find(key);
    if (hit != seen_.end()) return hit->second;
    ByLength byLength;
    std::size_t looked = 0;
    for (std::uint32_t m : Entries(*groups_, ResultRef{ref.group, ref.source, true})) {
        const GroupMember &member = groups_->members[m];
        // A member whose state cell does not parse is never a candidate.
        if (const std::optional<FileState> s = ParseState(member.state())) {
            std::string pathKey = NameKey(member.path());
            std::string nameKey(LastName(pathKey));
            byLength.emplace(s->length, Listed{m, s->id.dev, std::move(pathKey), std::move(nameKey)});
        }
        if (++looked % 256 == 0) Yield(hooks);
    }
    // The returned reference stays valid as later groups are added, because rehashing an
    // unordered_map does not move its elements.
    return seen_.emplace(key, std::move(byLength)).first->second;
}

bool LookAlikes::OnView(dev_t dev, const std::string &path, const ActionHooks &hooks) {
    // The first path seen on a device decides for the whole device. A NoAnswer thrown by FileCall
    // caches nothing.
    if (const auto hit = views_.find(dev); hit != views_.end()) return hit->second;
    const bool view = FileCall(hooks, path, [path] { return IsOnViewFileSystem(path); });
    views_.emplace(dev, view);
    return view;
}

std::vector<LookAlikes::Candidate> LookAlikes::Find(const std::string &refText, const std::string &path,
                                                    const std::string &identity, const FileState &fileNow,
                                                    const ActionHooks &hooks) {
    std::vector<Candidate> found;
    const std::optional<ResultRef> ref = ParseRef(refText);
    if (!ref || !groups_) return found;
    const ByLength &byLength = group(*ref, hooks);
    std::string pathKey;
    std::size_t looked = 0;
    const auto [from, to] = byLength.equal_range(fileNow.length);
    for (auto it = from; it != to; ++it) {
        const GroupMember &member = groups_->members[it->second.member];
        if (member.identity() == identity) continue; // the same file listed again: it goes as one
        // The path is folded only once a member of the same length turns up.
        if (pathKey.empty()) pathKey = NameKey(path);
        const Listed &other = it->second;
        // Its cells are copied: a look at its disk gives the event loop its turns.
        Candidate c{member.path(), member.identity()};
        bool may = false;
        // For example, "/d/Photo.JPG" and "/d/photo.jpg" on one device may be one file. On two
        // devices only the folded last names must match, and one of the two devices must be a
        // view.
        if (other.dev == fileNow.id.dev)
            may = other.pathKey == pathKey;
        else if (other.nameKey == LastName(pathKey))
            may = OnView(fileNow.id.dev, path, hooks) || OnView(other.dev, c.path, hooks);
        if (may) found.push_back(std::move(c));
        if (++looked % 256 == 0) Yield(hooks);
    }
    return found;
}

} // namespace vt::compare
