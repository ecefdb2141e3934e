// Every extractor, with every kind the type table gives it, on random bytes: the
// candidate sits a few bytes into a heap buffer that ends exactly where the available
// bytes end, so any read outside [data_begin, candidate + available) is caught.
// Continuations must lie after the candidate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/scan_memo.h"
#include "wire/pod.h"

namespace {

// Every row of the type table, in as many scan states as it takes to hold them. Kept in
// plain arrays: nothing is destroyed at exit, so the leak check finds the states held.
struct Loaded {
    EngineState* state;
    uint64_t max_len[kMaxSearchTypes];
};
constexpr int kMaxStates = 8;
Loaded g_loaded[kMaxStates];
int g_states = 0;
sPodDir* g_partition = nullptr;

int ignore(uint64_t, uint64_t, sPodFile*, void*) { return 0; }

void drop_found_files(EngineState* state) {
    for (int i = 0; i < state->num_types; ++i) {
        sPodDir* folder = state->search_spec[i].folder;
        if (!folder) continue;
        sPodFile* f = folder->first_file;
        while (f) {
            sPodFile* next = f->next_file;
            FreePodFile(f);
            f = next;
        }
        folder->first_file = folder->last_file = nullptr;
    }
}

EngineState* new_state() {
    auto* state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    state->block = 512;
    state->chunk = 4;
    state->callback = ignore;
    return state;
}

void keep(EngineState* state) {
    hang_type_folders(state, g_partition);
    if (g_states == kMaxStates) __builtin_trap();
    Loaded& loaded = g_loaded[g_states++];
    loaded.state = state;
    for (int i = 0; i < state->num_types; ++i) loaded.max_len[i] = state->search_spec[i].max_len;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The ASF extractor reports damaged headers on standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    g_partition = NewPodDir("partition", nullptr, nullptr);
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    std::set<std::string> names;
    EngineState* state = new_state();
    for (int r = 0; r < count; ++r) {
        if (!names.insert(rows[r].name).second) continue;  // a name loads all its rows
        if (set_search_def(state, rows[r].name, 0, 0)) continue;
        keep(state);
        state = new_state();
        // A name that an empty state refuses would go unfuzzed without a word.
        if (!set_search_def(state, rows[r].name, 0, 0)) __builtin_trap();
    }
    keep(state);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_states == 0) LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 4) return 0;
    // Byte 0: bytes kept before the candidate; byte 1: how many trailing bytes are cut
    // off the available count; byte 2: the limit a type works with (its own, or one at or
    // below the available bytes, to reach the paths where a re-read cannot help);
    // byte 3, bit 0: stamp each type's header on the candidate so every extractor gets
    // past its first test; bit 1: the data runs to the end of the input.
    const size_t lead = data[0] % 17;
    const size_t cut = data[1];
    const uint8_t limit = data[2];
    const bool stamp = data[3] & 1;
    const int ends_input = (data[3] >> 1) & 1;
    data += 4;
    size -= 4;
    if (lead > size) return 0;
    size_t available = size - lead;
    available = cut >= available ? 0 : available - cut;

    const size_t total = lead + available;
    uint8_t* buffer = static_cast<uint8_t*>(malloc(total ? total : 1));
    if (total) memcpy(buffer, data, total);
    const uint8_t* candidate = buffer + lead;
    const uint64_t chunk_offset = 4194304;

    for (int n = 0; n < g_states; ++n) {
        Loaded& loaded = g_loaded[n];
        EngineState* state = loaded.state;
        state->data_ends_input = ends_input;
        for (int i = 0; i < state->num_types; ++i) {
            SearchSpec* spec = &state->search_spec[i];
            spec->max_len =
                (limit & 1) ? loaded.max_len[i] : (available ? available - (limit >> 1) % available : 1);
            spec->comment[0] = '\0';
            spec->last_found_start = spec->last_found_end = 0;  // found in another input
            if (total) memcpy(buffer, data, total);
            if (stamp && spec->header_len > 0 && static_cast<size_t>(spec->header_len) <= available)
                memcpy(buffer + lead, spec->header, static_cast<size_t>(spec->header_len));
            state->data_begin = buffer;
            const uint8_t* r = extract_file(state, lead, candidate, available, spec, chunk_offset);
            if (r && r <= candidate) __builtin_trap();
            spec->max_len = loaded.max_len[i];
        }
        state->data_begin = nullptr;
        // What the extractors learnt belongs to this input's bytes only.
        reset_scan_memo(state);
        drop_found_files(state);
    }
    free(buffer);
    return 0;
}
