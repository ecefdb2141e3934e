// The view every extractor reads through: values inside the range, nothing outside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "engine/checked_bytes.h"
#include "harness.h"

namespace {

TEST(CheckedBytes, ReadsInsideAndRefusesOutside) {
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
    GuardedBuffer buffer(b, Guard::after);
    // Candidate at 4: 4 bytes readable before it, 8 from it.
    const CheckedBytes v(buffer.data() + 4, -4, 8);

    // The view is addressed relative to the candidate, so offset 0 is b[4] and offset -4 is b[0].
    // The u64le(0) read takes the last eight bytes exactly up to the end at 8.
    EXPECT_EQ(*v.u8(0), 0x05);
    EXPECT_EQ(*v.u8(-4), 0x01);
    EXPECT_EQ(*v.u16le(0), 0x0605);
    EXPECT_EQ(*v.u16be(0), 0x0506);
    EXPECT_EQ(*v.u32le(4), 0x0C0B0A09u);
    EXPECT_EQ(*v.u32be(-4), 0x01020304u);
    EXPECT_EQ(*v.u64le(0), 0x0C0B0A0908070605ull);
    EXPECT_TRUE(*v.equals(-2, "\x03\x04", 2));
    EXPECT_FALSE(*v.equals(0, "\x05\x07", 2));

    struct Outside {
        const char* what;
        std::optional<uint64_t> value;
    };
    // Each row leaves the range -4 to 8 by at least one byte: u16le(7) needs bytes 7 and 8, and 8
    // is already outside. INT64_MAX - 1 plus four bytes does not fit in int64_t, so a check that
    // added first would overflow instead of refusing.
    const Outside outside[] = {
        {"u8 at the end", v.u8(8)},
        {"u8 before the range", v.u8(-5)},
        {"u16 across the end", v.u16le(7)},
        {"u32 across the end", v.u32be(5)},
        {"u32 across the start", v.u32le(-5)},
        {"u64 across the end", v.u64le(1)},
        {"u32 at a huge offset", v.u32le(INT64_MAX - 1)},
        {"u16 at the lowest offset", v.u16le(INT64_MIN)},
    };
    for (const Outside& o : outside) EXPECT_FALSE(o.value.has_value()) << o.what;
    // A comparison that crosses the end gives no answer at all, which callers must tell apart from
    // the false of a mismatch at line-up inside the range.
    EXPECT_FALSE(v.equals(6, "abc").has_value());
    EXPECT_FALSE(v.has(0, -1));
    EXPECT_FALSE(v.has(1, INT64_MAX));
    // An empty range at the very end is inside the view; one byte there is not.
    EXPECT_TRUE(v.has(8, 0));
    EXPECT_EQ(v.left(3), 5);
    EXPECT_EQ(v.left(8), 0);
    EXPECT_EQ(v.left(-4), 12);
}

TEST(CheckedBytes, AroundTheCandidateReachesBackToDataBegin) {
    const Bytes b(32, 0xAB);
    GuardedBuffer buffer(b, Guard::before);
    // calloc gives a state whose other fields are all zero. The checks below are EXPECTs, which do
    // not leave the test, so the free at the end is reached even when one fails.
    auto* state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    state->data_begin = buffer.data();
    const CheckedBytes v = CheckedBytes::around(state, buffer.data() + 10, 22);
    EXPECT_EQ(v.lo(), -10);
    EXPECT_EQ(v.hi(), 22);
    EXPECT_FALSE(v.u8(-11).has_value());

    // Without a data start, or one after the candidate, nothing before it is readable.
    state->data_begin = nullptr;
    EXPECT_EQ(CheckedBytes::around(state, buffer.data() + 10, 22).lo(), 0);
    // The start now lies ten bytes after the candidate, which would make the lower bound +10 if it
    // were taken as it is.
    state->data_begin = buffer.data() + 20;
    EXPECT_EQ(CheckedBytes::around(state, buffer.data() + 10, 22).lo(), 0);
    free(state);
}

}  // namespace
