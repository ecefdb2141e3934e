// The engine's own functions behind search: option parsing, the type table, the
// search loop and input handling. Used by the engine, pictavo-carve and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"

// --- state and options -----------------------------------------------------------

// Defaults of a fresh state, with the invocation recorded from argv.
void initialize_state(EngineState* state, int argc, char** argv);
// Frees the state's strings and the type table's copies (not the type folders).
void free_state(EngineState* state);
// Applies the options to state; returns kSearchDone or another SearchResult. Does not
// add the default types when -t is missing.
int process_command_line(EngineState* state, int argc, char** argv);

void set_mode(EngineState* state, int mode);
int get_mode(const EngineState* state, int mode);
void set_chunk(EngineState* state, int chunk);
void set_skip(EngineState* state, int skip);
void set_block(EngineState* state, int block);
void set_input_file(EngineState* state, const char* path);
void set_output_directory(EngineState* state, const char* path);
void set_config_file(EngineState* state, const char* path);

// --- type table ------------------------------------------------------------------

struct TypeRow {
    const char* name;
    int id;
    const char* extension;
    // The kinds of the scan mask (kScanPhotos, ... in wire/scan_mask.h) whose scans
    // look for it, 0 for none; and whether the full scan ("all") does.
    uint32_t kinds;
    bool full_scan;
    // The names its finds are filed under, blank-separated, where its extractor names
    // them by what they hold (null: the extension alone). pictavo-cli's kinds are made
    // of them; its tests check them against what scans of the carving fixtures report.
    const char* files_as;
    const uint8_t* header;
    int header_len;
    const uint8_t* footer;
    int footer_len;
    uint64_t max_len;       // by name
    uint64_t max_len_all;   // through "all"
    const uint8_t* markers[kMaxMarkers];
    int marker_lens[kMaxMarkers];
    int case_sensitive;
    Extractor extractor;    // null: never produces a file
    const char* kind;
    // The search hands this type's extractor blocks, in the every-byte search too (texts,
    // which have no signature: there the extractor looks for the runs of text that begin
    // anywhere in the block).
    bool block_starts_only = false;
    // The blocks the quick search's walk may hand to the extractor (null: any whose
    // first bytes fit the header): turns most blocks down without a call, on the
    // walk's threads. It only turns down blocks the extractor would pass by.
    BlockFilter block_filter = nullptr;
    // The every-byte search's pattern for the header when the header alone is too
    // common a byte string (a matcher expression of fixed length, matching only
    // where the header does), and that length; null: the header as it stands.
    const char* matcher_pattern = nullptr;
    int matcher_pattern_len = 0;
    // The every-byte search's block filter for a type handed over by blocks (null: the
    // block filter).
    BlockFilter every_byte_block_filter = nullptr;
};

// The built-in rows, in table order; count in *count.
const TypeRow* builtin_types(int* count);
const TypeRow* find_builtin_type(const char* name);
// The names "all" adds, in order, each once.
std::vector<const char*> full_scan_type_names();
// The types of the kinds in mask (1 photos, 2 media, 4 documents), separated by ",".
std::string type_names_of_kinds(int mask);
// The names the finds of a scan of the kinds in mask are filed under, blank-separated,
// each once, kind by kind in table order; mask 0: those of the full scan.
std::string found_names_of_kinds(int mask);
// Adds the entries of one chosen row with its limit; 1 when added, 0 when the table is full.
int add_scan_type(EngineState* state, const ScanType& type);
// Which types exist and in which kind, for the carver's -h.
std::string type_list_text();

// Adds the entries of the named type ("all" adds every type of the full scan). A non-zero maximum replaces
// the row's. Returns 1 when added, 0 for an unknown name or a full table.
int set_search_def(EngineState* state, const char* name, uint32_t max_hi, uint32_t max_lo);
int init_all(EngineState* state);
// Returns the new entry's index, or -1 when the table is full.
int init_builtin(EngineState* state, int id, const char* extension, const uint8_t* header,
                 const uint8_t* footer, int header_len, int footer_len, uint64_t max_len,
                 int case_sensitive);
// Appends a marker to entry index (null pattern: clears the entry's markers).
// Returns 0 when the entry already holds kMaxMarkers.
int add_marker(EngineState* state, int index, const uint8_t* pattern, int len);

// Runs the spec's extractor; null for types without one. An answer at or before the
// candidate becomes the first place after its header, so no extractor repeats that rule.
const uint8_t* extract_file(EngineState* state, uint64_t position_in_chunk,
                            const uint8_t* candidate, uint64_t available, SearchSpec* spec,
                            uint64_t chunk_offset);

// --- input and search ------------------------------------------------------------

// Bytes kept readable before a chunk or a re-read's candidate (for extractors that
// look back, such as the atom size before a movie's type, or whether the bytes before
// a block go on as text).
inline constexpr uint64_t kLookBehind = 64;

// Length of an open input: a block device's size, else a regular file's end (after
// the failed device request's "ioctl" error on standard error when report is set).
uint64_t find_file_size(int fd, int* sector_size, bool report = false);
// Scans state->input_file; returns kSearchDone or kSearchNoInput.
int process_file(EngineState* state);
void setup_stream(EngineState* state, InputInfo* input);
int search_stream(EngineState* state, InputInfo* input);
int search_chunk(EngineState* state, const uint8_t* buffer, InputInfo* input, uint64_t bytes,
                 uint64_t chunk_offset);
// A new buffer of size bytes at offset (retried, zero-filled where unreadable), or null
// when fewer bytes exist or memory runs out. Free with free().
uint8_t* read_from_disk(EngineState* state, uint64_t offset, InputInfo* input, uint64_t size);
// Reads len bytes at offset into buf with the read policy (one retry per failing
// sector, zeros for sectors that stay unreadable); returns the bytes that exist.
uint64_t read_input(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                    uint64_t offset);
// The same, with the costs counted in stats (a window's reader threads keep their own).
uint64_t read_input_into(EngineState* state, InputInfo* input, uint8_t* buf, uint64_t len,
                         uint64_t offset, EngineStats* stats);
// The first place p in [from, to - 2] of the input where pair lies, answered from the
// places the scan's window noted ahead: true with *at = p (UINT64_MAX for none); false
// when nothing usable was noted (then search the bytes directly).
bool find_noted_pair(EngineState* state, const uint8_t* pair, uint64_t from, uint64_t to, uint64_t* at);
