// The scan's set of reported offsets against a standard set, on the offsets a
// scan makes (block multiples, far apart, the largest) and with heavy growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/offset_set.h"

TEST(OffsetSet, AgreesWithAStandardSet) {
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < 200000; ++i) offsets.push_back(i * 512);          // every block
    for (uint64_t i = 0; i < 2000; ++i) offsets.push_back(i << 32);           // far apart, same low bits
    for (uint64_t i = 0; i < 2000; ++i) offsets.push_back(i * 1048576 + 17);  // unaligned
    offsets.push_back(UINT64_MAX);
    offsets.push_back(UINT64_MAX - 1);
    OffsetSet set;
    std::unordered_set<uint64_t> expected;
    for (int round = 0; round < 2; ++round)  // the second round finds every one known
        for (uint64_t offset : offsets) {
            const bool added = expected.insert(offset).second;
            ASSERT_EQ(set.insert(offset).second, added) << offset << " round " << round;
        }
    EXPECT_EQ(set.size(), expected.size());
    for (uint64_t probe : {uint64_t{0}, uint64_t{511}, uint64_t{512} * 199999, uint64_t{512} * 200000,
                           uint64_t{5} << 32, (uint64_t{5} << 32) + 1, UINT64_MAX, UINT64_MAX - 2})
        EXPECT_EQ(set.count(probe), expected.count(probe)) << probe;
    EXPECT_EQ(OffsetSet().count(UINT64_MAX), 0u);
    EXPECT_EQ(OffsetSet().count(0), 0u);
}
