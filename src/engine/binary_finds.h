// The files found so far of types that are no text (programs, pictures, archives, ...),
// for the every-byte search of texts: a run of text that begins inside one, off a block
// start, is that file's own bytes (a program's strings, a picture's pixels), not a file.
// Texts are searched after every other type in a chunk, so by then the chunk's other
// finds are all in.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class BinaryFinds {
public:
    void add(uint64_t start, uint64_t end);
    // Whether at lies inside a find, after its first byte. Finds that end before from
    // (the current chunk's start: no later question is about an earlier place) are
    // dropped.
    bool inside(uint64_t at, uint64_t from) { return reach(at, from) > at; }
    // The furthest end of the finds that start before at (0: none).
    uint64_t reach(uint64_t at, uint64_t from);

private:
    std::vector<std::pair<uint64_t, uint64_t>> spans_;  // [start, end)
    std::vector<uint64_t> reach_;  // by start: the furthest end of the spans up to each
    bool sorted_ = true;
};
