#include "engine/found_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/pod.h"

int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset) {
    (void)first_byte;
    char name[128];
    uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    snprintf(name, sizeof(name), "%" PRIu64 ".%s", offset / block,
             spec->extension ? spec->extension : "");
    sPodFile* file = NewPodFile(name);
    if (!file) return 1;
    file->size = len;
    file->offset = offset;
    file->block_size = static_cast<int32_t>(block);
    if (spec->folder) {
        AppendPodFile(spec->folder, file);
    } else {
        // Without a folder nobody would own the record: count it, report nothing.
        FreePodFile(file);
        file = nullptr;
    }
    state->files_found++;
    spec->found_count++;
    if (file && state->callback) state->callback(0, offset, file, state->user_data);
    return 1;
}

void print_stats(EngineState* state) {
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (spec->found_count == 0) continue;
        const char* reset = nullptr;
        switch (spec->type) {
            case 9: reset = "zip"; break;
            case 15: reset = "ole"; break;
            case 17: reset = "rif"; break;
            default: break;
        }
        if (reset && (!spec->extension || strcmp(spec->extension, reset) != 0)) {
            free(spec->extension);
            spec->extension = strdup(reset);
        }
    }
}
