// The every-byte search for the scan's headers: one multi-pattern matcher over all the
// scan's types at once, instead of a pass per type. Types that share a header (the
// RIFF types, the compound documents) share one pattern. A chunk is searched in
// segments, which may run on several threads at once; what a type's pass then walks is
// the sorted list of places its header starts in the chunk, exactly the places a
// pattern search from each position would find.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_state.h"

struct HeaderMatcherParts;
class HeaderMatcher;

// The places found in one chunk, per segment and pattern.
class HeaderPlaces {
public:
    // Room for segments segments of a matcher's patterns, all empty.
    void reset(const HeaderMatcher& matcher, size_t segments);
    // False when the matcher failed on a segment (then search each type directly).
    bool ok() const;

    // Walks one type's places in order.
    class Cursor {
    public:
        // The first place at or after n, or UINT64_MAX when none is left. n never goes back.
        uint64_t next(uint64_t n);
        // True when the type's places were too many to keep for this chunk, or the type
        // has no pattern: search directly.
        bool direct() const { return direct_; }

    private:
        friend class HeaderPlaces;
        const HeaderPlaces* places_ = nullptr;
        size_t pattern_ = 0;
        size_t segment_ = 0;
        size_t index_ = 0;
        bool direct_ = true;
    };
    Cursor cursor(const HeaderMatcher& matcher, int type) const;

private:
    friend class HeaderMatcher;
    struct Segment {
        std::vector<std::vector<uint32_t>> places;  // per pattern, ascending offsets in the chunk
        std::vector<char> overflowed;               // per pattern
        bool failed = false;
    };
    std::vector<Segment> segments_;
};

class HeaderMatcher {
public:
    ~HeaderMatcher();
    HeaderMatcher(const HeaderMatcher&) = delete;
    HeaderMatcher& operator=(const HeaderMatcher&) = delete;

    // A matcher for the headers of state's types, with scratch space for threads
    // workers; null when it cannot be built (then search each type directly).
    static std::unique_ptr<HeaderMatcher> build(const EngineState* state, int threads);

    // Finds the headers that start in [from, to) of a chunk's bytes data[0, bytes) (and
    // end within them) into segment s of places, with worker's scratch space. Calls for
    // different segments and workers may run at the same time.
    void find(const uint8_t* data, uint64_t bytes, uint64_t from, uint64_t to, int worker, HeaderPlaces* places,
              size_t s) const;

    size_t patterns() const { return pattern_len_.size(); }
    // Type i's pattern, or -1 when the type is searched directly.
    int pattern_of(int type) const;

private:
    HeaderMatcher() = default;

    std::unique_ptr<HeaderMatcherParts> parts_;
    std::vector<int> pattern_of_type_;
    std::vector<int> pattern_len_;
    int longest_ = 0;
};
