// Every extractor, with every kind the type table gives it, on random bytes: the
// candidate sits a few bytes into a heap buffer that ends exactly where the available
// bytes end, so any read outside [data_begin, candidate + available) is caught.
// Continuations must lie after the candidate.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/found_file.h"
#include "engine/scan_memo.h"
#include "wire/pod.h"

namespace {

const char* const kTypes[] = {"jpg", "gif", "bmp", "mpg", "pdf", "doc", "avi", "wmv", "htm",
                              "zip", "mov", "xls", "ppt", "wpd", "cpp", "ole", "rif", "wav",
                              "vjpeg", "sxw", "sxc", "sxi", "png", "rar", "exe",
                              "mp4", "m4a", "3gp", "qt", "heic", "avif", "webp",
                              "mkv", "webm", "mp3", "ogg", "opus", "flac", "html", "docx",
                              "odt", "epub", "sqlite", "rtf", "xml", "svg", "tif", "psd"};

EngineState* g_state = nullptr;
sPodDir* g_partition = nullptr;
uint64_t g_max_len[kMaxSearchTypes];

int ignore(uint64_t, uint64_t, sPodFile*, void*) { return 0; }

void drop_found_files() {
    for (int i = 0; i < g_state->num_types; ++i) {
        sPodDir* folder = g_state->search_spec[i].folder;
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The ASF extractor reports damaged headers on standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    g_state = static_cast<EngineState*>(calloc(1, sizeof(EngineState)));
    g_partition = NewPodDir("partition", nullptr, nullptr);
    g_state->block = 512;
    g_state->chunk = 4;
    g_state->callback = ignore;
    for (const char* type : kTypes) set_search_def(g_state, type, 0, 0);
    hang_type_folders(g_state, g_partition);
    for (int i = 0; i < g_state->num_types; ++i) g_max_len[i] = g_state->search_spec[i].max_len;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_state) LLVMFuzzerInitialize(nullptr, nullptr);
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
    g_state->data_ends_input = (data[3] >> 1) & 1;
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

    for (int i = 0; i < g_state->num_types; ++i) {
        SearchSpec* spec = &g_state->search_spec[i];
        spec->max_len = (limit & 1) ? g_max_len[i] : (available ? available - (limit >> 1) % available : 1);
        spec->comment[0] = '\0';
        spec->last_found_start = spec->last_found_end = 0;  // found in another input
        spec->last_walked = 0;
        if (total) memcpy(buffer, data, total);
        if (stamp && spec->header_len > 0 && static_cast<size_t>(spec->header_len) <= available)
            memcpy(buffer + lead, spec->header, static_cast<size_t>(spec->header_len));
        g_state->data_begin = buffer;
        const uint8_t* r = extract_file(g_state, lead, candidate, available, spec, chunk_offset);
        if (r && r <= candidate) __builtin_trap();
        spec->max_len = g_max_len[i];
    }
    g_state->data_begin = nullptr;
    // What the extractors learnt belongs to this input's bytes only.
    reset_scan_memo(g_state);
    drop_found_files();
    free(buffer);
    return 0;
}
