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

SearchAhead::SearchAhead(EngineState* state, uint64_t chunk_bytes)
    : state_(state), workers_(state->workers), chunk_bytes_(chunk_bytes) {
    const int threads = workers_ ? workers_->threads() : 1;
    most_ = static_cast<size_t>(std::clamp<uint64_t>(kAheadBytes / std::max<uint64_t>(chunk_bytes, 1), 1,
                                                     static_cast<uint64_t>(threads)));
    // Without reading threads the input is brought in as the scan reaches it, not before.
    if (state->tuning.no_read_thread) most_ = 1;
}

SearchAhead::~SearchAhead() { finish(); }

void SearchAhead::finish() {
    if (workers_ && !out_.empty()) workers_->wait(out_.back()->ticket);
    for (ChunkCandidates* c : out_) free_.push_back(c);
    out_.clear();
}

ChunkCandidates* SearchAhead::take_slot() {
    if (free_.empty()) {
        slots_.push_back(std::make_unique<ChunkCandidates>());
        free_.push_back(slots_.back().get());
    }
    ChunkCandidates* c = free_.back();
    free_.pop_back();
    return c;
}

const ChunkCandidates* SearchAhead::prepare(uint64_t offset, const uint8_t* data, uint64_t bytes,
                                            InputWindow* window, uint64_t end) {
    // The chunks before this one are done with (each was waited for as the scan's; the
    // wait is kept for a chunk the scan went past).
    while (!out_.empty() && out_.front()->offset < offset) {
        if (out_.front()->offset + out_.front()->bytes > offset) break;
        if (workers_) workers_->wait(out_.front()->ticket);
        free_.push_back(out_.front());
        out_.pop_front();
    }
    // Chunks handed out for bytes other than the scan reads now (the input ended early)
    // are dropped.
    if (!out_.empty()) {
        const ChunkCandidates* c = out_.front();
        if (c->offset != offset || c->data != data || c->bytes != bytes) finish();
    }
    auto hand_out = [&](uint64_t at, const uint8_t* bytes_at, uint64_t len, bool now) {
        ChunkCandidates* c = take_slot();
        c->offset = at;
        c->data = bytes_at;
        c->bytes = len;
        post(c, now);
        out_.push_back(c);
    };
    if (out_.empty()) hand_out(offset, data, bytes, true);
    // The chunks after it that the window holds whole already. Only what is in: the scan
    // never waits here for bytes it does not need yet, so the progress calls (and a
    // pause or stop) come as often as before.
    uint64_t next = out_.back()->offset + out_.back()->bytes;
    while (window && out_.size() < most_ && next < end && out_.back()->bytes == chunk_bytes_) {
        const uint64_t len = std::min(chunk_bytes_, end - next);
        if (!window->ready(next, len)) break;
        uint64_t got = 0;
        const uint8_t* at = window->view(next, len, &got);
        if (!at || got != len) break;  // the input ended early: that chunk is not what the scan will see
        hand_out(next, at, len, false);
        next += len;
    }
    ChunkCandidates* c = out_.front();
    if (workers_) workers_->wait(c->ticket);
    if (c->places_ready && !c->places.ok()) c->places_ready = false;
    return c;
}

void SearchAhead::post(ChunkCandidates* c, bool now) {
    const EngineState* state = state_;
    const bool quick = (state->mode & ENGINE_QUICK) != 0;
    const uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    const HeaderMatcher* matcher = quick ? nullptr : state->matcher;
    // The every-byte scan walks block masks too, for the rows that start at block starts only.
    bool block_rows = false;
    for (int i = 0; !quick && i < state->num_types && i < kMaxSearchTypes; ++i)
        block_rows = block_rows || state->search_spec[i].block_starts_only;
    const int threads = workers_ ? workers_->threads() : 1;
    // Segments: the tuning's size, else about one per thread for the chunk the scan waits
    // for now, and one for a chunk ahead: the chunks ahead are shared out among the
    // threads whole, so each hand-out wakes one thread, not all of them, and a thread
    // that is done has no more to wait for than the next chunk.
    uint64_t want = state->tuning.segment_bytes;
    if (want == 0)
        want = now ? (c->bytes + static_cast<uint64_t>(threads) - 1) / static_cast<uint64_t>(threads) : c->bytes;

    std::vector<SegmentJob> jobs;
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
    auto job = [jobs, matcher](uint64_t j, int worker) {
        const SegmentJob& sj = jobs[j];
        if (sj.masks)
            sj.chunk->masks.walk(sj.chunk->data, sj.from, sj.to);
        else
            matcher->find(sj.chunk->data, sj.chunk->bytes, sj.from, sj.to, worker, &sj.chunk->places, sj.index);
    };
    if (workers_) {
        c->ticket = workers_->post(jobs.size(), job);
    } else {
        for (uint64_t j = 0; j < jobs.size(); ++j) job(j, 0);
    }
}
