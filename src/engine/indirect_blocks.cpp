#include "engine/indirect_blocks.h"

#include <algorithm>
#include <cstring>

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
    if (per_group == 0 || blocks <= first_data || inode_size == 0 || desc_size < 32 || (incompat & kMetaGroups))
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

// Walks a candidate's blocks as the file system mapped them: the file's blocks in
// order, each a block number of the volume or kHole.
class BlockWalk {
public:
    BlockWalk(const Ext2Layout& layout, const uint8_t* candidate, uint64_t available, uint64_t absolute,
              uint64_t limit)
        : layout_(layout), block_(layout.block), per_(layout.block / 4), candidate_(candidate),
          first_(absolute / layout.block), end_(first_ + available / layout.block),
          tail_(available % layout.block), most_((limit + layout.block - 1) / layout.block) {}

    // The file's blocks; true when its first blocks step over the volume's structures
    // or a pointer block stands where the thirteenth goes.
    bool walk() {
        if (layout_.next_data(first_) != first_) return false;  // no file starts in them
        uint64_t at = first_;
        for (int i = 0; i < 12; ++i) {
            const uint64_t b = layout_.next_data(at);
            stepped_ |= b != at;
            if (!readable(b, true) || full()) return stepped_;
            take(b);
            at = b + 1;
        }
        // The single, double and triple pointer blocks, each stored right after the data
        // before it; the walk ends where one is not there.
        bool pointed = false;
        size_t mapped_from = 0;  // where what the last pointer block maps begins
        uint64_t maps = 0;       // how many blocks it maps
        for (int depth = 1; depth <= 3 && !full() && !stopped_; ++depth) {
            const uint64_t p = layout_.next_data(at);
            if (!points_onward(p)) break;
            // The last one not filled to its end, with another after it: the rest of what
            // it maps are blocks of zeros.
            if (pointed && !pad_to(mapped_from + maps)) break;
            pointed = true;
            mapped_from = blocks_.size();
            maps = depth == 1 ? per_ : depth == 2 ? per_ * per_ : per_ * per_ * per_;
            follow(p, depth);
            at = last_ + 1;
        }
        while (!blocks_.empty() && blocks_.back() == kHole) blocks_.pop_back();
        // Then what lies after the file, as it lies: extractors look past a file's end to
        // know where it ends, as they would without pointer blocks.
        for (uint64_t n = 0; n < per_ && !stopped_ && !full(); ++n) {
            const uint64_t b = layout_.next_data(at);
            if (!readable(b, true)) break;
            blocks_.push_back(b);
            at = b + 1;
        }
        return stepped_ || pointed;
    }

    const std::vector<uint64_t>& blocks() const { return blocks_; }
    // The bytes of block b readable from the candidate (a whole block, or the tail of
    // the last one).
    uint64_t readable_bytes(uint64_t b) const { return b < end_ ? block_ : tail_; }

private:
    const uint8_t* at_block(uint64_t b) const { return candidate_ + (b - first_) * block_; }
    bool readable(uint64_t b, bool partly) const { return b >= first_ && (b < end_ || (partly && b == end_ && tail_)); }
    bool full() const { return blocks_.size() >= most_; }
    void take(uint64_t b) {
        blocks_.push_back(b);
        last_ = std::max(last_, b);
        ++data_;
    }
    // Blocks of zeros are taken no more than data blocks (and a few), so a view holds at
    // most about twice the bytes read, whatever the pointers say.
    bool hole() {
        if (holes_ >= data_ + 16 || full()) return false;
        blocks_.push_back(kHole);
        ++holes_;
        return true;
    }
    bool pad_to(size_t count) {
        if (count > blocks_.size() + per_) return false;  // a gap that wide is no file's
        while (blocks_.size() < count)
            if (!hole()) return false;
        return true;
    }

    // Whether block p holds pointers onward: readable whole and past what the walk has
    // taken, its first entry the block the volume would give out next, the others
    // ascending (zeros for blocks not stored) and none in the volume's structures.
    bool points_onward(uint64_t p) const {
        if (!readable(p, false) || p <= last_ || layout_.next_data(p) != p) return false;
        const uint8_t* e = at_block(p);
        if (le32_at(e) != layout_.next_data(p + 1)) return false;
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
        const uint8_t* e = at_block(p);
        uint64_t named = per_;
        while (named > 0 && le32_at(e + 4 * (named - 1)) == 0) --named;
        const uint64_t maps = depth == 2 ? per_ : per_ * per_;
        for (uint64_t k = 0; k < named && !stopped_; ++k) {
            const uint64_t v = le32_at(e + 4 * k);
            if (depth == 1) {
                // Data past what can be read ends the walk there: the extractor decides
                // on what there is.
                if (v == 0 ? !hole() : !readable(v, true) || full()) {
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
            const size_t from = blocks_.size();
            follow(v, depth - 1);
            if (!stopped_ && k + 1 < named && !pad_to(from + maps)) stopped_ = true;
        }
    }

    const Ext2Layout& layout_;
    const uint64_t block_;
    const uint64_t per_;
    const uint8_t* candidate_;
    const uint64_t first_;  // the candidate's block
    const uint64_t end_;    // the first block not wholly readable
    const uint64_t tail_;   // the readable bytes of that block
    const uint64_t most_;   // the most blocks the view takes
    std::vector<uint64_t> blocks_;
    uint64_t last_ = 0;     // the furthest block taken
    uint64_t data_ = 0;     // data blocks taken
    uint64_t holes_ = 0;    // blocks of zeros taken
    bool stepped_ = false;
    bool stopped_ = false;
};

}  // namespace

bool build_indirect_view(const EngineState* state, const uint8_t* candidate, uint64_t available, uint64_t absolute,
                         uint64_t limit, IndirectView* view) {
    const Ext2Layout* layout = state->fs_layout;
    if (!layout || layout->block == 0 || absolute % layout->block != 0) return false;
    const uint64_t block = layout->block;
    // Block 12, or the volume's structures, must be there to make a difference.
    if (available < 13 * block && layout->structures.empty()) return false;
    BlockWalk walk(*layout, candidate, available, absolute, limit);
    if (!walk.walk()) return false;

    const uint64_t behind = std::min<uint64_t>(kLookBehind, static_cast<uint64_t>(candidate - state->data_begin));
    const uint64_t first = absolute / block;
    view->behind = behind;
    view->base = absolute;
    view->bytes.clear();
    view->pieces.clear();
    view->bytes.reserve(behind + walk.blocks().size() * block);
    view->bytes.insert(view->bytes.end(), candidate - behind, candidate);
    for (const uint64_t b : walk.blocks()) {
        const bool zeros = b == kHole;
        const uint64_t n = zeros ? block : walk.readable_bytes(b);
        if (zeros)
            view->bytes.insert(view->bytes.end(), n, 0);
        else
            view->bytes.insert(view->bytes.end(), candidate + (b - first) * block, candidate + (b - first) * block + n);
        const uint64_t offset = zeros ? kPodRunZeros : b * block;
        sPodRun* last = view->pieces.empty() ? nullptr : &view->pieces.back();
        if (last && ((zeros && last->offset == kPodRunZeros) ||
                     (!zeros && last->offset != kPodRunZeros && last->offset + last->length == offset)))
            last->length += n;
        else
            view->pieces.push_back({offset, n});
    }
    view->available = view->bytes.size() - behind;
    return true;
}
