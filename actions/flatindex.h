#pragma once
// An index from keys to row or entry numbers for the big look-ups of a run:
// open addressing over one array, so that adding a key allocates nothing and
// the whole index is freed in one piece. The keys themselves stay where they
// are (in the rows or entries): a slot holds the key's hash and the number
// of the row or entry that has it, and the caller tells whether a slot's
// number has the key looked for.
#include "platform/thread.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vt {

// Makes `v` hold `n` copies of `value`, a slice at a time with a yield after
// each: the memory of a table for a million rows is first touched there, and
// that alone would hold up the event loop.
template <class T> void FillYielding(std::vector<T> &v, std::size_t n, const T &value = T()) {
    constexpr std::size_t kSlice = 16384;
    v.clear();
    v.reserve(n);
    while (v.size() < n) {
        v.resize(std::min(n, v.size() + kSlice), value);
        YieldNow();
    }
}

// Spreads the bits of a combined hash over the whole word.
inline std::uint64_t MixHash(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

class FlatIndex {
public:
    // Room for `expected` keys without growing.
    explicit FlatIndex(std::size_t expected) { FillYielding(slots_, Capacity(expected)); }

    // The value stored with the key of `hash` that `sameKey(keyOwner)` accepts,
    // or nullptr.
    template <class SameKey> int *Find(std::uint64_t hash, SameKey sameKey) {
        const std::uint32_t tag = Tag(hash);
        for (std::size_t i = Home(tag);; i = Next(i)) {
            Slot &s = slots_[i];
            if (s.keyOwner < 0) return nullptr;
            if (s.tag == tag && sameKey(s.keyOwner)) return &s.value;
        }
    }

    // Adds the key of `hash`, owned by `keyOwner` (0 or more), with `value`,
    // unless `sameKey` accepts a key already there. Returns the stored value
    // and whether it was added.
    template <class SameKey>
    std::pair<int *, bool> Insert(std::uint64_t hash, int keyOwner, int value, SameKey sameKey) {
        if (Capacity(used_ + 1) > slots_.size()) Grow();
        const std::uint32_t tag = Tag(hash);
        for (std::size_t i = Home(tag);; i = Next(i)) {
            Slot &s = slots_[i];
            if (s.keyOwner < 0) {
                s = Slot{tag, keyOwner, value};
                ++used_;
                return {&s.value, true};
            }
            if (s.tag == tag && sameKey(s.keyOwner)) return {&s.value, false};
        }
    }

private:
    // Twelve bytes: the index of a million rows stays small.
    struct Slot {
        std::uint32_t tag = 0; // the key's hash, folded to 32 bits
        int keyOwner = -1;     // -1: empty
        int value = 0;
    };

    // At most two thirds full.
    static std::size_t Capacity(std::size_t keys) { return std::max<std::size_t>(16, keys + keys / 2 + 1); }
    static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }
    std::size_t Home(std::uint32_t tag) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * slots_.size()) >> 32);
    }
    std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    void Grow() {
        std::vector<Slot> old;
        FillYielding(old, slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &s : old) {
            if (s.keyOwner < 0) continue;
            for (std::size_t i = Home(s.tag);; i = Next(i))
                if (slots_[i].keyOwner < 0) {
                    slots_[i] = s;
                    break;
                }
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace vt
