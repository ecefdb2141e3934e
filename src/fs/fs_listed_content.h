// Whether a deleted file's data, where the file system's listing says it lies, still
// holds that file. A type the carving engine reads is checked by its own extractor over
// the data whole (a JPEG's markers to its EOI, a ZIP's central directory and the
// offsets it names, a movie's boxes and chunk offsets); a file too large to read whole,
// by its format's start and end; text throughout for a text format (no binary bytes at
// its start and end, markup beginning with a tag). A FAT volume forgets a deleted
// file's chain, and the listing's guess runs over whatever lies there now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/pod.h"

enum class ContentCheck {
    kHolds,      // the data is the format's, whole
    kBroken,     // it starts as its format does, and then breaks the format's rules
    kForeign,    // it does not even start as its format does: its start is another file's
    kUnchecked,  // a type without rules to check (or the data could not be read)
};

// read(offset, buffer, length) gives the partition's bytes. name's extension picks
// the type; runs (in file order, kPodRunZeros for holes) and size place the data.
ContentCheck CheckListedContent(const std::string& name, const std::vector<sPodRun>& runs, uint64_t size,
                                long (*read)(const void* source, void* buffer, size_t length, uint64_t offset),
                                const void* source);
