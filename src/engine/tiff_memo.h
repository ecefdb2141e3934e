// What the TIFF extractor (extract_tiff.cpp) keeps through one scan of an input.
#pragma once

#include <cstdint>

#include "engine/scan_memo.h"

struct TiffMemo : FormatMemo {
    static constexpr FormatSlot kSlot = FormatSlot::tiff;

    // Per type entry, where the structure it walked last began (its first directory,
    // absolute; 0: none): headers that all point at one far structure would otherwise
    // each walk it again.
    uint64_t last_walked[kMaxSearchTypes] = {};
};

// Where spec's entry walked last, or null (no memo, or spec outside the table).
inline uint64_t* tiff_last_walked(EngineState* state, const SearchSpec* spec) {
    TiffMemo* memo = format_memo<TiffMemo>(state);
    const int index = type_entry_index(state, spec);
    return memo && index >= 0 ? &memo->last_walked[index] : nullptr;
}
