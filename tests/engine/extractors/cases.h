// One row per crafted case: the type, the bytes, where the candidate is and how many
// bytes are available from it, and what the extractor must answer.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

inline constexpr uint64_t kChunkOffset = 3 * 1048576;

struct Expect {
    bool null = false;
    int64_t next = 0;
    struct File {
        int64_t start;  // from the candidate
        uint64_t size;
        std::string suffix;
    };
    std::vector<File> files;

    static Expect needs_more() { return Expect{true, 0, {}}; }
    static Expect reject(int64_t next) { return Expect{false, next, {}}; }
    static Expect accept(uint64_t size, const std::string& suffix, std::optional<int64_t> next = std::nullopt) {
        return Expect{false, next ? *next : static_cast<int64_t>(size), {{0, size, suffix}}};
    }
};

struct Case {
    std::string what;
    const char* type;
    Bytes bytes;
    Expect expect;
    size_t at = 0;
    int64_t available = -1;
    Guard guard = Guard::after;
    bool ends_input = false;  // the available bytes run to the end of the input
    int row = 0;              // of the type's rows, in table order
    bool quick = false;       // as the quick scan runs the extractor (else the every-byte scan)
};

inline void check_case(const Case& c) {
    SCOPED_TRACE(c.what + " (" + c.type + ")");
    Harness h(c.type, c.row);
    h.state()->data_ends_input = c.ends_input ? 1 : 0;
    if (c.quick) h.state()->mode |= ENGINE_QUICK;
    Outcome out = h.run(c.bytes, c.at, c.available, kChunkOffset, c.guard);
    EXPECT_EQ(out.null, c.expect.null);
    if (!c.expect.null && !out.null) {
        EXPECT_EQ(out.next, c.expect.next);
    }
    ASSERT_EQ(out.files.size(), c.expect.files.size());
    const uint64_t base = kChunkOffset + c.at;
    for (size_t i = 0; i < out.files.size(); ++i) {
        const Expect::File& e = c.expect.files[i];
        EXPECT_EQ(out.files[i].offset, base + e.start);
        EXPECT_EQ(out.files[i].size, e.size);
        const std::string suffix = "." + e.suffix;
        const std::string& name = out.files[i].name;
        EXPECT_TRUE(name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            << name << " should end in " << suffix;
        EXPECT_EQ(name, std::to_string((base + e.start) / 512) + suffix);
    }
}

// Bytes of text.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// b followed by a tail of filler that no extractor takes for its own bytes.
inline Bytes with_tail(Bytes b, size_t n, uint8_t value = 0x11) {
    b.insert(b.end(), n, value);
    return b;
}
