// Per-scan state of the engine, the type table entries and the input record.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// The full scan and the three kinds together hold nearly 50 rows; the quick search's
// block masks serve up to 64.
inline constexpr int kMaxSearchTypes = 64;
inline constexpr int kMaxMarkers = 5;
inline constexpr int kCommentSize = 64;
inline constexpr int kSkipTableSize = 256;

// Engine modes.
enum : int {
    ENGINE_VERBOSE = 2,
    ENGINE_QUIET = 4,
    ENGINE_INDIRECT = 8,
    ENGINE_QUICK = 16,
    ENGINE_ALL_HEADERS = 32,
    ENGINE_AUDIT_ONLY = 64,
    ENGINE_MULTI_INPUT = 128,
    ENGINE_NESTED = 256,  // pictavo-carve also writes files found inside other found files
};

struct EngineState;
struct SearchSpec;
struct ScanMemo;
struct IndirectView;
struct Ext2Layout;
class InputWindow;
class SegmentWorkers;
class HeaderMatcher;
struct ChunkCandidates;
struct FoundQueue;

// An extractor decides whether a file starts at a candidate (candidate.h: the type
// entry, the bytes around it, the input beyond them) and where the search goes on.
// Returns the continuation (at or after the candidate) or null when it cannot decide
// with the bytes available.
class Candidate;
using Extractor = const uint8_t* (*)(Candidate& cand);

// Quick mode: whether a block (its bytes from d on, available of them) may start a
// file of the type at all; a block it turns down is never given to the extractor.
using BlockFilter = bool (*)(const uint8_t* d, uint64_t available, uint64_t block);

struct Marker {
    uint8_t* value;
    int len;
    int table[kSkipTableSize];
};

struct SearchSpec {
    char* extension;          // suffix of found names; some extractors change it
    int type;                 // type id
    uint64_t max_len;         // largest file accepted; also the re-read size
    uint8_t* header;
    int header_len;
    int header_table[kSkipTableSize];
    uint8_t* footer;
    int footer_len;
    int footer_table[kSkipTableSize];
    Marker markers[kMaxMarkers];
    int marker_count;
    int case_sensitive;
    int found_count;
    char comment[kCommentSize];  // scratch text some extractors append to
    sPodDir* folder;             // type folder under the scanned partition
    Extractor extractor;         // null: the type never produces a file
    const char* kind;            // kind text passed to the extractor
    bool block_starts_only;      // candidates only at block starts, in every mode
    BlockFilter block_filter;    // null: any block whose first bytes fit the header
    BlockFilter every_byte_block_filter;  // the every-byte search's (null: block_filter)
    const char* matcher_pattern;  // the every-byte matcher's expression (null: the header)
    int matcher_pattern_len;
    // The last file of this type reported, [start, end) in the input: each chunk's pass
    // starts afresh, so a file that runs over chunks meets its own inner headers again.
    uint64_t last_found_start;
    uint64_t last_found_end;
    // Where this type's pass goes on: the continuation of its last candidate, absolute.
    uint64_t resume_at;
};

struct InputInfo {
    char* name;
    uint64_t total_bytes;
    int fd;        // read-only; all reads are positioned
    int is_stdin;
    int sector_size;  // unit of read-error retries (512 unless the device says otherwise)
    uint64_t start;   // absolute offset of the first byte scanned (skip x block)
};

struct EngineState {
    int mode;
    char* config_file;
    char* input_file;
    char* output_directory;
    char* start_time;
    char invocation[1024];
    int audit_file_open;
    int num_types;
    int chunk;        // MiB
    int files_found;
    int block;        // bytes
    int skip;         // blocks
    int time_stamp;
    ProgressCallback callback;
    void* user_data;
    SearchSpec search_spec[kMaxSearchTypes];  // per scan, not process-wide

    // The earliest readable byte of the buffer the current candidate lies in
    // (a few bytes before the chunk start are kept for extractors that look back).
    const uint8_t* data_begin;
    // 1 while the bytes handed to an extractor run to the end of the input, so a
    // file that ends with the input can be told from one cut by the chunk.
    int data_ends_input;

    // Reading and its cost (see EngineTuning, EngineStats in engine.h).
    EngineTuning tuning;
    EngineStats stats;
    int stopped;        // the callback asked to stop
    const char* program_name;  // prefix of the engine's messages
    InputWindow* window;  // read-ahead window of the input being scanned, or null
    ScanMemo* memo;     // what extractors learnt about this input (scan_memo.h), or null
    // The input being scanned, or null: extractors whose structures reach past the bytes
    // at hand (a movie's boxes after gigabytes of media data) read those few bytes from it.
    InputInfo* input;
    // One past the last readable byte of the bytes an extractor is deciding on (from
    // data_begin): a find's own metadata is read from there when it lies inside.
    const uint8_t* view_end;
    // The input being scanned, for reads of a find's own metadata (its date); unlike
    // input, never hidden from what runs during the scan.
    InputInfo* source;
    // The ext2 or ext3 volume being scanned: its block size and structures (its files'
    // pointer blocks are left out of what extractors see, indirect_blocks.h); null for
    // other inputs.
    const Ext2Layout* fs_layout;
    // While an extractor looks at such a file's data without its pointer blocks: where
    // that data lies, so its find records its pieces. Null otherwise.
    const IndirectView* indirect;
    // The threads that search a chunk's segments side by side, and the every-byte
    // search's matcher (null: one thread, each type searched directly).
    SegmentWorkers* workers;
    HeaderMatcher* matcher;
    // Where the headers may start in the chunk being searched, noted before its passes.
    const ChunkCandidates* candidates;
    // Files found in the chunk being searched, reported at its end in offset order (null: at once).
    FoundQueue* found_queue;
};

// Appends text to spec->comment, never past its end.
void append_comment(SearchSpec* spec, const char* text);
