// Boyer-Moore-Horspool search with the "?" wildcard and optional ASCII case folding.
#pragma once

#include <cstdint>

enum SearchDirection { SEARCH_FORWARD = 0, SEARCH_REVERSE = 1 };

inline constexpr uint8_t kWildcard = '?';

// Fills table (256 entries) with the skip distances of pattern.
void init_bm_table(const uint8_t* pattern, int* table, int len, int case_sensitive, int direction);

// 0 when the n bytes match (wildcard and case rule applied), else the difference
// of the first differing pair as unsigned bytes.
int memwildcardcmp(const uint8_t* pattern, const uint8_t* text, uint64_t n, int case_sensitive);

// First match of pattern in text[0, text_len) or null, starting at start_index.
const uint8_t* bm_search_skipn(const uint8_t* pattern, int pattern_len, const uint8_t* text,
                               uint64_t text_len, const int* table, int case_sensitive,
                               int direction, uint64_t start_index);
// The same with start index pattern_len - 1.
const uint8_t* bm_search(const uint8_t* pattern, int pattern_len, const uint8_t* text,
                         uint64_t text_len, const int* table, int case_sensitive, int direction);
