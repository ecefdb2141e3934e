// Media extractors: RIFF (AVI, WAVE), Windows Media (ASF), MPEG program streams.
// Offsets count from the candidate.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::need_more;
using extract::skip;

const uint8_t* extract_riff(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                            SearchSpec* spec, uint64_t chunk_offset, const char* kind) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const int64_t max_len = static_cast<int64_t>(spec->max_len);
    auto field = v.u32le(4);
    if (!field) return need_more(spec, available, skip(c, spec));
    const char* suffix = nullptr;
    auto avi = v.equals(8, "AVI");
    if (!avi) return need_more(spec, available, skip(c, spec));
    if (*avi) {
        auto list = v.equals(12, "LIST");
        if (!list) return need_more(spec, available, skip(c, spec));
        if (*list) suffix = "avi";
    } else {
        auto wave = v.equals(8, "WAVE");
        if (!wave) return need_more(spec, available, skip(c, spec));
        if (*wave) suffix = "wav";
    }
    if (!suffix) return skip(c, spec);

    const int64_t size = static_cast<int32_t>(*field);
    if (size <= 0 || size > max_len) return skip(c, spec);
    // The whole file is the field plus the 8-byte chunk header; past the data a re-read decides.
    if (size + 8 > v.hi() && available < spec->max_len) return nullptr;
    if (size > v.hi()) return skip(c, spec);

    extract::set_extension(spec, suffix);
    if (strcmp(kind, "all") == 0 || strstr(suffix, kind))
        extract::report(state, spec, static_cast<uint64_t>(size + 8), c, chunk_offset + position);
    return v.at(size + 8);
}

const uint8_t* extract_wmv(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    if (available < 70) return nullptr;
    const uint64_t header_size = *v.u64le(16);
    const int32_t objects = static_cast<int32_t>(*v.u32le(24));
    if (objects <= 0 || header_size == 0 || *v.u8(28) != 1) {
        printf("WMV err num_header_objs=%d headerSize=%" PRIu64 "\n", objects, header_size);
        return c + 30;
    }
    int64_t span = v.hi() - 30;
    if (span > static_cast<int64_t>(spec->max_len)) span = static_cast<int64_t>(spec->max_len);
    auto footer = extract::find_footer(v, spec, 30, span);
    if (!footer.found()) return nullptr;
    auto field = v.u32le(footer.at + 40);
    if (!field) return nullptr;
    const int64_t size = *field;
    if (size == 0 || size > static_cast<int64_t>(spec->max_len) || size > v.hi()) return nullptr;
    extract::report(state, spec, static_cast<uint64_t>(size), c, chunk_offset + position);
    return v.at(size);
}

const uint8_t* extract_mpg(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const int64_t avail = v.hi();
    const int64_t max_len = static_cast<int64_t>(spec->max_len);
    const int64_t h = spec->header_len;
    constexpr int64_t kLongStream = 1048575;

    auto system = v.u8(15);
    if (!system) return need_more(spec, available, skip(c, spec));
    if (*system != 0xBB) return skip(c, spec);

    const Marker* marker = spec->marker_count > 0 ? &spec->markers[0] : nullptr;
    static const uint8_t start_code[3] = {0, 0, 1};
    const int64_t window = avail < 2048 ? avail : 2048;
    int64_t total = 0;
    int64_t p = 0;
    int64_t end = -1;
    while (end < 0) {
        auto hit = marker ? extract::find(v, p, window, marker->value, marker->len, marker->table, 1)
                          : extract::find(v, p, window, start_code, 3, nullptr, 1);
        if (!hit.found()) {
            if (hit.clipped && available < spec->max_len) return nullptr;
            if (p > kLongStream) {
                end = p;
                break;
            }
            return skip(c, spec);
        }
        int64_t q = hit.at;
        for (;;) {
            auto code = v.u8(q + 3);
            if (!code) {
                if (available < spec->max_len) return nullptr;
                code = 0xFF;  // no data to tell: as an unknown code
            }
            if (*code >= 0xBB && *code <= 0xEF) {
                auto length = v.u16be(q + 4);
                if (!length) {
                    if (available < spec->max_len) return nullptr;
                    length = 0xFFFF;  // cannot fit the data either
                }
                const int64_t L = *length;
                total += q + L;
                if (L == 0) return v.at(p + h);
                if (L <= avail - q) {
                    q = q + L + 6;
                    continue;
                }
                if (L > 51200) return v.at(p + h);
                if (total < max_len) return nullptr;
                // Falls through to the rule for other codes.
            } else if (*code == 0xB9) {
                end = q;
                break;
            } else if (*code == 0xBA || *code == 0x00) {
                p = q + 3;
                break;
            }
            if (p <= kLongStream) return v.at(q + 4 + h);
            end = q + 4;
            break;
        }
    }

    const int64_t length = end + 4;
    if (length <= 1023) return skip(c, spec);
    if (length > avail && length <= max_len) return nullptr;
    const int64_t len = length < avail ? length : avail;
    extract::report(state, spec, static_cast<uint64_t>(len), c, chunk_offset + position);
    return v.at(len);
}
