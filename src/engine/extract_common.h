// Helpers shared by the extractor families: searches through the checked view,
// the "needs more data" rule, the continuation guard and the suffix change.
#pragma once

#include <cstdint>

#include "engine/checked_bytes.h"
#include "engine/engine_state.h"

namespace extract {

// Result of a forward search: the match offset (or -1) and whether the requested
// range was cut short by the end of the readable bytes.
struct Found {
    int64_t at;
    bool clipped;
    bool found() const { return at >= 0; }
};

// First occurrence of pattern in [from, from + len) of the view (the match lies
// wholly inside that range and inside the view). table may be null.
Found find(const CheckedBytes& view, int64_t from, int64_t len, const uint8_t* pattern, int pattern_len,
           const int* table, int case_sensitive);
// The spec's footer, with its case rule.
Found find_footer(const CheckedBytes& view, const SearchSpec* spec, int64_t from, int64_t len);
// A fixed pattern (case-sensitive), such as a marker text.
Found find_text(const CheckedBytes& view, const char* text, int64_t from, int64_t len);

// A decision needs bytes past the available ones: ask for a re-read while one of
// max_len bytes could bring them, otherwise take the mismatch path.
inline const uint8_t* need_more(const SearchSpec* spec, uint64_t available, const uint8_t* mismatch) {
    return available < spec->max_len ? nullptr : mismatch;
}

// A continuation at or before the candidate would test the same bytes for ever.
inline const uint8_t* onward(const uint8_t* candidate, const uint8_t* next, const SearchSpec* spec) {
    if (next && next <= candidate) return candidate + spec->header_len + 1;
    return next;
}

// Skip: the candidate is not a file of this type.
inline const uint8_t* skip(const uint8_t* candidate, const SearchSpec* spec) {
    return candidate + spec->header_len;
}

// Replaces the suffix found files of spec are named with.
void set_extension(SearchSpec* spec, const char* extension);

// Records a file of len bytes at absolute offset.
void report(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first, uint64_t offset);

inline bool is_printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }
inline bool is_text(uint8_t c) { return is_printable(c) || c == '\t' || c == '\n'; }

}  // namespace extract
