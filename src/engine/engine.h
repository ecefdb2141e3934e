// The carving engine's entry point, as the helper and pictavo-carve call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/pod.h"

// Progress callback: (total, position, found file or null, user data).
// Returning kEngineStop asks the engine (or a copy) to stop. Under a partition that
// keeps its finds compact (compact_finds) the found file's record lasts only until the
// callback returns.
using ProgressCallback = int (*)(uint64_t total, uint64_t position, sPodFile* file, void* user_data);
inline constexpr int kEngineStop = -2;

// Runs one scan described by a command-line style argument vector
// ("search", "-q", "-t", "jpg,png", "-i", path). Type folders and found files are
// hung under partition and reported through callback. Returns 0 on a scan that ran,
// non-zero when the arguments were unusable (unknown or empty type list, no input):
// the engine never ends the process.
int search(int argc, char** argv, sPodDir* partition, ProgressCallback callback, void* user_data);

struct TypeRow;

// One type to look for: a row of the built-in table and the largest file it takes.
struct ScanType {
    const TypeRow* row;
    uint64_t max_len;
};
// The types of the kinds in mask (1 photos, 2 media, 4 documents), kind by kind, each
// with its own limit; mask 0: every type of the full scan with its full-scan limit.
// Empty when mask names no kind.
std::vector<ScanType> scan_types_of_kinds(int mask);
// The kinds (1, 2, 4, as above) a file belongs to: by its first len bytes where they
// start as a type of the table does, else by the extension of its name; 0 when
// neither says.
int kinds_of_file(const uint8_t* head, size_t len, const char* name);

// A pread-like reader: fills buf with up to len bytes at offset; returns the count,
// 0 at the end of the input, -1 with errno on failure. Called from several reading
// threads at once, for disjoint ranges.
using EngineReadFunction = long (*)(int fd, void* buf, size_t len, uint64_t offset, void* ctx);

// An input already open, as the helper hands it over.
struct EngineInput {
    int fd;            // read-only; read with positioned reads only, and left open
    const char* name;  // what the engine's messages call it
    // Another backend for the bytes (a partition within an image, an image format
    // read through the file-system library's image layer): read with read_ctx, size
    // bytes long. Null: fd itself, as long as it is.
    EngineReadFunction read = nullptr;
    void* read_ctx = nullptr;
    uint64_t size = 0;
};

// One scan of input for the type_count types (none: every type of the full scan),
// quick (headers only at block boundaries) or not. Type folders and found files are
// hung under partition and reported through callback. Returns a SearchResult.
int search_input(const EngineInput& input, const ScanType* types, size_t type_count, bool quick,
                 sPodDir* partition, ProgressCallback callback, void* user_data);

// Results of search besides 0 (a scan that ran). The engine prints a one-line reason
// on standard error for the errors; it prints neither the usage nor the version.
enum SearchResult : int {
    kSearchDone = 0,
    kSearchBadOption = 1,    // unknown option, missing or bad value, stray argument
    kSearchUnknownType = 2,  // unknown or empty type name in -t, or too many types
    kSearchHelp = 3,         // -h given: nothing scanned
    kSearchVersion = 4,      // -V given: nothing scanned
    kSearchNoInput = 5,      // no -i, or the input cannot be resolved or opened
    kSearchNoPartition = 6,  // null partition node
};

inline constexpr const char* kEngineVersion = "1.0.0";
// One line per option, for the carver's -h.
const char* engine_usage_text();
// The short notice printed after the version by -V.
const char* engine_notice_text();


// What one scan cost.
struct EngineStats {
    uint64_t input_bytes;      // length of the scanned input
    uint64_t bytes_read;       // bytes delivered by reads of the input
    uint64_t read_errors;      // sectors that stayed unreadable after a retry (zero-filled)
    uint64_t rereads;          // candidates that needed more data than their chunk held
    uint64_t window_rereads;   // ... of which were served from the read-ahead window
};

// How a scan reads its input. All fields zero gives the defaults.
struct EngineTuning {
    int plain_reads;            // 1: every chunk and re-read straight from the input
    int no_read_thread;         // 1: the window is filled on the scanning thread
    EngineReadFunction read;    // null: pread
    void* read_ctx;
    int no_map;                 // 1: a regular file goes through the window, not a mapping
    int threads;                // threads that search segments; 0: half the processors, at most 8
    uint64_t segment_bytes;     // bytes per segment; 0: the chunk shared evenly among the threads
    int direct_search;          // 1: every byte searched for each type's header in turn, not all at once
};

// search with explicit read tuning and cost figures (either may be null).
int search_tuned(int argc, char** argv, sPodDir* partition, ProgressCallback callback,
                 void* user_data, const EngineTuning* tuning, EngineStats* stats);
