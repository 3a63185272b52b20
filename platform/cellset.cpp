/*
 * Implements the counted cell set: one allocation holds a count header followed by the strings,
 * built with placement new and destroyed by hand when the last holder lets go. Copies share the
 * block by raising its count, moves hand it over, and writable() swaps in a larger block when the
 * index lies past the end.
 */
#include "platform/cellset.h"

#include <new>
#include <utility>

namespace vt {

const std::string CellSet::kNone;

CellSet::Block *CellSet::allocate(std::size_t n) {
    void *mem = ::operator new(sizeof(Block) + n * sizeof(std::string));
    return new (mem) Block(static_cast<std::uint32_t>(n));
}

void CellSet::release(Block *b) noexcept {
    // Only the holder that takes the count from 1 to 0 destroys the cells and frees the memory.
    if (!b || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::string *cells = reinterpret_cast<std::string *>(b + 1);
    for (std::uint32_t i = 0; i < b->size; ++i) cells[i].~basic_string();
    b->~Block();
    ::operator delete(b);
}

CellSet::CellSet(std::vector<std::string> &&cells) {
    if (cells.empty()) return;
    b_ = allocate(cells.size());
    std::string *to = data();
    for (std::size_t i = 0; i < cells.size(); ++i) new (to + i) std::string(std::move(cells[i]));
}

CellSet::CellSet(const CellSet &other) noexcept : b_(other.b_) {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
}

CellSet &CellSet::operator=(const CellSet &other) noexcept {
    // Counting up before releasing keeps a self-assignment from freeing the block it keeps.
    if (other.b_) other.b_->refs.fetch_add(1, std::memory_order_relaxed);
    release(b_);
    b_ = other.b_;
    return *this;
}

CellSet &CellSet::operator=(CellSet &&other) noexcept {
    if (this != &other) {
        release(b_);
        b_ = other.b_;
        other.b_ = nullptr;
    }
    return *this;
}

CellSet::~CellSet() { release(b_); }

std::string &CellSet::writable(std::size_t i) {
    if (i >= size()) {
        // A bigger set: the texts move over, the new cells start empty.
        Block *grown = allocate(i + 1);
        std::string *to = reinterpret_cast<std::string *>(grown + 1);
        const std::size_t old = size();
        // With the set not shared, release below then destroys the emptied old block.
        for (std::size_t k = 0; k < old; ++k) new (to + k) std::string(std::move(data()[k]));
        for (std::size_t k = old; k <= i; ++k) new (to + k) std::string();
        release(b_);
        b_ = grown;
    }
    return data()[i];
}

} // namespace vt
