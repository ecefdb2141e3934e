// Picture extractors: JPEG, PNG, GIF, BMP. Offsets count from the candidate.
#include <algorithm>
#include <cstdio>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/input_window.h"

using extract::need_more;
using extract::skip;

namespace {

// The footer search of find_footer, answered from the places the mapped input's
// thread noted ahead of the scan where it can.
extract::Found find_jpeg_footer(EngineState* state, const CheckedBytes& v, const SearchSpec* spec,
                                int64_t from, int64_t len, uint64_t absolute) {
    auto* window = static_cast<InputWindow*>(state->window);
    if (window && spec->footer_len == 2 && from >= v.lo() && len >= 2) {
        const int64_t n = std::min(len, v.left(from));
        const uint64_t abs_from = absolute + static_cast<uint64_t>(from);
        uint64_t at = 0;
        if (n >= 2 && window->find_pair(spec->footer, abs_from, abs_from + static_cast<uint64_t>(n), &at)) {
            if (at == UINT64_MAX) return {-1, n < len};
            return {static_cast<int64_t>(at - absolute), false};
        }
    }
    return extract::find_footer(v, spec, from, len);
}

}  // namespace

const uint8_t* extract_jpeg(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                            SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const int64_t avail = v.hi();
    if (available < 128) return nullptr;
    const uint8_t app = *v.u8(3);
    if (app != 0xE0 && app != 0xE1) return skip(c, spec);

    // Segment walk up to the first byte that does not start a marker.
    bool quantisation = false;
    bool huffman = false;
    int64_t q = 0;
    int64_t next = 0;
    for (;;) {
        auto len = v.u16be(q + 4);
        if (!len) return need_more(spec, available, skip(c, spec));
        next = q + *len + 2;
        if (next > avail) return nullptr;
        auto marker = v.u8(q + *len + 4);
        if (!marker) return need_more(spec, available, skip(c, spec));
        if (*marker != 0xFF) break;
        auto fill = v.u8(q + *len + 5);
        if (!fill) return need_more(spec, available, skip(c, spec));
        const int64_t m = (*fill == 0xFF) ? q + *len + 3 : next;
        auto code3 = v.u8(m + 3);
        auto code4 = v.u8(m + 4);
        if (!code3 || !code4) return need_more(spec, available, skip(c, spec));
        if (*code3 == 0xDB || *code4 == 0xDB)
            quantisation = true;
        else if (*code3 == 0xC4)
            huffman = true;
        q = m;
    }
    if (!quantisation || !huffman) return skip(c, spec);

    int64_t span = avail - next;
    if (span > static_cast<int64_t>(spec->max_len)) span = static_cast<int64_t>(spec->max_len);
    // A candidate that crosses its chunk is searched again on the longer look; the
    // bytes already searched hold no footer, so that search starts where this one ended.
    const uint64_t key = chunk_offset + position + 1;
    int64_t from = next;
    if (spec->footer_resume_key == key && spec->footer_resume_from == next &&
        spec->footer_resume_at > next && spec->footer_resume_at <= next + span)
        from = spec->footer_resume_at;
    auto footer = find_jpeg_footer(state, v, spec, from, span - (from - next), chunk_offset + position);
    if (!footer.found()) {
        const int64_t searched = std::min(span - (from - next), v.left(from));
        spec->footer_resume_key = key;
        spec->footer_resume_from = next;
        spec->footer_resume_at = from + std::max<int64_t>(0, searched - (spec->footer_len - 1));
        return nullptr;
    }
    const int64_t len = footer.at + 2;
    extract::report(state, spec, static_cast<uint64_t>(len), c, chunk_offset + position);
    return v.at(len);
}

const uint8_t* extract_png(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const int64_t avail = v.hi();
    const int64_t max_len = static_cast<int64_t>(spec->max_len);
    if (available < 100) return nullptr;
    const uint32_t width = *v.u32be(16);
    const uint32_t height = *v.u32be(20);
    if (width < 1 || width > 3000 || height < 1 || height > 3000) return c + 8;

    int64_t q = 8;
    int64_t n = 0;
    for (;;) {
        auto raw = v.u32be(q);
        if (!raw) return need_more(spec, available, v.at(q));
        const int64_t len = static_cast<int32_t>(*raw);
        if (len <= 0) return v.at(q);
        if (len > avail - q) {
            // The chunk runs past the data; a re-read can bring it when it fits the limit.
            return q + len + 12 <= max_len ? nullptr : v.at(q);
        }
        n = q + len + 12;
        auto type = v.u8(n + 4);
        if (!type) return need_more(spec, available, v.at(q));
        if (!extract::is_printable(*type)) return v.at(q);
        auto end = v.equals(n + 4, "IEND");
        if (!end) return need_more(spec, available, v.at(q));
        if (*end) break;
        q = n;
    }
    auto end_len = v.u32be(n);  // readable: the type after it was
    int64_t size = n + 12 + static_cast<int64_t>(*end_len);
    if (size > avail) {
        if (size <= max_len) return nullptr;
        size = avail;
    }
    extract::report(state, spec, static_cast<uint64_t>(size), c, chunk_offset + position);
    return v.at(size);
}

const uint8_t* extract_gif(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const int64_t avail = v.hi();
    auto v9 = v.equals(4, "9a");
    auto v7 = v.equals(4, "7a");
    if (!v9 || !v7) return need_more(spec, available, c + 4);
    if (!*v9 && !*v7) return c + 4;

    auto width = v.u16le(6);
    auto height = v.u16le(8);
    if (width && height) {
        char text[32];
        snprintf(text, sizeof text, "%u x %u", *width, *height);
        append_comment(spec, text);
    }

    int64_t span = avail >= 6 ? avail - 6 : 0;
    if (span > static_cast<int64_t>(spec->max_len)) span = static_cast<int64_t>(spec->max_len);
    auto footer = extract::find_footer(v, spec, 6, span);
    if (!footer.found()) return nullptr;
    const int64_t len = footer.at + 2;
    extract::report(state, spec, static_cast<uint64_t>(len), c, chunk_offset + position);
    return v.at(len);
}

const uint8_t* extract_bmp(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    if (available <= 99) return skip(c, spec);
    const int64_t size = static_cast<int32_t>(*v.u32le(2));
    if (size <= 100 || size > static_cast<int64_t>(spec->max_len)) return skip(c, spec);
    const uint32_t header_size = *v.u32le(14);
    if (header_size - 1u >= 1000u) return skip(c, spec);
    const int32_t height = static_cast<int32_t>(*v.u32le(22));
    const int32_t width = static_cast<int32_t>(*v.u32le(18));
    if (height < 1 || height > 2000 || width <= 0) return skip(c, spec);
    if (size > v.hi()) return nullptr;
    extract::report(state, spec, static_cast<uint64_t>(size), c, chunk_offset + position);
    return v.at(size);
}
