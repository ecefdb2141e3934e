// Helpers shared by the extractor families: searches through the checked view, the
// continuation guard, the suffix change, reports and the far reader. (What concerns one
// candidate is on it: candidate.h.)
#pragma once

#include <cstdint>
#include <memory>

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

// A continuation at or before the candidate would test the same bytes for ever.
inline const uint8_t* onward(const uint8_t* candidate, const uint8_t* next, const SearchSpec* spec) {
    if (next && next <= candidate) return candidate + spec->header_len + 1;
    return next;
}

// Replaces the suffix found files of spec are named with.
void set_extension(SearchSpec* spec, const char* extension);

// Records a file of len bytes at absolute offset; cut: it is known to go on past len
// (its record is marked possibly damaged).
void report(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first, uint64_t offset,
            bool cut = false);

// Bytes from the candidate to the input's end, or -1 while that is not known.
int64_t bytes_to_input_end(const EngineState* state, const CheckedBytes& view, uint64_t absolute);

// Small fields at any offset from the candidate, for structures that reach past the
// bytes at hand (a movie's boxes after gigabytes of media data): taken from the view
// where it holds them, else read from the scan's input a piece at a time, once the view
// is the longest look the type gets (before that, the longer look is asked for, so
// files within the limit are read once, with the scan). Nothing is read past the
// input's end.
class FarBytes {
public:
    FarBytes(EngineState* state, const CheckedBytes& view, const SearchSpec* spec, uint64_t absolute);
    enum Result { kRead, kPastEnd, kUnknown };
    // Copies the n (at most 16) bytes at off into out. kPastEnd: the input ends before
    // off + n; kUnknown: they lie past the view and the input cannot be read here.
    Result get(int64_t off, uint8_t* out, int n);
    // The readable run of bytes at off: *p and *n (at least 1) on kRead.
    Result span(int64_t off, const uint8_t** p, int64_t* n);
    // Bytes from the candidate to the input's end, or -1 while that is not known.
    int64_t to_end() const { return to_end_; }

private:
    static constexpr int64_t kPiece = 65536;
    EngineState* state_;
    const CheckedBytes& view_;
    uint64_t absolute_;
    int64_t to_end_ = -1;
    bool longest_look_;
    std::unique_ptr<uint8_t[]> piece_;
    int64_t piece_at_ = 0;  // offset of the piece read last, from the candidate
    int64_t piece_len_ = 0;
};

inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }
inline uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

inline bool is_printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }
inline bool is_text(uint8_t c) { return is_printable(c) || c == '\t' || c == '\n'; }

}  // namespace extract
