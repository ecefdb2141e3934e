#include "engine/found_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/file_dates.h"
#include "engine/indirect_blocks.h"
#include "engine/scan_memo.h"
#include "wire/pod.h"

void hang_type_folders(EngineState* state, sPodDir* partition) {
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (spec->folder) continue;
        spec->folder = NewPodDir(spec->extension, nullptr, nullptr);
        if (!spec->folder) continue;
        spec->folder->compact_finds = partition->compact_finds;
        AppendPodDir(partition, spec->folder);
    }
}

namespace {

// The record a find is reported with when its folder keeps finds compact: held by
// the queue until the chunk's report, or alone (freed by the caller).
sPodFile* new_report_record(EngineState* state, const char* name) {
    FoundQueue* queue = state->found_queue;
    if (!queue) return NewPodFile(name);
    if (!queue->reports) queue->reports = NewPodDir(nullptr, nullptr, nullptr);
    return queue->reports ? AppendNewPodFile(queue->reports, name) : nullptr;
}

void drop_report_record(EngineState* state, sPodFile* file) {
    if (!state->found_queue) FreePodFile(file);  // else it goes with the queue's records
}

}  // namespace

bool is_text_suffix(const char* ext) {
    static const char* const kText[] = {"htm", "xml", "svg", "txt", "md", "ini", "log", "sh", "py",
                                        "pl", "csv", "json", "cpp", "rtf"};
    for (const char* e : kText)
        if (ext && ext[0] == e[0] && strcmp(ext, e) == 0) return true;
    return false;
}

int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset, bool possibly_damaged) {
    // One file found by two types (a RIFF file by rif and wav, a document by doc and ole)
    // is reported once: by the first.
    ScanMemo* memo = scan_memo(state);
    if (memo && !memo->reported.insert(offset).second) return 1;
    if (memo && !is_text_suffix(spec->extension)) memo->binary_finds.add(offset, offset + len);
    char name[128];
    uint64_t block = state->block > 0 ? static_cast<uint64_t>(state->block) : 512;
    snprintf(name, sizeof(name), "%" PRIu64 ".%s", offset / block,
             spec->extension ? spec->extension : "");
    // Without a folder nobody would own the record: count it, report nothing.
    sPodFile* file = nullptr;
    const bool compact = spec->folder && spec->folder->compact_finds;
    if (spec->folder) {
        file = compact ? new_report_record(state, name) : AppendNewPodFile(spec->folder, name);
        if (!file) return 1;
        file->size = len;
        file->offset = offset;
        file->block_size = static_cast<int32_t>(block);
        file->possibly_damaged = possibly_damaged ? 1 : 0;
        // Data without the pointer blocks among it: its pieces (without them, when memory
        // runs out, the data is another's in places: marked so).
        if (state->indirect && offset == state->indirect->base) {
            const std::vector<sPodRun> runs = state->indirect->runs(len);
            if (runs.size() > 1 && !SetPodFileRuns(file, runs.data(), static_cast<uint32_t>(runs.size())))
                file->possibly_damaged = 1;
        }
        // A carved find has no file system's date: the one it gives of itself.
        file->modified_time = file_date(state, file, first_byte);
        if (compact && !AppendNewPodFind(spec->folder, file)) {
            drop_report_record(state, file);
            return 1;
        }
    }
    state->files_found++;
    spec->found_count++;
    if (!file) return 1;
    // The record (or its compact find) is its folder's already; only the report waits
    // for the chunk's end.
    if (state->found_queue) {
        state->found_queue->files.push_back(file);
        return 1;
    }
    if (state->callback) state->callback(0, offset, file, state->user_data);
    if (compact) drop_report_record(state, file);
    return 1;
}

size_t flush_found_files(EngineState* state) {
    FoundQueue* queue = state->found_queue;
    if (!queue) return 0;
    std::stable_sort(queue->files.begin(), queue->files.end(),
                     [](const sPodFile* a, const sPodFile* b) { return a->offset < b->offset; });
    for (sPodFile* file : queue->files)
        if (state->callback) state->callback(0, file->offset, file, state->user_data);
    const size_t reported = queue->files.size();
    queue->files.clear();
    if (queue->reports) FreePodDirChildren(queue->reports);
    return reported;
}

