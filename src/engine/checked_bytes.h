// A read-only view of the bytes around a candidate. Offsets are signed and count
// from the candidate; the readable range is [lo, hi), where lo may be negative
// (bytes kept before the candidate) and hi is the count available from it.
// Every reader returns std::nullopt instead of touching a byte outside the range,
// so an extractor can be written as a plain list of rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/engine_state.h"

class CheckedBytes {
public:
    CheckedBytes(const uint8_t* origin, int64_t lo, int64_t hi) : origin_(origin), lo_(lo), hi_(hi) {
        if (lo_ > 0) lo_ = 0;
        if (hi_ < 0) hi_ = 0;
    }

    // The view an extractor gets: candidate .. candidate + available, extended back
    // to state->data_begin when that lies before the candidate.
    static CheckedBytes around(const EngineState* state, const uint8_t* candidate, uint64_t available) {
        int64_t lo = 0;
        if (state && state->data_begin && state->data_begin < candidate)
            lo = -static_cast<int64_t>(candidate - state->data_begin);
        int64_t hi = available > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(available);
        return CheckedBytes(candidate, lo, hi);
    }

    int64_t lo() const { return lo_; }
    int64_t hi() const { return hi_; }

    // True when [off, off + n) lies wholly inside the readable range.
    bool has(int64_t off, int64_t n) const {
        if (n < 0 || off < lo_ || off > hi_) return false;
        return n <= hi_ - off;
    }
    // Readable bytes from off to the end of the range (0 when off is outside).
    int64_t left(int64_t off) const { return (off < lo_ || off >= hi_) ? 0 : hi_ - off; }

    // A pointer for continuations and reports; never dereferenced here.
    const uint8_t* at(int64_t off) const { return origin_ + off; }
    // Offset of a pointer taken from at() or from a search inside the range.
    int64_t offset_of(const uint8_t* p) const { return p - origin_; }
    // Direct access to [off, off + n) once has(off, n) holds.
    const uint8_t* bytes(int64_t off) const { return origin_ + off; }

    std::optional<uint8_t> u8(int64_t off) const {
        if (!has(off, 1)) return std::nullopt;
        return origin_[off];
    }
    std::optional<uint16_t> u16le(int64_t off) const {
        if (!has(off, 2)) return std::nullopt;
        const uint8_t* p = origin_ + off;
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    std::optional<uint16_t> u16be(int64_t off) const {
        if (!has(off, 2)) return std::nullopt;
        const uint8_t* p = origin_ + off;
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    std::optional<uint32_t> u32le(int64_t off) const {
        if (!has(off, 4)) return std::nullopt;
        const uint8_t* p = origin_ + off;
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    std::optional<uint32_t> u32be(int64_t off) const {
        if (!has(off, 4)) return std::nullopt;
        const uint8_t* p = origin_ + off;
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }
    std::optional<uint64_t> u64le(int64_t off) const {
        auto low = u32le(off);
        auto high = u32le(off + 4);
        if (!low || !high) return std::nullopt;
        return static_cast<uint64_t>(*low) | (static_cast<uint64_t>(*high) << 32);
    }

    // Whether the n bytes at off equal text; nullopt when they are not all readable.
    std::optional<bool> equals(int64_t off, const void* text, int64_t n) const {
        if (!has(off, n)) return std::nullopt;
        return n == 0 || memcmp(origin_ + off, text, static_cast<size_t>(n)) == 0;
    }
    std::optional<bool> equals(int64_t off, const char* text) const {
        return equals(off, text, static_cast<int64_t>(strlen(text)));
    }

private:
    const uint8_t* origin_;
    int64_t lo_;
    int64_t hi_;
};
