// Files carved from ext2 and ext3 volumes, whose blocks are mapped by pointer blocks
// stored among their data: after a file's twelfth data block comes the block that points
// at the next block size / 4 of them; after those, the double pointer block, whose
// entries point at further pointer blocks, each stored right before the data it points
// at; then the triple one. Where such a block lies right there, holding ascending numbers
// of the blocks that follow it, it is metadata: its entries say where the data goes on
// (over the volume's own structures in between, with a zero entry for a block of zeros
// the file system did not store), the extractor is shown the file's data alone, and the
// find records its pieces. A file's first blocks step over the volume's own structures
// (superblock copies, group descriptors, bitmaps, inode tables) too, which hold no file's
// data.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/engine_state.h"
#include "wire/pod.h"

struct InputInfo;

// What the carving mode knows of the volume: its block size, and the blocks its own
// structures take (sorted, apart, as [first, end) block numbers; empty when only the
// block size is known).
struct Ext2Layout {
    struct Range {
        uint64_t first;
        uint64_t end;
    };
    uint64_t block = 0;
    std::vector<Range> structures;

    // b, or the first block after the volume's structures that b lies in.
    uint64_t next_data(uint64_t b) const;
};

// The layout of the ext2 or ext3 volume whose superblock begins the input: false when
// there is none (or it is ext4 with extents, whose files have no pointer blocks among
// their data).
bool read_ext2_layout(EngineState* state, InputInfo* input, Ext2Layout* layout);

// A candidate's data with the pointer blocks and the volume's structures left out.
struct IndirectView {
    std::vector<uint8_t> bytes;  // behind bytes before the candidate, then its data
    uint64_t behind = 0;
    uint64_t available = 0;       // of the data, from the candidate
    // Where the data lies in the input, in order (kPodRunZeros: zeros), and its length:
    // as far as the bytes at hand map it, until an extractor looks further.
    mutable std::vector<sPodRun> pieces;
    mutable uint64_t length = 0;
    uint64_t base = 0;  // the candidate's offset in the input
    // Walks the file on past the bytes at hand (null when they map all of it).
    mutable std::function<void()> walk_on;

    // The pieces to the file's end, its pointer blocks read from the input as needed.
    void reach_end() const;

    // One past the last byte in the input of the data up to logical (from the
    // candidate): where the first logical + 1 bytes end on the volume.
    uint64_t physical_end(uint64_t logical) const;
    // The pieces of the first len bytes of data.
    std::vector<sPodRun> runs(uint64_t len) const;
    // Reads the data's bytes [logical, logical + len) from the scan's input, through the
    // pieces: the count read.
    uint64_t read(EngineState* state, uint64_t logical, uint8_t* out, uint64_t len) const;
};

// Fills view when the candidate (at absolute, on a block of the volume, with available
// bytes at hand from it) has a pointer block where its thirteenth block goes, or its
// first blocks run into the volume's structures; false otherwise (then the extractor
// sees the bytes as they lie). The view's bytes are at most limit of those at hand; its
// pieces go on to the file's end (pointer blocks past those bytes are read from the
// input), where its further bytes are read (IndirectView::read).
bool build_indirect_view(EngineState* state, const uint8_t* candidate, uint64_t available, uint64_t absolute,
                         uint64_t limit, IndirectView* view);
