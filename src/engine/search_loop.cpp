// The chunked header search: chunks of the input, one pass per type over each chunk,
// extractors at every candidate, and a longer look at candidates whose file runs past
// the chunk. All reads are positioned; unreadable sectors become zeros.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/input_window.h"
#include "engine/pattern_search.h"
#include "engine/scan_memo.h"
#include "engine/search_ahead.h"
#include "engine/segment_workers.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kChunkPad = 128;           // zeros after a plain chunk's data

// Where the pass goes on after an extractor answered r for the candidate at cand.
// Answers at or before the candidate would never move on.
uint64_t continuation(const uint8_t* r, const uint8_t* cand_ptr, uint64_t cand, int header_len) {
    if (!r || r <= cand_ptr) return cand + static_cast<uint64_t>(header_len) + 1;
    return cand + static_cast<uint64_t>(r - cand_ptr);
}

// The first place at or after n where spec's header starts but the chunk's end cuts
// its longer every-byte pattern short, so the matcher could not tell; UINT64_MAX if none.
uint64_t header_cut_by_end(const SearchSpec* spec, const uint8_t* buffer, uint64_t bytes, uint64_t n) {
    if (!spec->matcher_pattern || spec->matcher_pattern_len <= spec->header_len || spec->header_len <= 0)
        return UINT64_MAX;
    const auto header_len = static_cast<uint64_t>(spec->header_len);
    const auto pattern_len = static_cast<uint64_t>(spec->matcher_pattern_len);
    uint64_t at = std::max(n, bytes + 1 > pattern_len ? bytes + 1 - pattern_len : 0);
    for (; at + header_len <= bytes; ++at)
        if (memwildcardcmp(spec->header, buffer + at, header_len, spec->case_sensitive) == 0)
            return at;
    return UINT64_MAX;
}

}  // namespace

void setup_stream(EngineState* state, InputInfo* input) {
    input->start = 0;
    if (state->skip == 0) return;
    uint64_t skip = static_cast<uint64_t>(state->skip) * static_cast<uint64_t>(state->block);
    input->start = std::min(skip, input->total_bytes);
    input->total_bytes -= input->start;
}

namespace {

// A candidate whose extractor could not decide with the chunk's bytes gets the
// bytes up to its type's limit (or the end of the input) in one piece.
uint64_t reread_candidate(EngineState* state, InputInfo* input, SearchSpec* spec,
                          const uint8_t* buffer, uint64_t bytes, uint64_t cand,
                          uint64_t chunk_offset) {
    uint64_t next = cand + static_cast<uint64_t>(spec->header_len) + 1;
    uint64_t left = bytes - cand;
    uint64_t absolute = chunk_offset + cand;
    uint64_t input_end = input->start + input->total_bytes;
    uint64_t in_left = input_end > absolute ? input_end - absolute : 0;
    uint64_t want = std::min(spec->max_len, in_left);
    // The chunk already holds all there is: a second look would see the same bytes.
    if (want <= left) return next;
    uint64_t behind = std::min(kLookBehind, absolute - input->start);
    uint64_t total = behind + want;
    state->stats.rereads++;

    const uint8_t* data = nullptr;
    uint8_t* owned = nullptr;
    InputWindow* window = state->window;
    if (window && window->fits(absolute - behind, total)) {
        uint64_t got = 0;
        data = window->view(absolute - behind, total, &got);
        if (got != total) return next;
        state->stats.window_rereads++;
    } else {
        owned = read_from_disk(state, absolute - behind, input, total);
        if (!owned) return next;
        data = owned;
    }
    const uint8_t* saved_begin = state->data_begin;
    state->data_begin = data;
    state->data_ends_input = want == in_left;
    const uint8_t* r = extract_file(state, cand, data + behind, want, spec, chunk_offset);
    state->data_begin = saved_begin;
    uint64_t after = continuation(r, data + behind, cand, spec->header_len);
    free(owned);
    (void)buffer;
    return after;
}

}  // namespace

