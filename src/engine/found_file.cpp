#include "engine/found_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/scan_memo.h"
#include "wire/pod.h"

void hang_type_folders(EngineState* state, sPodDir* partition) {
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (spec->folder) continue;
        spec->folder = NewPodDir(spec->extension, nullptr, nullptr);
        if (spec->folder) AppendPodDir(partition, spec->folder);
    }
}

int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset) {
    (void)first_byte;
    // One file found by two types (a RIFF file by rif and wav, a document by doc and ole)
    // is reported once: by the first.
    ScanMemo* memo = scan_memo(state);
    if (memo && !memo->reported.insert(offset).second) return 1;
    char name[128];
    uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    snprintf(name, sizeof(name), "%" PRIu64 ".%s", offset / block,
             spec->extension ? spec->extension : "");
    sPodFile* file = NewPodFile(name);
    if (!file) return 1;
    file->size = len;
    file->offset = offset;
    file->block_size = static_cast<int32_t>(block);
    state->files_found++;
    spec->found_count++;
    if (!spec->folder) {
        // Without a folder nobody would own the record: count it, report nothing.
        FreePodFile(file);
        return 1;
    }
    if (state->found_queue) {
        state->found_queue->entries.push_back({file, spec->folder});
        return 1;
    }
    AppendPodFile(spec->folder, file);
    if (state->callback) state->callback(0, offset, file, state->user_data);
    return 1;
}

size_t flush_found_files(EngineState* state) {
    FoundQueue* queue = state->found_queue;
    if (!queue) return 0;
    std::stable_sort(queue->entries.begin(), queue->entries.end(),
                     [](const FoundQueue::Entry& a, const FoundQueue::Entry& b) { return a.file->offset < b.file->offset; });
    for (const FoundQueue::Entry& e : queue->entries) {
        AppendPodFile(e.folder, e.file);
        if (state->callback) state->callback(0, e.file->offset, e.file, state->user_data);
    }
    const size_t reported = queue->entries.size();
    queue->entries.clear();
    return reported;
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

std::unordered_set<const sPodFile*> nested_found_files(const sPodDir* partition) {
    std::vector<const sPodFile*> files;
    for (const sPodDir* folder = partition ? partition->first_child : nullptr; folder; folder = folder->next_brother)
        for (const sPodFile* file = folder->first_file; file; file = file->next_file) files.push_back(file);
    // By start, the longer first: a file is inside another when it ends no later than
    // the furthest end of the files before it.
    std::sort(files.begin(), files.end(), [](const sPodFile* a, const sPodFile* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->size > b->size;
    });
    std::unordered_set<const sPodFile*> nested;
    uint64_t furthest = 0;
    bool any = false;
    for (const sPodFile* file : files) {
        const uint64_t end = file->offset + file->size;
        if (any && end <= furthest) {
            nested.insert(file);
            continue;
        }
        if (!any || end > furthest) furthest = end;
        any = true;
    }
    return nested;
}
