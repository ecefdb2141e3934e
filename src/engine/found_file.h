// Recording of found files under their type folder.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/engine_state.h"

// Hangs a folder named by its extension under partition for each entry of the type
// table that has none yet; found files of that entry go there.
void hang_type_folders(EngineState* state, sPodDir* partition);

// Records a found file of length len at absolute offset under spec's folder and
// reports it through the callback. first_byte is not read. Returns 1. While the scan
// holds a queue of found files, the file waits there until flush_found_files.
int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset);

// The files one chunk's passes found, one type after another: reported together at
// the chunk's end, in offset order.
struct FoundQueue {
    struct Entry {
        sPodFile* file;
        sPodDir* folder;
    };
    std::vector<Entry> entries;
};
// Hangs the queued files under their folders and reports them, by offset (files at
// one offset in the order found). Returns how many were reported.
size_t flush_found_files(EngineState* state);

// End-of-scan summary: resets the extensions some extractors change.
void print_stats(EngineState* state);

// The found files under partition's type folders that lie wholly inside another found
// file (a picture inside an archive or a document), which pictavo-carve leaves out
// unless asked.
std::unordered_set<const sPodFile*> nested_found_files(const sPodDir* partition);
