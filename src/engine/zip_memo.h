// What the ZIP extractor (extract_zip.cpp) keeps through one scan of an input: the end
// records it has searched for, filed under the archive start each points back to.
#pragma once

#include <cstdint>
#include <map>

#include "engine/scan_memo.h"

// An end record seen during the scan.
struct ZipEnd {
    uint64_t at;          // the end record ("PK\5\6")
    uint64_t cd_offset;   // central directory, from the archive start
    uint64_t cd_size;
    uint64_t prefix = 0;  // a program's bytes before the archive (self-extracting)
    // Entries follow right after the record: the archive was updated in place, and a
    // later record for the same start (naming them all) takes this one's place.
    bool added_to = false;
};

struct ZipMemo : FormatMemo {
    static constexpr FormatSlot kSlot = FormatSlot::zip;

    // End records by the archive start they imply, searched for at every start in
    // [from, to).
    std::map<uint64_t, ZipEnd> ends;
    uint64_t from = NextMatch::kNone;
    uint64_t to = 0;
    bool to_is_end = false;  // the search reached the end of the input
};
