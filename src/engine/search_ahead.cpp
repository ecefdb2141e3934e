#include "engine/search_ahead.h"

#include <algorithm>

#include "engine/input_window.h"
#include "engine/segment_workers.h"

namespace {

// How far ahead of the scan chunks are prepared, at most: the mapped input's pages are
// brought in about that far ahead.
constexpr uint64_t kAheadBytes = 32u << 20;
// Every-byte segments are whole units of this many bytes.
constexpr uint64_t kPlaceUnit = 4096;

struct SegmentJob {
    ChunkCandidates* chunk;
    uint64_t from;  // bytes (every byte) or blocks (quick mode) of the chunk
    uint64_t to;
    size_t index;   // the segment's number in its chunk
    bool masks;     // a walk of the block masks, else a search for the header places
};

}  // namespace

SearchAhead::SearchAhead(EngineState* state, uint64_t chunk_bytes) : state_(state), chunk_bytes_(chunk_bytes) {
    const int threads = state->workers ? state->workers->threads() : 1;
    most_ = static_cast<size_t>(std::clamp<uint64_t>(kAheadBytes / std::max<uint64_t>(chunk_bytes, 1), 1,
                                                     static_cast<uint64_t>(threads)));
    // Without reading threads the input is brought in as the scan reaches it, not before.
    if (state->tuning.no_read_thread) most_ = 1;
}

const ChunkCandidates* SearchAhead::prepare(uint64_t offset, const uint8_t* data, uint64_t bytes,
                                            InputWindow* window, uint64_t end) {
    for (size_t i = 0; i < in_batch_; ++i) {
        const ChunkCandidates* c = batch_[i].get();
        if (c->offset == offset && c->data == data && c->bytes == bytes) return c;
    }
    // The chunk and those after it that the window holds whole already.
    size_t chunks = 0;
    auto add = [&](uint64_t at, const uint8_t* bytes_at, uint64_t len) {
        if (batch_.size() <= chunks) batch_.push_back(std::make_unique<ChunkCandidates>());
        ChunkCandidates* c = batch_[chunks++].get();
        c->offset = at;
        c->data = bytes_at;
        c->bytes = len;
    };
    add(offset, data, bytes);
    uint64_t next = offset + bytes;
    while (window && chunks < most_ && next < end && bytes == chunk_bytes_) {
        // Only what is in already: the scan never waits here for bytes it does not need
        // yet, so the progress calls (and a pause or stop) come as often as before.
        const uint64_t len = std::min(chunk_bytes_, end - next);
        if (!window->ready(next, len)) break;
        uint64_t got = 0;
        const uint8_t* at = window->view(next, len, &got);
        if (!at || got != len) break;  // the input ended early: that chunk is not what the scan will see
        add(next, at, len);
        next += len;
    }
    in_batch_ = chunks;
    prepare_batch(chunks);
    return batch_[0].get();
}

void SearchAhead::prepare_batch(size_t chunks) {
    const EngineState* state = state_;
    const bool quick = (state->mode & ENGINE_QUICK) != 0;
    const uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    const HeaderMatcher* matcher = quick ? nullptr : state->matcher;
    // The every-byte scan walks block masks too, for the rows that start at block starts only.
    bool block_rows = false;
    for (int i = 0; !quick && i < state->num_types && i < kMaxSearchTypes; ++i)
        block_rows = block_rows || state->search_spec[i].block_starts_only;
    const int threads = state_->workers ? state_->workers->threads() : 1;
    uint64_t total = 0;
    for (size_t i = 0; i < chunks; ++i) total += batch_[i]->bytes;
    // Segments: the tuning's size, else about one per thread over the whole batch.
    uint64_t want = state->tuning.segment_bytes;
    if (want == 0) want = std::min(chunk_bytes_, (total + static_cast<uint64_t>(threads) - 1) / static_cast<uint64_t>(threads));

    std::vector<SegmentJob> jobs;
    for (size_t i = 0; i < chunks; ++i) {
        ChunkCandidates* c = batch_[i].get();
        c->masks_ready = false;
        c->places_ready = false;
        if ((quick || block_rows) && state->num_types <= 64 && c->masks.prepare(state, c->bytes, block, !quick)) {
            const uint64_t per = c->masks.blocks_per_segment(want);
            size_t index = 0;
            for (uint64_t k = 0; k < c->masks.count(); k += per)
                jobs.push_back({c, k, std::min(c->masks.count(), k + per), index++, true});
            c->masks_ready = true;
        }
        if (!quick && matcher) {
            const uint64_t per = std::max<uint64_t>(kPlaceUnit, (want + kPlaceUnit - 1) / kPlaceUnit * kPlaceUnit);
            const size_t count = static_cast<size_t>((c->bytes + per - 1) / per);
            c->places.reset(*matcher, count);
            for (size_t s = 0; s < count; ++s)
                jobs.push_back({c, s * per, std::min(c->bytes, (s + 1) * per), s, false});
            c->places_ready = true;
        }
    }
    auto job = [&](uint64_t j, int worker) {
        const SegmentJob& sj = jobs[j];
        if (sj.masks)
            sj.chunk->masks.walk(sj.chunk->data, sj.from, sj.to);
        else
            matcher->find(sj.chunk->data, sj.chunk->bytes, sj.from, sj.to, worker, &sj.chunk->places, sj.index);
    };
    if (state_->workers)
        state_->workers->run(jobs.size(), job);
    else
        for (uint64_t j = 0; j < jobs.size(); ++j) job(j, 0);
    for (size_t i = 0; i < chunks; ++i)
        if (batch_[i]->places_ready && !batch_[i]->places.ok()) batch_[i]->places_ready = false;
}
