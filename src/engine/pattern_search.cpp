/*
 * Finds a byte pattern in a buffer, either by walking a skip table or, for forward case-sensitive
 * patterns without a wildcard, by vector compares that ignore the table. The caller fills the
 * 256-entry table first, with the same pattern, length, case rule and direction it then searches
 * with. The walk moves on by the table's shifts and confirms a zero entry with memwildcardcmp.
 * Nothing is kept between calls except the result of one processor check.
 */
#include "engine/pattern_search.h"

#include <cctype>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

void init_bm_table(const uint8_t* pattern, int* table, int len, int case_sensitive, int direction) {
    for (int i = 0; i < 256; ++i) table[i] = len;
    if (len <= 0) return;
    // In a forward table a later occurrence overwrites an earlier one, so a byte ends up with the
    // distance from its last occurrence to the pattern's end. For "abcb" that gives a=3, c=1, b
    // first 2 and then 0, and 4 for bytes not in the pattern. Zero means the byte can end a match.
    for (int i = 0; i < len; ++i) {
        int shift = direction == SEARCH_FORWARD ? len - i - 1 : i;
        uint8_t c = pattern[i];
        // A wildcard matches every byte, so no byte may skip past it.
        if (c == kWildcard)
            for (int k = 0; k < 256; ++k) table[k] = shift;
        table[c] = shift;
        if (!case_sensitive) {
            table[static_cast<uint8_t>(tolower(c))] = shift;
            table[static_cast<uint8_t>(toupper(c))] = shift;
        }
    }
}

// Only a wildcard in the pattern counts; a question mark in the text is an ordinary byte.
int memwildcardcmp(const uint8_t* pattern, const uint8_t* text, uint64_t n, int case_sensitive) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = pattern[i];
        uint8_t b = text[i];
        if (a == kWildcard || a == b) continue;
        if (!case_sensitive) {
            auto sa = static_cast<signed char>(a);
            auto sb = static_cast<signed char>(b);
            // As signed values, bytes from 0x80 up are negative and fail the range test. The
            // characters between Z and a cannot pair up either: 0x5B plus 32 is 0x7B and 0x60
            // minus 32 is 0x40, both out of range, so only letters fold.
            if (sa >= 0x41 && sa <= 0x7A && sb >= 0x41 && sb <= 0x7A && (sa - sb == 32 || sb - sa == 32))
                continue;
        }
        return static_cast<int>(a) - static_cast<int>(b);
    }
    return 0;
}

namespace {

#if defined(__x86_64__)
// The same test on thirty-two starts at once where the processor allows it.
__attribute__((target("avx2"))) uint64_t exact_search_wide(const uint8_t* pattern, uint64_t len,
                                                           const uint8_t* text, uint64_t text_len,
                                                           uint64_t start, const uint8_t** match) {
    const __m256i want_first = _mm256_set1_epi8(static_cast<char>(pattern[0]));
    const __m256i want_last = _mm256_set1_epi8(static_cast<char>(pattern[len - 1]));
    // The second load reads 32 bytes from start + len - 1, so this bound keeps both loads inside
    // the text.
    while (start + len - 1 + 32 <= text_len) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + start));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + start + len - 1));
        auto hits = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, want_first), _mm256_cmpeq_epi8(b, want_last))));
        // Bit i stands for start + i; taking the lowest bit first makes the confirmed hit the
        // earliest.
        while (hits) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(hits));
            const uint8_t* at = text + start + bit;
            // The first and last byte settle lengths 1 and 2; for length 1, len - 2 would wrap to
            // a huge size.
            if (len <= 2 || memcmp(at + 1, pattern + 1, static_cast<size_t>(len - 2)) == 0) {
                *match = at;
                return start;
            }
            hits &= hits - 1;
        }
        start += 32;
    }
    return start;
}

// exact_search_wide is compiled for AVX2 whatever the build targets, so it may only be called
// behind this test.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Exact patterns: test sixteen starts at once for the pattern's first and last byte,
// then confirm the few hits; far ahead of a table walk on patterns of two to eight
// bytes, and the same first match.
const uint8_t* exact_search(const uint8_t* pattern, uint64_t len, const uint8_t* text,
                            uint64_t text_len, uint64_t start) {
    const uint8_t first = pattern[0];
    const uint8_t last = pattern[len - 1];
#if defined(__x86_64__)
    if (kHaveAvx2) {
        const uint8_t* match = nullptr;
        start = exact_search_wide(pattern, len, text, text_len, start, &match);
        if (match) return match;
    }
#endif
#if defined(__SSE2__)
    const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
    const __m128i want_last = _mm_set1_epi8(static_cast<char>(last));
    while (start + len - 1 + 16 <= text_len) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + start + len - 1));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
        while (hits) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(hits));
            const uint8_t* at = text + start + bit;
            if (len <= 2 || memcmp(at + 1, pattern + 1, static_cast<size_t>(len - 2)) == 0) return at;
            hits &= hits - 1;
        }
        start += 16;
    }
#endif
    // Takes the starts too near the end for a full vector load. With 120 bytes of text and a
    // pattern of 4, the AVX2 loop covers starts 0 to 95, the SSE2 loop 96 to 111, and this one 112
    // to 116.
    for (; start + len <= text_len; ++start) {
        const uint8_t* at = text + start;
        if (at[0] == first && at[len - 1] == last && memcmp(at, pattern, static_cast<size_t>(len)) == 0)
            return at;
    }
    return nullptr;
}

}  // namespace

const uint8_t* bm_search_skipn(const uint8_t* pattern, int pattern_len, const uint8_t* text,
                               uint64_t text_len, const int* table, int case_sensitive,
                               int direction, uint64_t start_index) {
    if (pattern_len <= 0) return text;
    auto len = static_cast<uint64_t>(pattern_len);
    if (text_len < len) return nullptr;
    // A start before the pattern's last byte would compare before the text.
    uint64_t pos = start_index < len - 1 ? len - 1 : start_index;
    if (direction == SEARCH_FORWARD) {
        // pos is the index of the pattern's last byte in the text, while exact_search counts from
        // its first, hence the subtraction.
        if (case_sensitive && !memchr(pattern, kWildcard, len))
            return exact_search(pattern, len, text, text_len, pos - (len - 1));
        while (pos < text_len) {
            int s = table[text[pos]];
            if (s != 0) {
                pos += static_cast<uint64_t>(s);
                continue;
            }
            const uint8_t* start = text + pos - (len - 1);
            if (memwildcardcmp(pattern, start, len, case_sensitive) == 0) return start;
            // A zero entry gives no distance to skip, so a failed compare moves on by one byte
            // only.
            pos += 1;
        }
        return nullptr;
    }
    while (pos < text_len) {
        // Here pos counts back from the text's end. As it is at least len - 1, the compare stays
        // inside: with 10 bytes of text and a pattern of 3, pos 2 compares bytes 7 to 9.
        const uint8_t* at = text + (text_len - 1 - pos);
        int s = table[*at];
        if (s != 0) {
            pos += static_cast<uint64_t>(s);
            continue;
        }
        if (memwildcardcmp(pattern, at, len, case_sensitive) == 0) return at;
        pos += 1;
    }
    return nullptr;
}

const uint8_t* bm_search(const uint8_t* pattern, int pattern_len, const uint8_t* text,
                         uint64_t text_len, const int* table, int case_sensitive, int direction) {
    uint64_t start = pattern_len > 0 ? static_cast<uint64_t>(pattern_len - 1) : 0;
    return bm_search_skipn(pattern, pattern_len, text, text_len, table, case_sensitive, direction,
                           start);
}
