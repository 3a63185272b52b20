#pragma once
// Indexes from keys to row or entry numbers for the big look-ups of a run and
// of a comparison: open addressing over one array, so that adding a key
// allocates nothing and the whole index is freed in one piece. The keys themselves stay where they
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

// The probing both indexes below share: slots at most two thirds full, a
// key's hash folded to a 32-bit tag, its home slot and the slot after one.
namespace flat {
inline std::size_t Capacity(std::size_t keys) { return std::max<std::size_t>(16, keys + keys / 2 + 1); }
inline std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash ^ (hash >> 32)); }
inline std::size_t Home(std::uint32_t tag, std::size_t size) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(tag) * size) >> 32);
}
inline std::size_t Next(std::size_t i, std::size_t size) { return i + 1 == size ? 0 : i + 1; }
} // namespace flat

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

    static std::size_t Capacity(std::size_t keys) { return flat::Capacity(keys); }
    static std::uint32_t Tag(std::uint64_t hash) { return flat::Tag(hash); }
    std::size_t Home(std::uint32_t tag) const { return flat::Home(tag, slots_.size()); }
    std::size_t Next(std::size_t i) const { return flat::Next(i, slots_.size()); }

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

// An index of numbered keys: the same probing over slots of 8 bytes (the
// key's hash folded to 32 bits, and its number), so that it stays small (a
// page the comparison touches first costs as much as several system calls).
// The keys stay where they are: the caller tells whether a number's key is
// the one looked for.
class NumberIndex {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    NumberIndex() = default;
    explicit NumberIndex(std::size_t expected) { Reset(expected); }

    // Empty, with room for `expected` keys (the memory it had is kept).
    void Reset(std::size_t expected) {
        FillYielding(slots_, flat::Capacity(expected));
        used_ = 0;
    }

    // The number of the key of `hash` that `same(number)` accepts; where
    // there is none, `number` is stored for it. Whether it was stored now.
    template <class Same>
    std::pair<std::uint32_t, bool> Insert(std::uint64_t hash, std::uint32_t number, Same same) {
        if (flat::Capacity(used_ + 1) > slots_.size()) Grow();
        const std::uint32_t tag = flat::Tag(hash);
        for (std::size_t i = flat::Home(tag, slots_.size());; i = flat::Next(i, slots_.size())) {
            Slot &s = slots_[i];
            if (s.number == kNone) {
                s = Slot{tag, number};
                ++used_;
                return {number, true};
            }
            if (s.tag == tag && same(s.number)) return {s.number, false};
        }
    }

    // The number of the key of `hash` that `same(number)` accepts, or kNone.
    template <class Same> std::uint32_t Find(std::uint64_t hash, Same same) const {
        if (slots_.empty()) return kNone;
        const std::uint32_t tag = flat::Tag(hash);
        for (std::size_t i = flat::Home(tag, slots_.size());; i = flat::Next(i, slots_.size())) {
            const Slot &s = slots_[i];
            if (s.number == kNone) return kNone;
            if (s.tag == tag && same(s.number)) return s.number;
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t number = kNone; // kNone: empty
    };

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        FillYielding(slots_, std::max(flat::Capacity(used_ + 1), old.size() * 2));
        for (const Slot &s : old) {
            if (s.number == kNone) continue;
            std::size_t i = flat::Home(s.tag, slots_.size());
            while (slots_[i].number != kNone) i = flat::Next(i, slots_.size());
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

} // namespace vt
