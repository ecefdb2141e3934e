#include "engine/pattern_search.h"

#include <cctype>

void init_bm_table(const uint8_t* pattern, int* table, int len, int case_sensitive, int direction) {
    for (int i = 0; i < 256; ++i) table[i] = len;
    if (len <= 0) return;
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

int memwildcardcmp(const uint8_t* pattern, const uint8_t* text, uint64_t n, int case_sensitive) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t a = pattern[i];
        uint8_t b = text[i];
        if (a == kWildcard || a == b) continue;
        if (!case_sensitive) {
            auto sa = static_cast<signed char>(a);
            auto sb = static_cast<signed char>(b);
            if (sa >= 0x41 && sa <= 0x7A && sb >= 0x41 && sb <= 0x7A && (sa - sb == 32 || sb - sa == 32))
                continue;
        }
        return static_cast<int>(a) - static_cast<int>(b);
    }
    return 0;
}

const uint8_t* bm_search_skipn(const uint8_t* pattern, int pattern_len, const uint8_t* text,
                               uint64_t text_len, const int* table, int case_sensitive,
                               int direction, uint64_t start_index) {
    if (pattern_len <= 0) return text;
    auto len = static_cast<uint64_t>(pattern_len);
    if (text_len < len) return nullptr;
    // A start before the pattern's last byte would compare before the text.
    uint64_t pos = start_index < len - 1 ? len - 1 : start_index;
    if (direction == SEARCH_FORWARD) {
        while (pos < text_len) {
            int s = table[text[pos]];
            if (s != 0) {
                pos += static_cast<uint64_t>(s);
                continue;
            }
            const uint8_t* start = text + pos - (len - 1);
            if (memwildcardcmp(pattern, start, len, case_sensitive) == 0) return start;
            pos += 1;
        }
        return nullptr;
    }
    while (pos < text_len) {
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
