#include "engine/indirect_blocks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"

namespace {

constexpr uint64_t kSuperblock = 1024;
constexpr uint32_t kExtents = 0x40;          // incompatible feature: files mapped by extents
constexpr uint32_t kMetaGroups = 0x10;       // incompatible: descriptors spread over the volume
constexpr uint32_t k64Bit = 0x80;            // incompatible: wide descriptors
constexpr uint32_t kSparseCopies = 0x1;      // read-only compatible: superblock copies in some groups
constexpr uint32_t kTwoCopies = 0x200;       // compatible: copies in the two groups named
constexpr uint64_t kMaxGroups = 1u << 18;    // a volume of more groups is walked without its structures
constexpr uint64_t kHole = UINT64_MAX;       // a block of zeros the file system did not store

uint32_t le32_at(const uint8_t* p) { return extract::le32(p); }
uint16_t le16_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool power_of(uint64_t n, uint64_t base) {
    while (n > 1 && n % base == 0) n /= base;
    return n == 1;
}

// Whether group g holds a copy of the superblock and the group descriptors.
bool holds_copy(uint64_t g, uint32_t compat, uint32_t ro_compat, const uint8_t* sb) {
    if (g == 0) return true;
    if (compat & kTwoCopies) return g == le32_at(sb + 0x24C) || g == le32_at(sb + 0x250);
    if (!(ro_compat & kSparseCopies)) return true;
    return g == 1 || power_of(g, 3) || power_of(g, 5) || power_of(g, 7);
}

}  // namespace

uint64_t Ext2Layout::next_data(uint64_t b) const {
    auto after = std::upper_bound(structures.begin(), structures.end(), b,
                                  [](uint64_t v, const Range& r) { return v < r.first; });
    if (after != structures.begin() && b < std::prev(after)->end) return std::prev(after)->end;
    return b;
}

bool read_ext2_layout(EngineState* state, InputInfo* input, Ext2Layout* layout) {
    uint8_t sb[1024];
    if (!input || input->total_bytes < kSuperblock + sizeof(sb)) return false;
    // Looks at the volume's own structures before the scan, apart from the scan's own
    // figures (which say how often the scan read each byte).
    EngineStats probe{};
    if (read_input_into(state, input, sb, sizeof(sb), input->start + kSuperblock, &probe) != sizeof(sb)) return false;
    if (sb[56] != 0x53 || sb[57] != 0xEF) return false;
    const uint32_t log = le32_at(sb + 24);
    const uint32_t compat = le32_at(sb + 92);
    const uint32_t incompat = le32_at(sb + 96);
    const uint32_t ro_compat = le32_at(sb + 100);
    if (log > 6 || (incompat & kExtents)) return false;
    layout->block = uint64_t{1024} << log;
    layout->structures.clear();

    // Where the structures lie, from the group descriptors; without them (an odd
    // superblock) the pointer blocks are still followed.
    const uint64_t block = layout->block;
    const uint64_t blocks = le32_at(sb + 4);
    const uint64_t first_data = le32_at(sb + 20);
    const uint64_t per_group = le32_at(sb + 32);
    const uint64_t inodes_per_group = le32_at(sb + 40);
    const uint64_t inode_size = le32_at(sb + 76) >= 1 ? le16_at(sb + 88) : 128;
    const uint64_t desc_size = (incompat & k64Bit) ? le16_at(sb + 254) : 32;
    if (per_group == 0 || blocks <= first_data || inode_size == 0 || (desc_size != 32 && desc_size != 64) ||
        (incompat & kMetaGroups))
        return true;
    const uint64_t groups = (blocks - first_data + per_group - 1) / per_group;
    if (groups > kMaxGroups) return true;
    const uint64_t descriptor_blocks = (groups * desc_size + block - 1) / block;
    const uint64_t reserved = le16_at(sb + 206);
    const uint64_t table_blocks = (inodes_per_group * inode_size + block - 1) / block;
    std::vector<uint8_t> descriptors(groups * desc_size);
    if (read_input_into(state, input, descriptors.data(), descriptors.size(), input->start + (first_data + 1) * block,
                        &probe) != descriptors.size())
        return true;
    std::vector<Ext2Layout::Range> ranges;
    auto note = [&](uint64_t first, uint64_t count) {
        if (first < blocks && count > 0 && count <= blocks - first) ranges.push_back({first, first + count});
    };
    for (uint64_t g = 0; g < groups; ++g) {
        const uint8_t* d = descriptors.data() + g * desc_size;
        if (holds_copy(g, compat, ro_compat, sb)) note(first_data + g * per_group, 1 + descriptor_blocks + reserved);
        note(le32_at(d), 1);
        note(le32_at(d + 4), 1);
        note(le32_at(d + 8), table_blocks);
    }
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& r : ranges) {
        if (!layout->structures.empty() && r.first <= layout->structures.back().end)
            layout->structures.back().end = std::max(layout->structures.back().end, r.end);
        else
            layout->structures.push_back(r);
    }
    return true;
}

