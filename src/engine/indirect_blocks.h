// Files carved from ext2 and ext3 volumes, where a file's blocks are mapped by pointer
// blocks stored among its data: after its twelfth data block comes the block that
// points at the next block size / 4 of them; after those, the double pointer block and
// the first pointer block it points at; then one pointer block before each further run
// (two, then three, at the double and triple steps). Where such a block lies right
// there, holding ascending numbers of the blocks that follow it, it is metadata: the
// extractor is shown the file's data without it, and the find records its pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "wire/pod.h"

struct InputInfo;

// The block size of the ext2 or ext3 volume whose superblock begins the input, or 0
// (none, or ext4 with extents, whose files have no pointer blocks among their data).
uint64_t ext2_block_size(EngineState* state, InputInfo* input);

// A candidate's data with the pointer blocks left out.
struct IndirectView {
    std::vector<uint8_t> bytes;  // behind bytes before the candidate, then its data
    uint64_t behind = 0;
    uint64_t available = 0;      // of the data, from the candidate
    std::vector<sPodRun> pieces;  // where the data lies in the input, in order
    uint64_t base = 0;            // the candidate's offset in the input

    // The offset in the input of the data byte at logical (from the candidate).
    uint64_t physical(uint64_t logical) const;
    // The pieces of the first len bytes of data.
    std::vector<sPodRun> runs(uint64_t len) const;
};

// Fills view when the candidate (at absolute, on a block of the volume, with available
// bytes readable from it) has a pointer block at its thirteenth block; false otherwise
// (then the extractor sees the bytes as they lie).
bool build_indirect_view(const EngineState* state, const uint8_t* candidate, uint64_t available, uint64_t absolute,
                         uint64_t limit, IndirectView* view);
