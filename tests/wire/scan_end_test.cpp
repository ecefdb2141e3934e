// A scan's end says why it read nothing, both ways, and an end this side cannot
// read is a plain end, never a refusal to end.
#include <gtest/gtest.h>

#include "wire/scan_end.h"

TEST(ScanEnd, EachTroubleGoesOutAndComesBack) {
    // The zero entries under kUnreadable and kFailed check that a trouble with no error number
    // keeps its kind on the way through.
    const ScanEnd ends[] = {{ScanEndTrouble::kNone, 0},
                            {ScanEndTrouble::kEmpty, 0},
                            {ScanEndTrouble::kUnreadable, 1},
                            {ScanEndTrouble::kUnreadable, 0},
                            {ScanEndTrouble::kFailed, 12},
                            {ScanEndTrouble::kFailed, 0}};
    for (const ScanEnd& end : ends) {
        const std::string body = BuildScanEndBody(end);
        SCOPED_TRACE(body);
        const ScanEnd back = ReadScanEndBody(body);
        EXPECT_EQ(back.trouble, end.trouble);
        EXPECT_EQ(back.error, end.error);
    }
    // The exact text is pinned here because the round trip above would still pass if writer and
    // reader changed together. A default end carries no keys at all.
    EXPECT_EQ(BuildScanEndBody({}), "{}");
    EXPECT_EQ(BuildScanEndBody({ScanEndTrouble::kFailed, 12}), "{\"error\":\"failed\",\"errno\":12}");
}

TEST(ScanEnd, WhatItCannotReadIsAPlainEnd) {
    // The two keys are judged apart. An unknown or non-string "error" gives kNone, while a missing
    // or non-number "errno" only zeroes the number: "unreadable" with "13" in quotes stays
    // kUnreadable with 0, and with a bare 13 gives 13.
    struct Case {
        const char* body;
        ScanEndTrouble trouble;
        int error;
    } cases[] = {
        {"", ScanEndTrouble::kNone, 0},
        {"not json", ScanEndTrouble::kNone, 0},
        {"[]", ScanEndTrouble::kNone, 0},
        {"{\"error\":\"something new\"}", ScanEndTrouble::kNone, 0},
        {"{\"error\":7}", ScanEndTrouble::kNone, 0},
        {"{\"error\":\"unreadable\"}", ScanEndTrouble::kUnreadable, 0},
        {"{\"error\":\"unreadable\",\"errno\":\"13\"}", ScanEndTrouble::kUnreadable, 0},
        {"{\"error\":\"unreadable\",\"errno\":13}", ScanEndTrouble::kUnreadable, 13},
        {"{\"error\":\"failed\"}", ScanEndTrouble::kFailed, 0},
        {"{\"error\":\"failed\",\"errno\":12}", ScanEndTrouble::kFailed, 12},
    };
    for (const Case& c : cases) {
        // Names the body in a failure, as the cases share the same two checks.
        SCOPED_TRACE(c.body);
        const ScanEnd end = ReadScanEndBody(c.body);
        EXPECT_EQ(end.trouble, c.trouble);
        EXPECT_EQ(end.error, c.error);
    }
}
