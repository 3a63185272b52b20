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
    explicit FlatIndex(std::size_t expected) {
        std::size_t cap = 16;
        while (cap < expected * 2) cap *= 2;
        FillYielding(slots_, cap);
    }

    // The value stored with the key of `hash` that `sameKey(keyOwner)` accepts,
    // or nullptr.
    template <class SameKey> int *Find(std::uint64_t hash, SameKey sameKey) {
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &s = slots_[i];
            if (s.keyOwner < 0) return nullptr;
            if (s.hash == hash && sameKey(s.keyOwner)) return &s.value;
        }
    }

    // Adds the key of `hash`, owned by `keyOwner` (0 or more), with `value`, unless
    // `sameKey` accepts a key already there. Returns the stored value and
    // whether it was added.
    template <class SameKey>
    std::pair<int *, bool> Insert(std::uint64_t hash, int keyOwner, int value, SameKey sameKey) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot &s = slots_[i];
            if (s.keyOwner < 0) {
                s = Slot{hash, keyOwner, value};
                ++used_;
                return {&s.value, true};
            }
            if (s.hash == hash && sameKey(s.keyOwner)) return {&s.value, false};
        }
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        int keyOwner = -1; // -1: empty
        int value = 0;
    };

    void Grow() {
        std::vector<Slot> old;
        FillYielding(old, slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &s : old) {
            if (s.keyOwner < 0) continue;
            for (std::size_t i = s.hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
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