int search_chunk(EngineState* state, const uint8_t* buffer, InputInfo* input, uint64_t bytes,
                 uint64_t chunk_offset) {
    ProgressCallback callback = state->callback;
    void* user_data = state->user_data;
    uint64_t total = input->total_bytes;
    uint64_t position = chunk_offset - input->start;
    const int ends_input = total > 0 && chunk_offset + bytes >= input->start + total;
    bool quick = (state->mode & ENGINE_QUICK) != 0;
    uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;

    // Where the headers may start: prepared with the chunks around it where the scan
    // has them, else here.
    const ChunkCandidates* candidates = state->candidates;
    std::unique_ptr<SearchAhead> alone;
    if (!candidates || candidates->data != buffer || candidates->bytes != bytes || candidates->offset != chunk_offset) {
        alone = std::make_unique<SearchAhead>(state, bytes);
        candidates = alone->prepare(chunk_offset, buffer, bytes, nullptr, chunk_offset + bytes);
    }
    const BlockMasks& blocks = candidates->masks;
    const HeaderMatcher* matcher = quick || !candidates->places_ready ? nullptr : state->matcher;
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (callback && callback(total, position, nullptr, user_data) == kEngineStop) {
            state->stopped = 1;
            return 0;
        }
        const uint8_t* header = spec->header;
        auto header_len = static_cast<uint64_t>(spec->header_len);
        const bool second_exact = header_len >= 2 && header[1] != kWildcard &&
                                  (spec->case_sensitive || !isalpha(header[1]));
        HeaderPlaces::Cursor places;
        if (matcher) places = candidates->places.cursor(*matcher, i);
        const bool use_places = matcher && !places.direct();
        // The pass goes on where this type's last candidate sent it, in this chunk or an
        // earlier one, so what is found does not depend on where chunks begin.
        uint64_t n = spec->resume_at > chunk_offset ? spec->resume_at - chunk_offset : 0;
        uint64_t k = 0;       // n / block while aligned
        bool aligned = n == 0;  // n is a multiple of block
        const bool by_blocks = quick || spec->block_starts_only;
        const bool use_masks = by_blocks && candidates->masks_ready;
        for (;;) {
            if (n >= bytes) break;
            uint64_t cand;
            if (by_blocks) {
                if (!aligned) {
                    k = (n + block - 1) / block;
                    n = k * block;
                    aligned = true;
                    if (n >= bytes) break;
                }
                // The common case, block after block without a possible header.
                bool stop = false;
                if (use_masks) {
                    // Block indices only; the offset follows once a block may match.
                    // The callback runs once for the blocks up to and with that block: a
                    // call for each would carry the same arguments, and with a few dozen
                    // types those calls cost more than the scan itself.
                    uint64_t hit = blocks.next(i, k);
                    if (callback) stop = callback(total, position, nullptr, user_data) == kEngineStop;
                    k = hit;
                    n = k * block;
                } else if (callback && callback(total, position, nullptr, user_data) == kEngineStop) {
                    stop = true;
                }
                if (stop) {
                    state->stopped = 1;
                    return 0;
                }
                if (n >= bytes) break;
                // Compares stay inside the data: a header cut by the end never matches.
                // Most blocks whose first byte fits differ on the second.
                if (header_len > bytes - n || (second_exact && buffer[n + 1] != header[1]) ||
                    memwildcardcmp(header, buffer + n, header_len, spec->case_sensitive) != 0) {
                    n += block;
                    k++;
                    continue;
                }
                cand = n;
            } else {
                if (callback && callback(total, position, nullptr, user_data) == kEngineStop) {
                    state->stopped = 1;
                    return 0;
                }
                if (use_places) {
                    cand = places.next(n);
                    if (cand == UINT64_MAX) cand = header_cut_by_end(spec, buffer, bytes, n);
                    if (cand == UINT64_MAX) break;
                } else {
                    const uint8_t* found =
                        bm_search_skipn(header, spec->header_len, buffer + n, bytes - n,
                                        spec->header_table, spec->case_sensitive, SEARCH_FORWARD,
                                        header_len ? header_len - 1 : 0);
                    if (!found) break;
                    cand = static_cast<uint64_t>(found - buffer);
                }
            }
            uint64_t left = bytes - cand;
            spec->comment[0] = '\0';
            state->data_ends_input = ends_input;
            const uint8_t* r = extract_file(state, cand, buffer + cand, left, spec, chunk_offset);
            if (r || !spec->extractor || left >= spec->max_len) {
                n = continuation(r, buffer + cand, cand, spec->header_len);
            } else {
                n = reread_candidate(state, input, spec, buffer, bytes, cand, chunk_offset);
            }
            spec->resume_at = chunk_offset + n;
            aligned = false;
        }
    }
    return 0;
}

