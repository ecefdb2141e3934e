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
    // Without a folder nobody would own the record: count it, report nothing.
    sPodFile* file = nullptr;
    if (spec->folder) {
        file = AppendNewPodFile(spec->folder, name);
        if (!file) return 1;
        file->size = len;
        file->offset = offset;
        file->block_size = static_cast<int32_t>(block);
    }
    state->files_found++;
    spec->found_count++;
    if (!file) return 1;
    // The record is its folder's already; only the report waits for the chunk's end.
    if (state->found_queue) {
        state->found_queue->entries.push_back({file, spec->folder});
        return 1;
    }
    if (state->callback) state->callback(0, offset, file, state->user_data);
    return 1;
}

size_t flush_found_files(EngineState* state) {
    FoundQueue* queue = state->found_queue;
    if (!queue) return 0;
    std::stable_sort(queue->entries.begin(), queue->entries.end(),
                     [](const FoundQueue::Entry& a, const FoundQueue::Entry& b) { return a.file->offset < b.file->offset; });
    for (const FoundQueue::Entry& e : queue->entries) {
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

bool structure_names_parts(const char* extension) {
    static const char* const kNaming[] = {
        // archives and the documents made of one
        "zip", "jar", "apk", "docx", "xlsx", "pptx", "odt", "ods", "odp", "odg", "epub", "sxw", "sxc", "sxi", "rar",
        // compound documents and databases
        "ole", "doc", "xls", "ppt", "mbd", "vis", "sdw", "msi", "sqlite",
        // documents and pictures whose objects or directories point at what they hold
        "pdf", "tif", "psd",
        // chunked and tagged containers: RIFF chunks, audio tags with their pictures
        "avi", "wav", "webp", "rif", "mp3", "flac", "ogg", "opus"};
    if (!extension) return false;
    for (const char* e : kNaming)
        if (strcmp(extension, e) == 0) return true;
    return false;
}

std::unordered_set<const sPodFile*> settle_nested_finds(sPodDir* partition) {
    std::vector<sPodFile*> files;
    for (sPodDir* folder = partition ? partition->first_child : nullptr; folder; folder = folder->next_brother)
        for (sPodFile* file = folder->first_file; file; file = file->next_file) files.push_back(file);
    // By start, the longer first: of the files before one, the one reaching furthest
    // holds it when any does. Parts and plain files are followed apart, so a part of an
    // archive is never taken for a sign that a picture around the archive is wrong.
    std::sort(files.begin(), files.end(), [](const sPodFile* a, const sPodFile* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->size > b->size;
    });
    std::unordered_set<const sPodFile*> parts;
    uint64_t naming_end = 0;          // furthest end of a file that names its parts
    sPodFile* furthest_plain = nullptr;  // the other file reaching furthest
    for (sPodFile* file : files) {
        const uint64_t end = file->offset + file->size;
        const char* dot = strrchr(file->name ? file->name : "", '.');
        const bool naming = structure_names_parts(dot ? dot + 1 : nullptr);
        if (end <= naming_end && file->offset < naming_end) {
            parts.insert(file);
            continue;
        }
        if (furthest_plain && end <= furthest_plain->offset + furthest_plain->size) furthest_plain->possibly_damaged = 1;
        if (naming) {
            naming_end = std::max(naming_end, end);
        } else if (!furthest_plain || end > furthest_plain->offset + furthest_plain->size) {
            furthest_plain = file;
        }
    }
    return parts;
}
