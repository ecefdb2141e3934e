// What the JPEG extractor (extract_picture.cpp) keeps through one scan of an input.
#pragma once

#include <cstdint>

#include "engine/scan_memo.h"

struct JpegMemo : FormatMemo {
    static constexpr FormatSlot kSlot = FormatSlot::jpeg;

    // A footer search that ran out of bytes, so the longer look at the same candidate
    // goes on where it stopped: the candidate's absolute offset + 1 (0: none), the
    // search's start and the first offset a footer may still begin at (both from the
    // candidate).
    struct FooterResume {
        uint64_t key = 0;
        int64_t from = 0;
        int64_t at = 0;
    };
    FooterResume resume[kMaxSearchTypes];  // per type entry
    // The next picture start (FF D8), for pictures whose end lies past their look.
    NextMatch start;
};

// The footer search resume of spec's entry, or null (no memo, or spec outside the table).
inline JpegMemo::FooterResume* jpeg_footer_resume(JpegMemo* memo, const EngineState* state, const SearchSpec* spec) {
    const int index = type_entry_index(state, spec);
    return memo && index >= 0 ? &memo->resume[index] : nullptr;
}