uint64_t IndirectView::physical_end(uint64_t logical) const {
    if (logical >= length) reach_end();
    uint64_t end = base;
    for (const sPodRun& piece : pieces) {
        const bool zeros = piece.offset == kPodRunZeros;
        if (logical < piece.length) return zeros ? end : piece.offset + logical + 1;
        logical -= piece.length;
        if (!zeros) end = piece.offset + piece.length;
    }
    return end;
}

std::vector<sPodRun> IndirectView::runs(uint64_t len) const {
    if (len > length) reach_end();
    std::vector<sPodRun> out;
    for (const sPodRun& piece : pieces) {
        if (len == 0) break;
        const uint64_t take = std::min(len, piece.length);
        out.push_back({piece.offset, take});
        len -= take;
    }
    return out;
}

namespace {

// Walks a candidate's blocks as the file system mapped them: runs of the file's blocks
// in order (block numbers of the volume, or kHole), counted in blocks. Pointer blocks
// past the bytes at hand are read through read; without it they end the walk there.
class BlockWalk {
public:
    using BlockReader = std::function<bool(uint64_t block, uint8_t* out)>;

    BlockWalk(const Ext2Layout& layout, const uint8_t* candidate, uint64_t available, uint64_t absolute,
              uint64_t volume_bytes, BlockReader read)
        : layout_(layout), block_(layout.block), per_(layout.block / 4), candidate_(candidate),
          first_(absolute / layout.block), end_(first_ + available / layout.block),
          blocks_in_volume_(volume_bytes / layout.block), most_(kMostBytes / layout.block), read_(std::move(read)) {
        if (read_)
            for (auto& b : scratch_) b.resize(block_);
    }

    // The file's blocks; true when its first blocks step over the volume's structures
    // or a pointer block stands where the thirteenth goes.
    bool walk() {
        if (layout_.next_data(first_) != first_) return false;  // no file starts in them
        uint64_t at = first_;
        for (int i = 0; i < 12; ++i) {
            const uint64_t b = layout_.next_data(at);
            stepped_ |= b != at;
            if (!readable(b) || full()) return stepped_;
            take(b);
            at = b + 1;
        }
        // The single, double and triple pointer blocks, each stored right after the data
        // before it; the walk ends where one is not there.
        bool pointed = false;
        uint64_t mapped_from = 0;  // where what the last pointer block maps begins
        uint64_t maps = 0;         // how many blocks it maps
        for (int depth = 1; depth <= 3 && !full() && !stopped_; ++depth) {
            const uint64_t p = layout_.next_data(at);
            if (!points_onward(p)) break;
            // The last one not filled to its end, with another after it: the rest of what
            // it maps are blocks of zeros.
            if (pointed && !pad_to(mapped_from + maps)) break;
            pointed = true;
            mapped_from = count_;
            maps = depth == 1 ? per_ : depth == 2 ? per_ * per_ : per_ * per_ * per_;
            follow(p, depth);
            at = last_ + 1;
        }
        while (!runs_.empty() && runs_.back().offset == kHole) {
            count_ -= runs_.back().length;
            runs_.pop_back();
        }
        // Then what lies after the file, as it lies: extractors look past a file's end to
        // know where it ends, as they would without pointer blocks.
        for (uint64_t n = 0; n < per_ && !stopped_ && !full(); ++n) {
            const uint64_t b = layout_.next_data(at);
            if (!readable(b)) break;
            push(b);
            at = b + 1;
        }
        return stepped_ || pointed;
    }

