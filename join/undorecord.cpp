/*
 * Writes and reads the text of the undo record and makes the hidden names of the join's files.
 * Text always writes the second form. Parse reads either form: the first form has 10 numbers and
 * no maker line, so it leaves maker empty and left, cause and err at zero. PartOf recovers the
 * maker and the output's identity from a record cut short. Each reader takes the magic line, the
 * maker line and the numbers off the front of one view in that order, and the last two numbers
 * split the final bytes into output name and input path.
 */
#include "join/undorecord.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <random>

namespace vt::joinwork {

namespace {

constexpr std::string_view kUndoMagic1 = "vt-join-undo 1\n";
constexpr std::string_view kUndoMagic = "vt-join-undo 2\n";
constexpr std::string_view kMaker = "maker ";

// Past the magic line: whether the record is of the first form; false
// with `ok` false when it is no record.
bool FirstForm(std::string_view &t, bool &ok) {
    const bool first = t.substr(0, kUndoMagic1.size()) == kUndoMagic1;
    ok = first || t.substr(0, kUndoMagic.size()) == kUndoMagic;
    // The two magic lines are the same length, so removing the second's size strips whichever one
    // matched.
    if (ok) t.remove_prefix(kUndoMagic.size());
    return first;
}

// The maker line of the second form, taken off `t`.
std::optional<sweeper::Maker> TakeMaker(std::string_view &t) {
    const std::size_t eol = t.find('\n');
    if (t.substr(0, kMaker.size()) != kMaker || eol == std::string_view::npos) return std::nullopt;
    std::optional<sweeper::Maker> maker = sweeper::ParseMaker(t.substr(kMaker.size(), eol - kMaker.size()));
    // The line is taken off even when ParseMaker rejects it, so a caller that goes on reads the
    // numbers next.
    t.remove_prefix(eol + 1);
    return maker;
}

// `count` numbers, each followed by a space, taken off `t`.
template <class N> bool TakeNumbers(std::string_view &t, N *v, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v[k]);
        // Each number must be followed by a space: a number that ends the view or runs into the
        // newline fails, so the last length on the line keeps its space before the newline.
        if (r.ec != std::errc() || r.ptr == t.data() + t.size() || *r.ptr != ' ') return false;
        t.remove_prefix(static_cast<std::size_t>(r.ptr - t.data()) + 1);
    }
    return true;
}

} // namespace

std::string HiddenName(std::string_view suffix) {
    // One generator for the process, seeded once; the mutex serialises calls from several threads.
    static std::mutex rngMutex;
    static std::mt19937 rng{std::random_device{}()};
    unsigned n = 0;
    {
        std::lock_guard lock(rngMutex);
        n = static_cast<unsigned>(rng());
    }
    char buf[64];
    // mt19937 yields 32 bits, so %08x gives 8 hex digits: with pid 4242 and suffix ".undo", a name
    // is like ".vt-join-4242-0a1b2c3d.undo". A taken name is left to the callers, which try up to
    // kHiddenTries names.
    std::snprintf(buf, sizeof buf, "%.*s%ld-%08x%.*s", static_cast<int>(kTempPrefix.size()),
                  kTempPrefix.data(), static_cast<long>(::getpid()), n, static_cast<int>(suffix.size()),
                  suffix.data());
    return buf;
}

std::string UndoRecord::Text() const {
    std::string t(kUndoMagic);
    // A record with no maker set is stamped with this process as its maker.
    t += std::string(kMaker) + sweeper::MakerText(maker ? *maker : sweeper::ThisProcess()) + "\n";
    auto num = [&](auto v) { t += std::to_string(v) + " "; };
    num(static_cast<std::uint64_t>(output.dev));
    num(static_cast<std::uint64_t>(output.ino));
    num(end);
    num(length);
    num(static_cast<std::uint64_t>(input.dev));
    num(static_cast<std::uint64_t>(input.ino));
    num(mtimeSec);
    num(mtimeNsec);
    num(left);
    num(cause);
    num(err);
    num(outputName.size());
    num(inputPath.size());
    // Name and path are written back to back with no separator, and the two lengths split them:
    // name "out.mp4" and path "/in/a.mp4" end the number line with "7 9 " and are followed by
    // "out.mp4/in/a.mp4".
    t += "\n" + outputName + inputPath;
    return t;
}

std::optional<UndoRecord> UndoRecord::Parse(std::string_view t) {
    UndoRecord rec;
    bool ok = false;
    const bool first = FirstForm(t, ok);
    if (!ok) return std::nullopt;
    if (!first && !(rec.maker = TakeMaker(t))) return std::nullopt;
    // The numbers are parsed as signed 64-bit values and cast back to unsigned.
    std::int64_t s[13];
    const std::size_t count = first ? 10 : 13;
    if (!TakeNumbers(t, s, count)) return std::nullopt;
    std::uint64_t v[13];
    for (std::size_t k = 0; k < count; ++k) v[k] = static_cast<std::uint64_t>(s[k]);
    // The lengths are the last two numbers: the 9th and 10th in the first form, the 12th and 13th
    // in the second.
    const std::uint64_t nameLength = v[count - 2], pathLength = v[count - 1];
    // Bytes past the name and path are allowed; fewer bytes than the lengths ask for mean a record
    // cut short.
    if (t.empty() || t[0] != '\n' || t.size() - 1 < nameLength + pathLength) return std::nullopt;
    t.remove_prefix(1);
    rec.output = ItemIdentity{static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
    rec.end = v[2];
    rec.length = v[3];
    rec.input = ItemIdentity{static_cast<dev_t>(v[4]), static_cast<ino_t>(v[5])};
    rec.mtimeSec = static_cast<std::int64_t>(v[6]);
    rec.mtimeNsec = static_cast<std::int64_t>(v[7]);
    if (!first) {
        rec.left = v[8];
        rec.cause = v[9];
        rec.err = v[10];
    }
    rec.outputName = std::string(t.substr(0, nameLength));
    rec.inputPath = std::string(t.substr(nameLength, pathLength));
    // The output name is joined to the folder path, so it must be a single non-empty path
    // component.
    if (rec.outputName.empty() || rec.outputName.find('/') != std::string::npos) return std::nullopt;
    return rec;
}

UndoRecord::Remains UndoRecord::PartOf(std::string_view t) {
    Remains part;
    bool ok = false;
    const bool first = FirstForm(t, ok);
    if (!ok) return part;
    if (!first) {
        const std::size_t eol = t.find('\n');
        if (t.substr(0, kMaker.size()) != kMaker || eol == std::string_view::npos) return part;
        // A maker line that does not parse leaves maker empty, but the output's identity is still
        // looked for.
        part.maker = TakeMaker(t);
    }
    std::uint64_t v[2];
    // Only the first two numbers, the output's dev and ino, are needed.
    if (!TakeNumbers(t, v, 2)) return part;
    part.output = ItemIdentity{static_cast<dev_t>(v[0]), static_cast<ino_t>(v[1])};
    return part;
}

} // namespace vt::joinwork
