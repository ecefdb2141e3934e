// What extractors learn about the input during one scan, kept so that no candidate
// searches or walks bytes an earlier candidate already went through: a run of headers
// (hundreds of "<html" or ZIP local headers in a row) then costs one pass over the
// data instead of one per header. Positions are absolute offsets in the input. A memo
// only tells where to look: every place it gives is checked again on the bytes.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>

#include "engine/checked_bytes.h"
#include "engine/engine_state.h"
#include "engine/extract_common.h"

// The first place of one pattern at or after a position: [from, to) is the range of
// match starts already tested, hit the first match in it (none: kNone).
struct NextMatch {
    static constexpr uint64_t kNone = UINT64_MAX;
    uint64_t from = kNone;
    uint64_t to = 0;
    uint64_t hit = kNone;
};

// A ZIP end record seen during the scan, filed under the archive start its central
// directory's offset and size point back to.
struct ZipEnd {
    uint64_t at;        // the end record ("PK\5\6")
    uint64_t cd_offset;  // central directory, from the archive start
    uint64_t cd_size;
};

struct ScanMemo {
    NextMatch footer[kMaxSearchTypes];  // per type entry: the next footer
    // End records by the archive start they imply; ZIP end records searched for at
    // every start in [zip_from, zip_to).
    std::map<uint64_t, ZipEnd> zip_ends;
    uint64_t zip_from = NextMatch::kNone;
    uint64_t zip_to = 0;
    bool zip_to_is_end = false;  // the search reached the end of the input
    // Start offsets of the files reported so far: one file found by two types is
    // reported once.
    std::unordered_set<uint64_t> reported;
};

// The scan's memo (made on first use); null only when memory runs out.
ScanMemo* scan_memo(EngineState* state);
// Forgets everything (a new input).
void reset_scan_memo(EngineState* state);
void free_scan_memo(EngineState* state);

// extract::find of the pattern in [from, from + len) of the view, whose offset 0 lies at
// absolute position base, remembering in memo what was searched.
extract::Found find_remembered(NextMatch* memo, const CheckedBytes& view, uint64_t base, int64_t from,
                               int64_t len, const uint8_t* pattern, int pattern_len, const int* table,
                               int case_sensitive);