    // Runs of blocks: offset a block number (or kHole), length in blocks.
    const std::vector<sPodRun>& runs() const { return runs_; }
    // Whether a pointer block past the bytes at hand ended the walk.
    bool cut_short() const { return cut_short_; }

private:
    static constexpr uint64_t kMostBytes = uint64_t{4} << 30;  // the longest file a card's file system holds

    bool readable(uint64_t b) const { return b >= first_ && b < blocks_in_volume_; }
    bool full() const { return count_ >= most_ || runs_.size() >= kPodFileMaxRuns; }
    // Block b's bytes: from the candidate's when they are at hand, else read into
    // buffer k (one for each depth of pointer block being followed, and one to check).
    const uint8_t* bytes_of(uint64_t b, int k) {
        if (b >= first_ && b < end_) return candidate_ + (b - first_) * block_;
        if (!read_) {
            cut_short_ = true;
            return nullptr;
        }
        return read_(b, scratch_[k].data()) ? scratch_[k].data() : nullptr;
    }
    void push(uint64_t b) {
        sPodRun* last = runs_.empty() ? nullptr : &runs_.back();
        if (last && (b == kHole ? last->offset == kHole : last->offset != kHole && last->offset + last->length == b))
            ++last->length;
        else
            runs_.push_back({b, 1});
        ++count_;
    }
    void take(uint64_t b) {
        push(b);
        last_ = std::max(last_, b);
        ++data_;
    }
    // Blocks of zeros are taken no more than data blocks (and a few), so a view holds at
    // most about twice the bytes read, whatever the pointers say.
    bool hole() {
        if (holes_ >= data_ + 16 || full()) return false;
        push(kHole);
        ++holes_;
        return true;
    }
    bool pad_to(uint64_t count) {
        if (count > count_ + per_) return false;  // a gap that wide is no file's
        while (count_ < count)
            if (!hole()) return false;
        return true;
    }

    // Whether block p holds pointers onward: past what the walk has taken, its first
    // entry the block the volume would give out next, the others ascending (zeros for
    // blocks not stored) and none in the volume's structures.
    bool points_onward(uint64_t p) {
        if (!readable(p) || p <= last_ || layout_.next_data(p) != p) return false;
        const uint8_t* e = bytes_of(p, 0);
        if (!e || le32_at(e) != layout_.next_data(p + 1)) return false;
        uint64_t before = 0;
        for (uint64_t k = 0; k < per_; ++k) {
            const uint64_t v = le32_at(e + 4 * k);
            if (v == 0) continue;
            if (v <= before || v <= p || layout_.next_data(v) != v) return false;
            before = v;
        }
        return true;
    }

    // Takes what pointer block p maps (depth 1: data blocks; more: pointer blocks of one
    // depth less, each onward). Where a block it names is not there, the walk stops.
    void follow(uint64_t p, int depth) {
        last_ = std::max(last_, p);
        const uint8_t* e = bytes_of(p, depth);
        if (!e) {
            stopped_ = true;
            return;
        }
        uint64_t named = per_;
        while (named > 0 && le32_at(e + 4 * (named - 1)) == 0) --named;
        const uint64_t maps = depth == 2 ? per_ : per_ * per_;
        for (uint64_t k = 0; k < named && !stopped_; ++k) {
            const uint64_t v = le32_at(e + 4 * k);
            if (depth == 1) {
                // Data past the volume's end ends the walk there: the extractor decides
                // on what there is.
                if (v == 0 ? !hole() : !readable(v) || full()) {
                    stopped_ = true;
                } else if (v != 0) {
                    take(v);
                }
                continue;
            }
            if (v == 0 || !points_onward(v)) {
                stopped_ = true;
                break;
            }
            const uint64_t from = count_;
            follow(v, depth - 1);
            if (!stopped_ && k + 1 < named && !pad_to(from + maps)) stopped_ = true;
        }
    }

