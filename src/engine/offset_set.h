// A set of input offsets in one flat table (8 bytes a slot, no allocation per
// entry): a scan remembers every file it reported, and a node per entry would
// cost more than the found file's record itself and leave holes among the
// records when it is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class OffsetSet {
public:
    // Adds offset; .second is true when it was not there yet (as std::set's insert).
    std::pair<uint64_t, bool> insert(uint64_t offset);
    // 1 when offset is in the set, else 0.
    size_t count(uint64_t offset) const;
    size_t size() const { return size_ + (has_empty_key_ ? 1 : 0); }

private:
    static constexpr uint64_t kEmpty = UINT64_MAX;  // a free slot; the offset itself is kept apart
    size_t slot_of(uint64_t offset) const;
    void grow();

    std::vector<uint64_t> slots_;  // open addressing, linear probing; size a power of two
    int shift_ = 64;               // 64 - log2(slots_.size())
    size_t size_ = 0;              // entries in slots_
    bool has_empty_key_ = false;   // UINT64_MAX was inserted
};
