// Skip tables, the wildcard compare and the search, against a plain reference search.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core_support.h"
#include "engine/pattern_search.h"

namespace {

const uint8_t* u(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST(SkipTable, ForwardTableOfBM) {
    int table[256];
    init_bm_table(u("BM"), table, 2, 1, SEARCH_FORWARD);
    EXPECT_EQ(table['B'], 1);
    EXPECT_EQ(table['M'], 0);
    for (int c = 0; c < 256; ++c) {
        if (c != 'B' && c != 'M') {
            ASSERT_EQ(table[c], 2) << c;
        }
    }
}

TEST(SkipTable, CaseFoldingAndWildcardLiveInTheTable) {
    int table[256];
    init_bm_table(u("<html"), table, 5, 0, SEARCH_FORWARD);
    EXPECT_EQ(table['l'], 0);
    EXPECT_EQ(table['L'], 0);
    EXPECT_EQ(table['H'], 3);
    EXPECT_EQ(table['<'], 4);
    EXPECT_EQ(table['x'], 5);

    // "a?c": the wildcard caps every shift at its distance from the end.
    init_bm_table(u("a?c"), table, 3, 1, SEARCH_FORWARD);
    EXPECT_EQ(table['c'], 0);
    EXPECT_EQ(table['z'], 1);
    EXPECT_EQ(table['a'], 1);

    init_bm_table(u("abc"), table, 3, 1, SEARCH_REVERSE);
    EXPECT_EQ(table['a'], 0);
    EXPECT_EQ(table['c'], 2);

    init_bm_table(nullptr, table, 0, 1, SEARCH_FORWARD);
    EXPECT_EQ(table[0], 0);
}

TEST(WildcardCompare, Cases) {
    const struct {
        const char* pattern;
        const char* text;
        int case_sensitive;
        int result;
    } cases[] = {
        {"<html", "<html", 1, 0},
        {"<html", "<HtMl", 0, 0},
        {"<html", "<HtMl", 1, 'h' - 'H'},
        {"G?F8", "GIF8", 1, 0},
        {"G?F8", "GxF9", 1, '8' - '9'},
        {"[", "{", 0, '[' - '{'},   // differ by 32 but are not letters in range
        {"@", "`", 0, '@' - '`'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(memwildcardcmp(u(c.pattern), u(c.text), strlen(c.pattern), c.case_sensitive), c.result);
    }
    const uint8_t jpg[] = {0xFF, 0xD8, 0xFF};
    const uint8_t not_jpg[] = {0xFF, 0xD8, 0xFE};
    EXPECT_EQ(memwildcardcmp(jpg, not_jpg, 3, 1), 1);
    EXPECT_EQ(memwildcardcmp(jpg, not_jpg, 3, 0), 1);
}

bool same_byte(uint8_t a, uint8_t b, int case_sensitive) {
    return memwildcardcmp(&a, &b, 1, case_sensitive) == 0;
}

// The first start at or after from where the pattern matches, or -1.
int64_t reference(const Bytes& pattern, const Bytes& text, uint64_t from, int case_sensitive) {
    for (uint64_t s = from; s + pattern.size() <= text.size(); ++s) {
        bool ok = true;
        for (size_t k = 0; k < pattern.size() && ok; ++k) ok = same_byte(pattern[k], text[s + k], case_sensitive);
        if (ok) return static_cast<int64_t>(s);
    }
    return -1;
}

// Random texts over a small alphabet, so that near-matches abound, with patterns of
// 1 to 11 bytes, exact, folded and with wildcards; both the table walk and the
// exact fast path must give the reference's first match, from any start.
TEST(PatternSearch, AgreesWithAReferenceSearch) {
    std::mt19937 rng(12345);
    const uint8_t alphabet[] = {0x00, 0xFF, 0xD9, 'a', 'A', 'b', 'B', '?', 0x01};
    int matched = 0;
    for (int round = 0; round < 3000; ++round) {
        size_t len = 1 + rng() % 11;
        size_t text_len = rng() % 200;
        Bytes pattern(len), text(text_len);
        for (auto& c : pattern) c = alphabet[rng() % (round % 3 == 0 ? 9 : 8)];
        for (auto& c : text) c = alphabet[rng() % 9];
        if (round % 2 == 0 && text_len >= len) {  // plant a match
            size_t at = rng() % (text_len - len + 1);
            std::copy(pattern.begin(), pattern.end(), text.begin() + static_cast<long>(at));
        }
        int cs = round % 4 == 1 ? 0 : 1;
        int table[256];
        init_bm_table(pattern.data(), table, static_cast<int>(len), cs, SEARCH_FORWARD);
        uint64_t start = rng() % (text_len + 2);
        int64_t want = reference(pattern, text, start >= len - 1 ? start - (len - 1) : 0, cs);
        const uint8_t* got = bm_search_skipn(pattern.data(), static_cast<int>(len), text.data(), text.size(),
                                             table, cs, SEARCH_FORWARD, start);
        ASSERT_EQ(got ? got - text.data() : -1, want) << "round " << round;
        const uint8_t* first = bm_search(pattern.data(), static_cast<int>(len), text.data(), text.size(), table,
                                         cs, SEARCH_FORWARD);
        ASSERT_EQ(first ? first - text.data() : -1, reference(pattern, text, 0, cs)) << "round " << round;
        matched += want >= 0;
    }
    EXPECT_GT(matched, 500);
}

TEST(PatternSearch, LongTextsAndTheEdges) {
    // A two-byte footer at every distance from the start and the end of a long run.
    const uint8_t footer[] = {0xFF, 0xD9};
    int table[256];
    init_bm_table(footer, table, 2, 1, SEARCH_FORWARD);
    for (size_t at : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{31}, size_t{32}, size_t{33},
                      size_t{4000}, size_t{4094}}) {
        Bytes text(4096, 0xFF);  // FF everywhere, D9 only at the match
        text[at + 1] = 0xD9;
        const uint8_t* got = bm_search(footer, 2, text.data(), text.size(), table, 1, SEARCH_FORWARD);
        ASSERT_NE(got, nullptr) << at;
        EXPECT_EQ(got - text.data(), static_cast<long>(at));
        // A text that ends inside the pattern has no match.
        EXPECT_EQ(bm_search(footer, 2, text.data(), at + 1, table, 1, SEARCH_FORWARD), nullptr) << at;
    }
    EXPECT_EQ(bm_search(footer, 2, nullptr, 0, table, 1, SEARCH_FORWARD), nullptr);
    const uint8_t some[] = {1, 2, 3};
    EXPECT_EQ(bm_search(footer, 0, some, 3, table, 1, SEARCH_FORWARD), some);
}

}  // namespace
