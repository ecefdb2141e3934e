// Recording of found files under their type folder.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "engine/engine_state.h"

// Hangs a folder named by its extension under partition for each entry of the type
// table that has none yet; found files of that entry go there.
void hang_type_folders(EngineState* state, sPodDir* partition);

// Records a found file of length len at absolute offset under spec's folder and
// reports it through the callback; possibly_damaged marks one known to be cut.
// first_byte (in the bytes the extractor decided on) is read only for the file's own
// date. Returns 1. While the scan holds a queue of found files, the file waits there
// until flush_found_files. A folder that keeps its finds compact keeps an sPodFind;
// the record made for the report is freed once it is reported.
int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset, bool possibly_damaged = false);

// The files one chunk's passes found, one type after another: reported together at
// the chunk's end, in offset order.
struct FoundQueue {
    std::vector<sPodFile*> files;  // under their folders already (or kept compact), not reported yet
    // Holds the records of compact finds until they are reported.
    sPodDir* reports = nullptr;

    FoundQueue() = default;
    FoundQueue(const FoundQueue&) = delete;
    FoundQueue& operator=(const FoundQueue&) = delete;
    ~FoundQueue() { FreePodDir(reports); }
};
// Reports the queued files, by offset (files at one offset in the order found).
// Returns how many were reported.
size_t flush_found_files(EngineState* state);

// End of a scan: each entry that found files gets its row's extension back (the
// extractors that name their finds by what they hold change it).
void print_stats(EngineState* state);

// Whether a file of this extension names its parts in its own structure, so a find
// lying inside it is one of them (an archive's entry, a stream of a compound document,
// a PDF object, a picture a TIFF or an audio tag points to). Text, a movie's media data,
// a program's sections and a picture's coded data name no such parts.
bool structure_names_parts(const char* extension);

// Whether files of this extension are texts (pages, sources, scripts, tables, ...).
bool is_text_suffix(const char* extension);

// Settles the finds under partition's type folders that lie wholly inside another: one
// inside a file whose structure names its parts is such a part, and is returned (the
// carver leaves these out unless asked); any other is a real file of its own, and the
// file around it is marked possibly_damaged (cut wrong, or stored in pieces). The same
// answer however often it is asked. Compact finds are settled alike (and marked), but
// only records are returned.
// A JPEG names what its header segments hold (an Exif thumbnail, the TIFF structure of
// its Exif data), read through read when given; a text found again inside a text,
// ending where it ends, is that text.
using InputReader = std::function<uint64_t(uint64_t offset, uint8_t* buf, uint64_t len)>;
std::unordered_set<const sPodFile*> settle_nested_finds(sPodDir* partition, const InputReader& read = {});
// Marks the records as settling would among themselves. A find can hold only finds
// that start before the scan passes its end, so records held until then are marked
// before they go out as they will be at the scan's end.
void mark_nested_records(const std::vector<sPodFile*>& records, const InputReader& read = {});