int search_stream(EngineState* state, InputInfo* input) {
    setup_stream(state, input);
    reset_scan_memo(state);
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i)
        state->search_spec[i].last_found_start = state->search_spec[i].last_found_end = state->search_spec[i].resume_at = 0;
    uint64_t chunk_bytes = static_cast<uint64_t>(state->chunk > 0 ? state->chunk : 4) * kMiB;
    uint64_t begin = input->start;
    uint64_t end = input->start + input->total_bytes;
    bool quiet = (state->mode & ENGINE_QUIET) != 0;

    InputWindow* window = open_input_window(state, input, chunk_bytes);
    state->window = window;

    uint8_t* plain = nullptr;
    if (!window) {
        plain = static_cast<uint8_t*>(calloc(1, kLookBehind + chunk_bytes + kChunkPad));
        if (!plain) {
            fprintf(stderr, "%s: out of memory for a %" PRIu64 "-byte chunk\n", state->program_name,
                    chunk_bytes);
            return 0;
        }
    }

    // Threads for the chunks' segments, and the every-byte search's matcher. Without
    // either the scan runs on this thread alone, with the same finds.
    const int threads = scan_thread_count(state->tuning.threads);
    std::unique_ptr<SegmentWorkers> workers;
    if (threads > 1) workers = std::make_unique<SegmentWorkers>(threads);
    std::unique_ptr<HeaderMatcher> matcher;
    if (!(state->mode & ENGINE_QUICK) && !state->tuning.direct_search)
        matcher = HeaderMatcher::build(state, threads);
    state->workers = workers.get();
    state->matcher = matcher.get();
    SearchAhead ahead(state, chunk_bytes);
    FoundQueue found;
    state->found_queue = &found;

    uint64_t offset = begin;
    uint64_t last_got = 0;
    while (!state->stopped && offset < end) {
        uint64_t behind = std::min(kLookBehind, offset - begin);
        const uint8_t* data = nullptr;
        uint64_t got = 0;
        if (window) {
            window->release(offset - behind);
            data = window->view(offset, std::min(chunk_bytes, end - offset), &got);
        } else {
            // Keep the previous chunk's last bytes just before the new one.
            if (behind) memmove(plain + kLookBehind - behind, plain + kLookBehind + last_got - behind, behind);
            got = read_input(state, input, plain + kLookBehind, std::min(chunk_bytes, end - offset), offset);
            memset(plain + kLookBehind + got, 0, chunk_bytes + kChunkPad - got);
            data = plain + kLookBehind;
        }
        if (!data || got == 0) break;
        state->data_begin = data - behind;
        state->candidates = ahead.prepare(offset, data, got, window, end);
        search_chunk(state, data, input, got, offset);
        state->candidates = nullptr;
        // Whoever was told of files may want to stop before the next chunk is read, as
        // after any candidate.
        if (flush_found_files(state) > 0 && !state->stopped && state->callback &&
            state->callback(input->total_bytes, offset - begin, nullptr, state->user_data) == kEngineStop)
            state->stopped = 1;
        offset += got;
        last_got = got;
        if (state->stopped) break;
        if (!quiet && state->callback &&
            state->callback(input->total_bytes, offset - begin, nullptr, state->user_data) == kEngineStop) {
            state->stopped = 1;
            break;
        }
        if (got < std::min(chunk_bytes, end - (offset - got))) break;  // the input ended early
    }
    if (!quiet) fprintf(stderr, "|\n");
    // The workers may still be noting chunks after the last one searched, on the window's bytes.
    ahead.finish();

    state->window = nullptr;
    state->data_begin = nullptr;
    state->workers = nullptr;
    state->matcher = nullptr;
    flush_found_files(state);
    state->found_queue = nullptr;
    if (window) {
        window->finish(&state->stats);
        delete window;
    }
    free(plain);
    return 0;
}
