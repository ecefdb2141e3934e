// Where an input holds data that was ever written. A sparse image file has holes
// where nothing was written (the rest of a card image made with truncate, say):
// they read as zeros and cannot hold a lost folder, so the search for lost
// folders' files passes them over instead of reading gigabytes of zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The parts of [offset, offset + length) of fd that are not holes, in order. The
// whole range when fd cannot tell (a device, a file system without hole
// reporting, an error) or when it has more than max_ranges parts (the rest then
// counts as written).
std::vector<ByteRange> WrittenRanges(int fd, uint64_t offset, uint64_t length, size_t max_ranges = 65536);
