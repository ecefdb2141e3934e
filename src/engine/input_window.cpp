/*
 * Picks how the scan holds its input and stops the threads that work ahead of it. Mapping the file
 * is tried first, and a ring window is opened when mapping is ruled out or fails. Pair lookups go
 * through state->window; a false result tells the caller to search the bytes itself.
 */
#include "engine/input_window.h"

#include <algorithm>

#include "engine/engine_internal.h"
#include "engine/extractors.h"
#include "engine/pattern_search.h"

// Setting quit_ under the mutex keeps a thread that has just tested it from missing the wake-up. A
// repeated call is harmless, since joined threads are no longer joinable.
void InputWindow::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cond_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

InputWindow* open_input_window(EngineState* state, InputInfo* input, uint64_t chunk_bytes) {
    const EngineTuning& tuning = state->tuning;
    if (tuning.plain_reads || input->total_bytes == 0) return nullptr;
    const uint64_t begin = input->start;
    const uint64_t end = input->start + input->total_bytes;
    InputWindow* window = nullptr;
    // A regular file read through the default reader is scanned where it lies.
    if (!tuning.no_map && !tuning.read) {
        // The JPEG footer's places can be noted ahead of the scan.
        const uint8_t* pair = nullptr;
        for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
            const SearchSpec* spec = &state->search_spec[i];
            if (spec->extractor == extract_jpeg && spec->footer_len == 2 && spec->case_sensitive &&
                spec->footer[0] != kWildcard && spec->footer[1] != kWildcard) {
                pair = spec->footer;
                break;
            }
        }
        window = open_mapped_input(state, input, begin, end, !tuning.no_read_thread, pair);
    }
    if (!window) {
        uint64_t longest = 0;
        for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i)
            longest = std::max(longest, std::min(state->search_spec[i].max_len, input->total_bytes));
        // The third term is at least one chunk: with 10 MiB chunks and a longest type of 4 MiB,
        // this is kLookBehind plus 30 MiB.
        uint64_t capacity = kLookBehind + chunk_bytes + std::max(longest, chunk_bytes) + chunk_bytes;
        // The reader runs as far ahead as the window holds, so longer looks rarely wait.
        uint64_t read_ahead = capacity;
        window = open_ring_window(state, input, capacity, begin, end, read_ahead, !tuning.no_read_thread);
    }
    return window;
}

bool find_noted_pair(EngineState* state, const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at) {
    return state->window && state->window->find_pair(pair, from, to, at);
}
