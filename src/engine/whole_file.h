// Whether some bytes are one whole file of the type their name says, as the carving
// extractors read that type: a JPEG's markers to its EOI, a ZIP's central directory
// and the offsets it names, a movie's boxes and the chunk offsets in its index. The
// file-system pass asks this of a deleted file's data where the listing says it lies,
// so no second parser of any format is written.
#pragma once

#include <cstddef>
#include <cstdint>

enum class WholeFile {
    kWhole,     // the type's extractor finds one file at the start, and it ends with the data
    kBroken,    // it starts as that type does, and its structure breaks or runs short
    kNotStart,  // it does not even start as that type does
    kNoRule,    // no type with an extractor goes by this extension
};

// bytes: size bytes, the file's whole content. extension: its name's (without the dot,
// any case). Zeros after the file's own end count as the padding some writers add.
WholeFile check_whole_file(const uint8_t* bytes, size_t size, const char* extension);

// Whether check_whole_file has a rule for files of this extension.
bool has_whole_file_rule(const char* extension);
