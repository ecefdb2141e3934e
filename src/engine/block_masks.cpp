/*
 * Turns each type's header into lookup tables by byte value, runs a chunk's blocks through them,
 * and leaves one row of bits per type for the search to scan. prepare must come first for each
 * chunk, since it sizes and clears the rows; walk only sets bits, and next gives full answers only
 * for blocks already walked.
 */
#include "engine/block_masks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/pattern_search.h"

BlockMasks::~BlockMasks() { free(bits_); }

bool BlockMasks::prepare(const EngineState* state, uint64_t bytes, uint64_t block, bool block_rows_only) {
    bytes_ = bytes;
    block_ = block;
    memset(first_, 0, sizeof(first_));
    later_count_ = 0;
    filtered_count_ = 0;
    // A type is one bit of a 64-bit table entry, hence the cap of 64.
    int types = std::min({state->num_types, kMaxSearchTypes, 64});
    for (int i = 0; i < types; ++i) {
        const SearchSpec* spec = &state->search_spec[i];
        if (block_rows_only && !spec->block_starts_only) continue;
        uint64_t bit = uint64_t{1} << i;
        const BlockFilter filter =
            block_rows_only && spec->every_byte_block_filter ? spec->every_byte_block_filter : spec->block_filter;
        // Once the four filter slots are taken, a further type with a filter falls through to the
        // header tables below.
        if (filter && filtered_count_ < 4) {
            filtered_[filtered_count_++] = {static_cast<uint64_t>(i), filter};
            continue;
        }
        int key = 0;
        while (key < spec->header_len && spec->header[key] == kWildcard) ++key;
        uint64_t* table = first_;
        // With four leading wildcards the key is 4, so byte 4 of each block is looked up. Two
        // distinct key offsets fit, and types with the same offset share a table.
        if (key > 0 && key < spec->header_len && static_cast<uint64_t>(key) < block) {
            int slot = 0;
            while (slot < later_count_ && later_[slot].offset != static_cast<uint64_t>(key)) ++slot;
            if (slot == later_count_ && later_count_ < 2) {
                later_[later_count_].offset = static_cast<uint64_t>(key);
                memset(later_[later_count_].on, 0, sizeof(later_[later_count_].on));
                ++later_count_;
            }
            if (slot < later_count_) table = later_[slot].on;
        }
        // No usable key byte: the bit goes under all 256 values, making every block a candidate
        // rather than missing a file.
        if (spec->header_len <= 0 || (table == first_ && key > 0)) {
            for (uint64_t& f : first_) f |= bit;
            continue;
        }
        uint8_t c = spec->header[key];
        table[c] |= bit;
        if (!spec->case_sensitive && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
            table[c | 0x20] |= bit;
            table[c & ~0x20] |= bit;
        }
    }
    // Both round up: 1025 bytes in 512-byte blocks give 3 blocks and 1 word.
    count_ = (bytes + block - 1) / block;
    words_ = (count_ + 63) / 64;
    uint64_t need = words_ * static_cast<uint64_t>(types > 0 ? types : 1);
    if (need > capacity_) {
        auto* grown = static_cast<uint64_t*>(realloc(bits_, need * sizeof(uint64_t)));
        if (!grown) return false;
        bits_ = grown;
        capacity_ = need;
    }
    memset(bits_, 0, need * sizeof(uint64_t));
    return true;
}

uint64_t BlockMasks::blocks_per_segment(uint64_t want) const {
    // With 512-byte blocks a word covers 32768 bytes, so a want of 100000 gives 4 words, or 256
    // blocks. Threads sharing a word could lose each other's bits.
    const uint64_t word_bytes = 64 * block_;
    return std::max<uint64_t>(1, (want + word_bytes - 1) / word_bytes) * 64;
}

void BlockMasks::walk(const uint8_t* buffer, uint64_t from, uint64_t to) {
    // Locals, not members: the stores into the bits could otherwise change them, as
    // far as the compiler knows, and each block would load them again.
    const uint64_t block = block_;
    const uint64_t bytes = bytes_;
    const uint64_t words = words_;
    const int later_count = later_count_;
    const int filtered_count = filtered_count_;
    const uint64_t* first = first_;
    uint64_t* bits = bits_;
    to = std::min(to, count_);
    const uint8_t* p = buffer + from * block;
    for (uint64_t k = from; k < to; ++k, p += block) {
        // One byte per block: fetch a few blocks ahead, across page ends too.
        if (k + 16 < to) __builtin_prefetch(p + 16 * block);
        uint64_t may = first[*p];
        // The last block may be cut short, so a key byte past the chunk's end is not read.
        for (int s = 0; s < later_count; ++s)
            if (k * block + later_[s].offset < bytes) may |= later_[s].on[p[later_[s].offset]];
        for (uint64_t m = may; m; m &= m - 1) {
            auto i = static_cast<uint64_t>(__builtin_ctzll(m));
            bits[i * words + (k >> 6)] |= uint64_t{1} << (k & 63);
        }
        for (int f = 0; f < filtered_count; ++f)
            if (filtered_[f].filter(p, bytes - k * block, block))
                bits[filtered_[f].type * words + (k >> 6)] |= uint64_t{1} << (k & 63);
    }
}

uint64_t BlockMasks::next(int i, uint64_t k) const {
    if (k >= count_) return count_;
    const uint64_t* w = bits_ + static_cast<uint64_t>(i) * words_;
    uint64_t at = k >> 6;
    // Drops the blocks before k: for k = 70, bits 0 to 5 of word 1.
    uint64_t x = w[at] & (~uint64_t{0} << (k & 63));
    while (!x) {
        if (++at >= words_) return count_;
        x = w[at];
    }
    return std::min(count_, at * 64 + static_cast<uint64_t>(__builtin_ctzll(x)));
}
