// The every-byte search for the scan's headers: one multi-pattern matcher over all the
// scan's types at once, instead of a pass per type. Types that share a header (the
// RIFF types, the compound documents) share one pattern. A chunk is searched in
// segments, side by side on the segment workers; what a type's pass then walks is the
// sorted list of places its header starts, exactly the places a pattern search from
// each position would find.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_state.h"

class SegmentWorkers;
struct HeaderMatcherParts;

class HeaderMatcher {
public:
    ~HeaderMatcher();
    HeaderMatcher(const HeaderMatcher&) = delete;
    HeaderMatcher& operator=(const HeaderMatcher&) = delete;

    // A matcher for the headers of state's types, with scratch space for threads
    // workers; null when it cannot be built (then search each type directly).
    static std::unique_ptr<HeaderMatcher> build(const EngineState* state, int threads);

    // Finds every header in [0, bytes) of data, segment by segment on workers.
    // Returns false when the matcher failed (then search each type directly).
    bool find(const uint8_t* data, uint64_t bytes, uint64_t segment_bytes, SegmentWorkers* workers);

    // Walks type i's places in order after find.
    class Cursor {
    public:
        // The first place at or after n, or UINT64_MAX when none is left. n never goes back.
        uint64_t next(uint64_t n);
        // True when the type's places were too many to keep for this chunk: search directly.
        bool overflowed() const { return overflowed_; }

    private:
        friend class HeaderMatcher;
        const HeaderMatcher* matcher_ = nullptr;
        int pattern_ = -1;
        size_t segment_ = 0;
        size_t index_ = 0;
        bool overflowed_ = true;
    };
    Cursor cursor(int type) const;

private:
    HeaderMatcher() = default;
    friend class Cursor;

    std::unique_ptr<HeaderMatcherParts> parts_;
    std::vector<int> pattern_of_type_;  // -1: the type is searched directly
    std::vector<int> pattern_len_;
    // Per segment of the last find, per pattern: places in the chunk, ascending.
    struct Segment {
        std::vector<std::vector<uint32_t>> places;
        std::vector<char> overflowed;
    };
    std::vector<Segment> segments_;
    uint64_t segments_in_use_ = 0;
    std::vector<char> overflowed_;  // per pattern, over all segments
};
