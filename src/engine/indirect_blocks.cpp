#include "engine/indirect_blocks.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"

namespace {

constexpr uint64_t kSuperblock = 1024;
constexpr uint32_t kExtents = 0x40;  // incompatible feature: files mapped by extents

uint32_t le32_at(const uint8_t* p) { return extract::le32(p); }

// Whether the block at p (its number self) is a pointer block right before what it
// points at: its first entry is self + 1, the entries up to the first zero ascend (each
// one more than the one before, for the blocks of data that follow; any step, for a
// double or triple pointer block's pointer blocks), and zeros follow.
bool points_onward(const uint8_t* p, uint64_t block, uint64_t self, bool to_data = true) {
    const uint64_t entries = block / 4;
    if (le32_at(p) != self + 1) return false;
    uint64_t k = 1;
    for (; k < entries; ++k) {
        const uint32_t e = le32_at(p + 4 * k);
        if (e == 0) break;
        const uint32_t before = le32_at(p + 4 * (k - 1));
        if (to_data ? e != before + 1 : e <= before) return false;
    }
    for (; k < entries; ++k)
        if (le32_at(p + 4 * k) != 0) return false;
    return true;
}

}  // namespace

uint64_t ext2_block_size(EngineState* state, InputInfo* input) {
    uint8_t sb[1024];
    if (!input || input->total_bytes < kSuperblock + sizeof(sb)) return 0;
    // A look at one sector before the scan, apart from the scan's own figures (which
    // say how often the scan read each byte).
    EngineStats probe{};
    if (read_input_into(state, input, sb, sizeof(sb), input->start + kSuperblock, &probe) != sizeof(sb)) return 0;
    if (sb[56] != 0x53 || sb[57] != 0xEF) return 0;
    const uint32_t log = le32_at(sb + 24);
    const uint32_t incompat = le32_at(sb + 96);
    if (log > 6 || (incompat & kExtents)) return 0;
    return uint64_t{1024} << log;
}

uint64_t IndirectView::physical(uint64_t logical) const {
    for (const sPodRun& piece : pieces) {
        if (logical < piece.length) return piece.offset + logical;
        logical -= piece.length;
    }
    return pieces.empty() ? base + logical : pieces.back().offset + pieces.back().length + logical;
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

bool build_indirect_view(const EngineState* state, const uint8_t* candidate, uint64_t available, uint64_t absolute,
                         uint64_t limit, IndirectView* view) {
    const uint64_t block = state->fs_block;
    if (block == 0 || absolute % block != 0) return false;
    const uint64_t per = block / 4;
    // Block 12 must be there and point at the blocks after it.
    if (available < 13 * block || !points_onward(candidate + 12 * block, block, absolute / block + 12)) return false;

    const uint64_t behind = std::min<uint64_t>(kLookBehind, static_cast<uint64_t>(candidate - state->data_begin));
    view->behind = behind;
    view->base = absolute;
    view->bytes.clear();
    view->pieces.clear();
    view->bytes.reserve(behind + std::min(available, limit));
    view->bytes.insert(view->bytes.end(), candidate - behind, candidate);
    uint64_t p = 0;  // physical, from the candidate
    uint64_t i = 0;  // data blocks taken
    auto take = [&](uint64_t blocks) {
        const uint64_t n = std::min(blocks * block, available - p);
        view->bytes.insert(view->bytes.end(), candidate + p, candidate + p + n);
        if (!view->pieces.empty() && view->pieces.back().offset + view->pieces.back().length == absolute + p)
            view->pieces.back().length += n;
        else
            view->pieces.push_back({absolute + p, n});
        p += n;
        i += blocks;
    };
    // How many pointer blocks come before data block i of a file (0 when none does).
    auto pointers_before = [&](uint64_t at) -> int {
        if (at == 12) return 1;
        if (at < 12 + per) return 0;
        const uint64_t past = at - 12 - per;  // blocks mapped through the double pointers
        if (past < per * per) return past % per == 0 ? (past == 0 ? 2 : 1) : 0;
        const uint64_t third = past - per * per;
        return third % per == 0 ? (third == 0 ? 3 : third % (per * per) == 0 ? 2 : 1) : 0;
    };
    take(12);
    while (p < available && view->bytes.size() - behind < limit) {
        const int pointers = pointers_before(i);
        if (pointers > 0) {
            // The pointer blocks must be there, each pointing onward; where they are not,
            // the file ended before (or lies otherwise) and the view ends.
            if (available - p < static_cast<uint64_t>(pointers) * block + 1) break;
            bool ok = true;
            for (int k = 0; k < pointers && ok; ++k) {
                const uint64_t self = absolute / block + p / block + static_cast<uint64_t>(k);
                const uint8_t* at = candidate + p + static_cast<uint64_t>(k) * block;
                ok = points_onward(at, block, self, k == pointers - 1);
            }
            if (!ok) break;
            p += static_cast<uint64_t>(pointers) * block;
        }
        // Data up to the next pointer block.
        uint64_t run = 1;
        while (pointers_before(i + run) == 0 && run < per) ++run;
        take(run);
    }
    view->available = view->bytes.size() - behind;
    return true;
}
