// Whether a deleted file's data, where the file system's listing says it lies, still
// holds that file: the format's own start and end where its type has them (a JPEG's
// SOI to its EOI, a PNG's signature to its IEND chunk, a GIF's trailer, a PDF's
// %%EOF, a ZIP's end of central directory), and text throughout for a text format
// (no binary bytes at its start and end, markup beginning with a tag). A FAT volume forgets a deleted file's
// chain, and the listing's guess runs over whatever lies there now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/pod.h"

enum class ContentCheck {
    kHolds,      // start and end are the format's
    kBroken,     // the type has a start and end, and these are not them
    kUnchecked,  // a type without a start and end to check (or not read)
};

// read(offset, buffer, length) gives the partition's bytes. name's extension picks
// the type; runs (in file order, kPodRunZeros for holes) and size place the data.
ContentCheck CheckListedContent(const std::string& name, const std::vector<sPodRun>& runs, uint64_t size,
                                long (*read)(const void* source, void* buffer, size_t length, uint64_t offset),
                                const void* source);
