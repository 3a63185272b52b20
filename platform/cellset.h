#pragma once
// The cells of a list row, counted by reference.
//
// A row copied into another list (the view of a master list) shares its set
// with its source, so a list that shows every row of another costs no copy
// of their texts; a comparison's group member holds the set of the row it
// stands for in the same way. A set held more than once is never written: a
// list row whose set is shared keeps the cells it writes beside it
// (platform/listmodel.h, ListRow). Plain C++: no Qt.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class CellSet {
public:
    CellSet() = default;
    explicit CellSet(std::vector<std::string> &&cells);
    CellSet(const CellSet &other) noexcept;
    CellSet(CellSet &&other) noexcept : b_(other.b_) { other.b_ = nullptr; }
    CellSet &operator=(const CellSet &other) noexcept;
    CellSet &operator=(CellSet &&other) noexcept;
    ~CellSet();

    std::size_t size() const { return b_ ? b_->size : 0; }
    const std::string &operator[](std::size_t i) const { return data()[i]; }
    // Cell `i`; empty beyond the set.
    const std::string &at(std::size_t i) const { return i < size() ? data()[i] : kNone; }
    // Held more than once.
    bool shared() const { return b_ && b_->refs.load(std::memory_order_acquire) > 1; }
    // Both hold one and the same set (not merely equal texts); two empty
    // sets are not one.
    bool sameAs(const CellSet &other) const { return b_ && b_ == other.b_; }
    // Cell `i` for writing, the set grown to hold it; only for a set that
    // is not shared.
    std::string &writable(std::size_t i);

private:
    // The counts, followed in the same allocation by `size` cells.
    struct Block {
        explicit Block(std::uint32_t n) : refs(1), size(n) {}
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
    };
    static_assert(sizeof(Block) % alignof(std::string) == 0);
    static const std::string kNone;
    static Block *allocate(std::size_t n);
    static void release(Block *b) noexcept;
    std::string *data() const { return reinterpret_cast<std::string *>(b_ + 1); }
    Block *b_ = nullptr;
};

} // namespace vt