    const Ext2Layout& layout_;
    const uint64_t block_;
    const uint64_t per_;
    const uint8_t* candidate_;
    const uint64_t first_;             // the candidate's block
    const uint64_t end_;               // the first block not wholly at hand
    const uint64_t blocks_in_volume_;  // blocks wholly within the input
    const uint64_t most_;              // the most blocks a walk takes
    BlockReader read_;
    std::vector<uint8_t> scratch_[4];
    std::vector<sPodRun> runs_;
    uint64_t count_ = 0;    // blocks in the runs
    uint64_t last_ = 0;     // the furthest block taken
    uint64_t data_ = 0;     // data blocks taken
    uint64_t holes_ = 0;    // blocks of zeros taken
    bool stepped_ = false;
    bool stopped_ = false;
    bool cut_short_ = false;
};

// The runs of blocks as pieces of the input, in bytes.
void set_pieces(const std::vector<sPodRun>& runs, uint64_t block, IndirectView* view) {
    view->pieces.clear();
    view->length = 0;
    for (const sPodRun& run : runs) {
        view->pieces.push_back({run.offset == kHole ? kPodRunZeros : run.offset * block, run.length * block});
        view->length += run.length * block;
    }
}

}  // namespace

void IndirectView::reach_end() const {
    if (!walk_on) return;
    const std::function<void()> walk = std::move(walk_on);
    walk_on = nullptr;
    walk();
}

uint64_t IndirectView::read(EngineState* state, uint64_t logical, uint8_t* out, uint64_t len) const {
    if (logical + len > length) reach_end();
    InputInfo* input = state ? state->source : nullptr;
    uint64_t done = 0;
    uint64_t at = 0;  // logical start of the piece
    for (const sPodRun& piece : pieces) {
        if (done == len) break;
        if (logical + done < at + piece.length) {
            const uint64_t skip = logical + done - at;
            const uint64_t take = std::min(piece.length - skip, len - done);
            uint64_t got = take;
            if (piece.offset == kPodRunZeros)
                memset(out + done, 0, take);
            else
                got = input ? read_input(state, input, out + done, take, piece.offset + skip) : 0;
            done += got;
            if (got < take) break;
        }
        at += piece.length;
    }
    return done;
}

bool build_indirect_view(EngineState* state, const uint8_t* candidate, uint64_t available, uint64_t absolute,
                         uint64_t limit, IndirectView* view) {
    const Ext2Layout* layout = state->fs_layout;
    if (!layout || layout->block == 0 || absolute % layout->block != 0) return false;
    const uint64_t block = layout->block;
    // Block 12, or the volume's structures, must be there to make a difference.
    if (available < 13 * block && layout->structures.empty()) return false;
    InputInfo* input = state->source;
    const uint64_t volume_bytes = input ? input->start + input->total_bytes : absolute + available;
    // First the blocks the bytes at hand map: the view's bytes are those.
    BlockWalk walk(*layout, candidate, available, absolute, volume_bytes, {});
    if (!walk.walk()) return false;

    const uint64_t behind = std::min<uint64_t>(kLookBehind, static_cast<uint64_t>(candidate - state->data_begin));
    const uint64_t first = absolute / block;
    const uint64_t at_hand = first + available / block;  // the first block not wholly at hand
    view->behind = behind;
    view->base = absolute;
    view->bytes.clear();
    view->bytes.insert(view->bytes.end(), candidate - behind, candidate);
    // The bytes at hand, in the file's order, up to the first block past them.
    for (const sPodRun& run : walk.runs()) {
        bool copying = true;
        for (uint64_t i = 0; i < run.length && copying; ++i) {
            copying = (run.offset == kHole || run.offset + i < at_hand) && view->bytes.size() - behind + block <= limit;
            if (!copying) break;
            if (run.offset == kHole)
                view->bytes.insert(view->bytes.end(), block, 0);
            else
                view->bytes.insert(view->bytes.end(), candidate + (run.offset + i - first) * block,
                                   candidate + (run.offset + i - first + 1) * block);
        }
        if (!copying) break;
    }
    view->available = view->bytes.size() - behind;
    set_pieces(walk.runs(), block, view);
    // A pointer block past those bytes: the rest of the file is walked, reading its
    // pointer blocks from the input, when an extractor looks that far.
    view->walk_on = nullptr;
    if (walk.cut_short() && input) {
        view->walk_on = [state, layout, candidate, available, absolute, volume_bytes, input, view] {
            BlockWalk whole(*layout, candidate, available, absolute, volume_bytes, [&](uint64_t b, uint8_t* out) {
                EngineStats aside{};  // pointer blocks, apart from the scan's own figures
                return read_input_into(state, input, out, layout->block, b * layout->block, &aside) == layout->block;
            });
            if (whole.walk()) set_pieces(whole.runs(), layout->block, view);
        };
    }
    return true;
}
