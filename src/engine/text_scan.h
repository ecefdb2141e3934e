// Word-at-a-time steps over plain text for the extractors that walk text documents:
// most of a document is bytes that need no decision, and testing them eight at a time
// keeps a walk near the speed of reading.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text_scan {

inline uint64_t load(const uint8_t* p) {
    uint64_t x;
    memcpy(&x, p, sizeof(x));
    return x;
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether any byte of x is below n (n at most 128).
inline bool any_below(uint64_t x, uint8_t n) { return ((x - kOnes * n) & ~x & kHighs) != 0; }
// Whether any byte of x equals b.
inline bool any_equal(uint64_t x, uint8_t b) {
    const uint64_t y = x ^ (kOnes * b);
    return ((y - kOnes) & ~y & kHighs) != 0;
}
// Whether every byte of x is printable ASCII (0x20 to 0x7E).
inline bool printable(uint64_t x) { return !any_below(x, 0x20) && !any_equal(x, 0x7F) && (x & kHighs) == 0; }

#if defined(__SSE2__)
// One bit per byte of the sixteen at d: whether it can be in no text (a control byte
// other than tab, the line ends, form feed and escape, or DEL). No branch per byte: in
// binary data such bytes lie at random places, where branches would be mispredicted.
inline uint32_t non_text16(const uint8_t* d) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    __m128i allowed = _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'));
    allowed = _mm_or_si128(allowed, _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    allowed = _mm_or_si128(allowed, _mm_cmpeq_epi8(x, _mm_set1_epi8('\r')));
    allowed = _mm_or_si128(allowed, _mm_cmpeq_epi8(x, _mm_set1_epi8('\f')));
    allowed = _mm_or_si128(allowed, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x1B)));
    const __m128i del = _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(allowed, control), del)));
}
#endif

// The first place in [p, limit) of d whose word holds a control byte or one of the
// marks (up to three, 0 for none): every byte before it needs no decision. The caller
// then looks at the bytes one by one.
inline int64_t skip_plain(const uint8_t* d, int64_t p, int64_t limit, uint8_t a, uint8_t b = 0, uint8_t c = 0) {
    while (p + 8 <= limit) {
        const uint64_t x = load(d + p);
        if (any_below(x, 0x20) || any_equal(x, a) || (b && any_equal(x, b)) || (c && any_equal(x, c))) break;
        p += 8;
    }
    return p;
}

}  // namespace text_scan
