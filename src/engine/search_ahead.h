// Before the types' passes over a chunk, the search notes where each type's header may
// start in it: the block starts that fit (quick mode, and the rows that start at block
// starts only) or the places every header starts (every byte). That part is the same work for every chunk and needs nothing
// from the passes, so it is done for several chunks at once, their segments side by
// side on the segment workers: the chunk the scan is at and those after it whose bytes
// the input window has in already. The passes and the extractors then run on the scanning
// thread, in order, so the finds are those of one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/block_masks.h"
#include "engine/header_matcher.h"

class InputWindow;

struct ChunkCandidates {
    uint64_t offset = 0;  // the chunk's absolute offset
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    bool masks_ready = false;   // masks hold the chunk's blocks (every byte: the rows of block starts)
    BlockMasks masks;
    bool places_ready = false;  // every byte: places hold the chunk's headers
    HeaderPlaces places;
};

class SearchAhead {
public:
    SearchAhead(EngineState* state, uint64_t chunk_bytes);
    // The candidates of the chunk at offset whose bytes are data[0, bytes); window
    // (may be null) holds the input, end is the input's end.
    const ChunkCandidates* prepare(uint64_t offset, const uint8_t* data, uint64_t bytes, InputWindow* window,
                                   uint64_t end);

private:
    void prepare_batch(size_t chunks);

    EngineState* state_;
    uint64_t chunk_bytes_;
    size_t most_ = 1;  // chunks prepared at once
    std::vector<std::unique_ptr<ChunkCandidates>> batch_;
    size_t in_batch_ = 0;
};
