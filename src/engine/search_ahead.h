// Before the types' passes over a chunk, the search notes where each type's header may
// start in it: the block starts that fit (quick mode, and the rows that start at block
// starts only) or the places every header starts (every byte). That part is the same
// work for every chunk and needs nothing from the passes, so it runs ahead of them on
// the segment workers, each chunk's segments side by side: the chunk the scan is at and
// those after it whose bytes the input window has in already are handed out, and the
// passes over one chunk run while the workers note the next ones. The passes and the
// extractors run on the scanning thread, in order, so the finds are those of one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/block_masks.h"
#include "engine/header_matcher.h"

class InputWindow;
class SegmentWorkers;

struct ChunkCandidates {
    uint64_t offset = 0;  // the chunk's absolute offset
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    bool masks_ready = false;   // masks hold the chunk's blocks (every byte: the rows of block starts)
    BlockMasks masks;
    bool places_ready = false;  // every byte: places hold the chunk's headers
    HeaderPlaces places;
    uint64_t ticket = 0;        // the workers' job that notes them
};

class SearchAhead {
public:
    SearchAhead(EngineState* state, uint64_t chunk_bytes);
    // Waits for the jobs still out.
    ~SearchAhead();
    SearchAhead(const SearchAhead&) = delete;
    SearchAhead& operator=(const SearchAhead&) = delete;

    // The candidates of the chunk at offset whose bytes are data[0, bytes); window
    // (may be null) holds the input, end is the input's end. They stay valid until the
    // next call. The chunks before offset are done with.
    const ChunkCandidates* prepare(uint64_t offset, const uint8_t* data, uint64_t bytes, InputWindow* window,
                                   uint64_t end);
    // Waits for every chunk handed out: call before the input's bytes go.
    void finish();

private:
    // Hands chunk c to the workers (or notes it here, without them); now: the scan waits
    // for it at once.
    void post(ChunkCandidates* c, bool now);
    ChunkCandidates* take_slot();

    EngineState* state_;
    SegmentWorkers* workers_;  // null: every chunk is noted on the scanning thread
    uint64_t chunk_bytes_;
    size_t most_ = 1;  // chunks handed out at once
    std::deque<ChunkCandidates*> out_;  // handed out, in offset order; the first is the scan's
    std::vector<std::unique_ptr<ChunkCandidates>> slots_;
    std::vector<ChunkCandidates*> free_;
};
