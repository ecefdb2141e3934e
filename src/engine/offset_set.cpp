#include "engine/offset_set.h"

namespace {

// Fibonacci hashing, taking the product's top bits: offsets a block or a power of
// two apart spread over the whole table.
size_t hash_of(uint64_t offset, int shift) { return static_cast<size_t>((offset * 0x9E3779B97F4A7C15ull) >> shift); }

}  // namespace

size_t OffsetSet::slot_of(uint64_t offset) const {
    const size_t mask = slots_.size() - 1;
    size_t at = hash_of(offset, shift_);
    while (slots_[at] != kEmpty && slots_[at] != offset) at = (at + 1) & mask;
    return at;
}

void OffsetSet::grow() {
    std::vector<uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    for (uint64_t offset : old)
        if (offset != kEmpty) slots_[slot_of(offset)] = offset;
}

std::pair<uint64_t, bool> OffsetSet::insert(uint64_t offset) {
    if (offset == kEmpty) {
        const bool added = !has_empty_key_;
        has_empty_key_ = true;
        return {offset, added};
    }
    // At most half full, so that probes stay short.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t at = slot_of(offset);
    if (slots_[at] == offset) return {offset, false};
    slots_[at] = offset;
    ++size_;
    return {offset, true};
}

size_t OffsetSet::count(uint64_t offset) const {
    if (offset == kEmpty) return has_empty_key_ ? 1 : 0;
    if (slots_.empty()) return 0;
    return slots_[slot_of(offset)] == offset ? 1 : 0;
}
