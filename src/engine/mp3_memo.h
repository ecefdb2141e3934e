// What the MP3 extractor (extract_audio.cpp) keeps through one scan of an input.
#pragma once

#include <cstdint>
#include <map>

#include "engine/scan_memo.h"

struct Mp3Memo : FormatMemo {
    static constexpr FormatSlot kSlot = FormatSlot::mp3;

    // The streams reported so far by any of the type's rows, [start, end) by start.
    std::map<uint64_t, uint64_t> streams;
};
