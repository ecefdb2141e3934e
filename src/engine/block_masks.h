// Quick mode looks only at block starts (and so do the every-byte scan's text rows). One
// walk over a chunk notes, per type, the blocks whose first byte could start its header
// (or that its row's block filter lets through), as one bit per block; each type's
// pass then finds its next such block a word of 64 blocks at a time. The walk runs
// in segments of whole words, so segments can be walked on several threads at once.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

class BlockMasks {
public:
    BlockMasks() = default;
    ~BlockMasks();
    BlockMasks(const BlockMasks&) = delete;
    BlockMasks& operator=(const BlockMasks&) = delete;

    // Sets up the tables of state's types (only those that start at block starts alone,
    // when block_rows_only) for a chunk of bytes; false when memory runs out.
    bool prepare(const EngineState* state, uint64_t bytes, uint64_t block, bool block_rows_only = false);
    // Blocks per segment for segments of about want bytes: whole words of blocks.
    uint64_t blocks_per_segment(uint64_t want) const;
    // Notes the blocks [from, to) of buffer (to at most count()).
    void walk(const uint8_t* buffer, uint64_t from, uint64_t to);
    uint64_t count() const { return count_; }
    // The first block at or after k where type i's header could start, or count().
    uint64_t next(int i, uint64_t k) const;

private:
    uint64_t* bits_ = nullptr;  // type i's words from i * words_
    uint64_t count_ = 0;        // blocks in the chunk
    uint64_t words_ = 0;        // words per type
    uint64_t capacity_ = 0;
    uint64_t bytes_ = 0;
    uint64_t block_ = 512;
    uint64_t first_[256] = {};
    // A header that starts with wildcards (a box's size before its type) is keyed on
    // its first fixed byte instead, so not every block is a candidate for it.
    struct Later {
        uint64_t offset;
        uint64_t on[256];
    };
    Later later_[2] = {};
    int later_count_ = 0;
    // Types whose rows say which blocks they may start at (texts): asked at each block.
    struct Filtered {
        uint64_t type;
        BlockFilter filter;
    };
    Filtered filtered_[4] = {};
    int filtered_count_ = 0;
};