void print_stats(EngineState* state) {
    int count = 0;
    const TypeRow* rows = builtin_types(&count);
    for (int i = 0; i < state->num_types && i < kMaxSearchTypes; ++i) {
        SearchSpec* spec = &state->search_spec[i];
        if (spec->found_count == 0) continue;
        const char* reset = nullptr;
        for (int r = 0; r < count && !reset; ++r)
            if (rows[r].id == spec->type) reset = rows[r].extension;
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
    // The first letters first: this is asked for every find.
    for (const char* e : kNaming)
        if (extension[0] == e[0] && strcmp(extension, e) == 0) return true;
    return false;
}

namespace {

// A find as settling sees it: a record, or a find kept compact.
struct PlacedFind {
    uint64_t offset;
    uint64_t end;
    sPodFile* file;  // null for a compact find
    sPodFind* find;

    uint64_t size() const { return find ? find->size : file->size; }
    const char* suffix() const {
        if (find) return find->extension;
        const char* dot = strrchr(file->name ? file->name : "", '.');
        return dot ? dot + 1 : "";
    }
    void mark_possibly_damaged() const {
        if (find)
            find->possibly_damaged = 1;
        else
            file->possibly_damaged = 1;
    }
};

void place_compact_find(sPodFind* find, void* placed) {
    static_cast<std::vector<PlacedFind>*>(placed)->push_back({find->offset, find->end, nullptr, find});
}


// How far a JPEG's header segments reach from its start (they hold its Exif data with
// a thumbnail, colour profiles, and the like): read from the input; 0 when unknown.
uint64_t jpeg_header_end(const InputReader& read, uint64_t offset, uint64_t size) {
    if (!read) return 0;
    uint8_t h[4];
    uint64_t p = 2;
    for (int segments = 0; segments < 256 && p + 4 <= size; ++segments) {
        if (read(offset + p, h, 4) != 4 || h[0] != 0xFF) return p;
        const uint64_t len = static_cast<uint64_t>(h[2]) << 8 | h[3];
        if (h[1] == 0xDA || len < 2) return p;
        p += 2 + len;
    }
    return std::min(p, size);
}

// Settles the finds (in any order) among themselves; returns the parts.
std::unordered_set<const sPodFile*> settle_placed(std::vector<PlacedFind>& files, const InputReader& read) {
    // By start, the longer first: of the files before one, the one reaching furthest
    // holds it when any does. Parts and plain files are followed apart, so a part of an
    // archive is never taken for a sign that a picture around the archive is wrong.
    // A file in pieces reaches as far as its last piece.
    std::sort(files.begin(), files.end(), [&](const PlacedFind& a, const PlacedFind& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.end > b.end;
    });
    std::unordered_set<const sPodFile*> parts;
    uint64_t naming_end = 0;                     // furthest end of what a file's structure names
    const PlacedFind* furthest_plain = nullptr;  // the other file reaching furthest
    for (size_t i = 0; i < files.size(); ++i) {
        const PlacedFind& file = files[i];
        const char* suffix = file.suffix();
        if (file.end <= naming_end && file.offset < naming_end) {
            if (file.file) parts.insert(file.file);
            continue;
        }
        if (furthest_plain && file.end <= furthest_plain->end) {
            // A text found again from a later header of its own (a page's root element
            // after its doctype) ends where the text does: the same file.
            if (file.end == furthest_plain->end && is_text_suffix(suffix) && is_text_suffix(furthest_plain->suffix())) {
                if (file.file) parts.insert(file.file);
                continue;
            }
            furthest_plain->mark_possibly_damaged();
        }
        if (structure_names_parts(suffix)) {
            naming_end = std::max(naming_end, file.end);
            continue;
        }
        // A JPEG names what its header segments hold, not what its coded data does. A
        // JPEG inside one lies in its coded data (the search passes its header segments
        // by, thumbnails and all), so only another find inside asks where they end.
        if (strcmp(suffix, "jpg") == 0 && i + 1 < files.size() && files[i + 1].offset < file.end &&
            strcmp(files[i + 1].suffix(), "jpg") != 0)
            naming_end = std::max(naming_end, file.offset + jpeg_header_end(read, file.offset, file.size()));
        if (!furthest_plain || file.end > furthest_plain->end) furthest_plain = &file;
    }
    return parts;
}

}  // namespace

std::unordered_set<const sPodFile*> settle_nested_finds(sPodDir* partition, const InputReader& read) {
    std::vector<PlacedFind> files;
    for (sPodDir* folder = partition ? partition->first_child : nullptr; folder; folder = folder->next_brother) {
        ForEachPodFind(folder, place_compact_find, &files);
        for (sPodFile* file = folder->first_file; file; file = file->next_file)
            files.push_back({file->offset, PodFileEnd(file), file, nullptr});
    }
    return settle_placed(files, read);
}

void mark_nested_records(const std::vector<sPodFile*>& records, const InputReader& read) {
    std::vector<PlacedFind> files;
    files.reserve(records.size());
    for (sPodFile* file : records) files.push_back({file->offset, PodFileEnd(file), file, nullptr});
    settle_placed(files, read);
}
