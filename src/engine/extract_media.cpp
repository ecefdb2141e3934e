// Media extractors: RIFF (AVI, WAVE, WebP), Windows Media (ASF), MPEG program streams.
// Offsets count from the candidate.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::need_more;
using extract::skip;

namespace {

constexpr int kMaxRiffChunks = 65536;
constexpr int kMaxRiffExtensions = 4096;  // AVI files past 1 GiB go on in "AVIX" lists

bool is_chunk_id(const uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (!extract::is_printable(id[i])) return false;
    return true;
}

enum class Walk { whole, cut, broken, unknown };

// Walks the chunks of the RIFF list [from, end) (offsets from the candidate): whole when
// they fill it exactly (a last chunk of odd size may lack its pad byte), cut when the
// input ends inside it.
Walk walk_riff_chunks(extract::FarBytes& far, int64_t from, int64_t end) {
    int64_t at = from;
    for (int n = 0; n < kMaxRiffChunks; ++n) {
        if (at == end || at == end + 1) return Walk::whole;
        if (at > end) return Walk::broken;
        uint8_t h[8];
        const auto got = far.get(at, h, 8);
        if (got == extract::FarBytes::kUnknown) return Walk::unknown;
        if (got == extract::FarBytes::kPastEnd) return Walk::cut;
        if (!is_chunk_id(h)) return Walk::broken;
        const uint32_t size = static_cast<uint32_t>(h[4]) | (static_cast<uint32_t>(h[5]) << 8) |
                              (static_cast<uint32_t>(h[6]) << 16) | (static_cast<uint32_t>(h[7]) << 24);
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return Walk::broken;
}

}  // namespace

// kind: "avi", "wav" or "webp" for the rows of one form, "all" for every form. The file is
// the RIFF list its size field gives (8 bytes more than the field), checked by a walk
// of its chunks, and for AVI the extension lists that follow it.
const uint8_t* extract_riff(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                            SearchSpec* spec, uint64_t chunk_offset, const char* kind) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const uint64_t absolute = chunk_offset + position;
    auto field = v.u32le(4);
    auto avi = v.equals(8, "AVI LIST");
    auto wave = v.equals(8, "WAVE");
    auto webp = v.equals(8, "WEBP");
    if (!field || !avi || !wave || !webp) return need_more(spec, available, skip(c, spec));
    const char* suffix = *avi ? "avi" : *wave ? "wav" : *webp ? "webp" : nullptr;
    if (!suffix || *field < 4) return skip(c, spec);
    if (strcmp(kind, "all") != 0 && strcmp(suffix, kind) != 0) return skip(c, spec);

    extract::FarBytes far(state, v, spec, absolute);
    int64_t end = static_cast<int64_t>(*field) + 8;
    Walk walk = walk_riff_chunks(far, 12, end);
    for (int n = 0; walk == Walk::whole && *avi && n < kMaxRiffExtensions; ++n) {
        uint8_t h[12];
        const auto got = far.get(end, h, 12);
        if (got == extract::FarBytes::kUnknown) {
            walk = Walk::unknown;
            break;
        }
        if (got != extract::FarBytes::kRead || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "AVIX", 4) != 0) break;
        const uint32_t size = static_cast<uint32_t>(h[4]) | (static_cast<uint32_t>(h[5]) << 8) |
                              (static_cast<uint32_t>(h[6]) << 16) | (static_cast<uint32_t>(h[7]) << 24);
        const int64_t next = end + 8 + static_cast<int64_t>(size);
        walk = walk_riff_chunks(far, end + 12, next);
        end = next;
    }
    if (walk == Walk::unknown) return need_more(spec, available, skip(c, spec));
    if (walk == Walk::broken) return skip(c, spec);
    // A file cut by the end of the input is kept, cut there.
    if (walk == Walk::cut || (far.to_end() >= 0 && end > far.to_end())) end = far.to_end();
    if (end <= 12) return skip(c, spec);

    extract::set_extension(spec, suffix);
    extract::report(state, spec, static_cast<uint64_t>(end), c, absolute);
    return v.at(end);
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
