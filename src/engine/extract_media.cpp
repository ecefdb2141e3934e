// Media extractors: RIFF (AVI, WAVE, WebP), Windows Media (ASF), MPEG program streams.
// Offsets count from the candidate.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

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
        const uint32_t size = extract::le32(h + 4);
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return Walk::broken;
}

}  // namespace

// kind: "avi", "wav" or "webp" for the rows of one form, "all" for every form. The file is
// the RIFF list its size field gives (8 bytes more than the field), checked by a walk
// of its chunks, and for AVI the extension lists that follow it.
PICTAVO_EXTRACTOR(extract_riff) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    auto field = v.u32le(4);
    auto avi = v.equals(8, "AVI LIST");
    auto wave = v.equals(8, "WAVE");
    auto webp = v.equals(8, "WEBP");
    if (!field || !avi || !wave || !webp) return cand.need_more();
    const char* suffix = *avi ? "avi" : *wave ? "wav" : *webp ? "webp" : nullptr;
    if (!suffix || *field < 4) return cand.skip();
    if (strcmp(cand.kind, "all") != 0 && strcmp(suffix, cand.kind) != 0) return cand.skip();

    extract::FarBytes& far = cand.far();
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
        const uint32_t size = extract::le32(h + 4);
        const int64_t next = end + 8 + static_cast<int64_t>(size);
        walk = walk_riff_chunks(far, end + 12, next);
        end = next;
    }
    if (walk == Walk::unknown) return cand.need_more();
    if (walk == Walk::broken) return cand.skip();
    // A file cut by the end of the input is kept, cut there.
    if (walk == Walk::cut || (far.to_end() >= 0 && end > far.to_end())) end = far.to_end();
    if (end <= 12) return cand.skip();

    extract::set_extension(cand.spec, suffix);
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}

namespace {

const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// One object per stream (127 at most) and a score of other kinds: a header of more
// objects than this is not walked to its end.
constexpr uint32_t kMaxHeaderObjects = 256;
// The largest film taken: what cards' file systems hold in one file.
constexpr uint64_t kMaxAsf = uint64_t{4} << 30;

}  // namespace

// The header object (its size at 16, its count of objects at 24, then the reserved
// bytes 1 and 2) holds the file properties object, whose file size field (at 40 in it)
// is the file's length. The header's objects are walked by their sizes, so each
// candidate reads a few dozen bytes: a search for the file properties identifier through
// the megabytes after every header found it in other data, and cost a pass over the
// input per candidate.
PICTAVO_EXTRACTOR(extract_wmv) {
    // Inside the last film found: its header claimed those bytes already.
    if (const uint8_t* past = cand.past_own_find()) return past;
    const CheckedBytes& v = cand.view;
    if (cand.available < 70) return nullptr;
    const uint64_t header_size = *v.u64le(16);
    const int32_t objects = static_cast<int32_t>(*v.u32le(24));
    if (objects <= 0 || header_size == 0 || *v.u8(28) != 1) {
        printf("WMV err num_header_objs=%d headerSize=%" PRIu64 "\n", objects, header_size);
        return cand.start + 30;
    }
    if (*v.u8(29) != 2 || header_size > cand.spec->max_len) return cand.skip();

    extract::FarBytes& far = cand.far();
    const auto end = static_cast<int64_t>(header_size);
    int64_t at = 30;
    int64_t properties = -1;
    for (uint32_t n = 0; properties < 0 && n < static_cast<uint32_t>(objects) && n < kMaxHeaderObjects; ++n) {
        uint8_t h[16];
        uint8_t size_field[8];
        auto got = far.get(at, h, 16);
        if (got == extract::FarBytes::kRead) got = far.get(at + 16, size_field, 8);
        if (got == extract::FarBytes::kUnknown) return cand.need_more();
        if (got != extract::FarBytes::kRead) return cand.skip();
        const uint64_t size = extract::le64(size_field);
        if (size < 24 || size > static_cast<uint64_t>(end - at)) return cand.skip();
        if (memcmp(h, kFileProperties, 16) == 0 && size >= 48) properties = at;
        at += static_cast<int64_t>(size);
    }
    if (properties < 0) return cand.skip();
    uint8_t field[8];
    const auto got = far.get(properties + 40, field, 8);
    if (got == extract::FarBytes::kUnknown) return cand.need_more();
    if (got != extract::FarBytes::kRead) return cand.skip();
    // All 64 bits: the low half alone made a file of 4 GiB and more look small. The film
    // after the header need not be at hand: its length is the header's word, as large
    // as a card's file may be (a longer one has no end to go by).
    const uint64_t size = extract::le64(field);
    if (size < header_size || size > kMaxAsf) return cand.skip();
    int64_t len = static_cast<int64_t>(size);
    if (far.to_end() < 0 && len > v.hi()) return cand.need_more();
    if (far.to_end() >= 0 && len > far.to_end()) len = far.to_end();  // cut by the input's end: kept, cut there
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}

// The stream is a run of packs (a pack header, an optional system header and packets, each
// with its own length) up to the program end code, which ends the file 4 bytes after its
// start; a stream without one ends after its last well-formed packet.
PICTAVO_EXTRACTOR(extract_mpg) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    constexpr int64_t kMinStream = 1024;  // smaller runs are chance matches, not films
    constexpr int64_t kMaxStream = int64_t{4} << 30;

    extract::FarBytes& far = cand.far();
    int64_t q = 0;
    int64_t end = -1;
    int packets = 0;
    int64_t first_pack = -1;
    bool cut = false;
    while (end < 0) {
        if (q > kMaxStream) return cand.skip();
        uint8_t h[16];
        auto got = far.get(q, h, 6);
        if (got == extract::FarBytes::kUnknown) return cand.need_more();
        if (got == extract::FarBytes::kPastEnd) {
            // An end code that ends the input has only its 4 bytes.
            if (far.get(q, h, 4) == extract::FarBytes::kRead && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0xB9)
                end = q + 4;
            else
                end = q;
            break;
        }
        if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
            end = q;
            break;
        }
        const uint8_t code = h[3];
        int64_t len = 0;
        if (code == 0xB9) {
            end = q + 4;
            break;
        } else if (code == 0xBA) {
            if ((h[4] & 0xF0) == 0x20) {
                len = 12;  // MPEG-1
            } else if ((h[4] & 0xC0) == 0x40) {
                got = far.get(q, h, 14);
                if (got == extract::FarBytes::kUnknown) return cand.need_more();
                if (got == extract::FarBytes::kPastEnd) {
                    cut = true;
                    break;
                }
                len = 14 + (h[13] & 7);
            } else {
                end = q;
                break;
            }
        } else if (code >= 0xBB) {
            len = 6 + ((static_cast<int64_t>(h[4]) << 8) | h[5]);
            if (len == 6 && code != 0xBB) {
                end = q;  // an unbounded packet belongs to transport streams, not here
                break;
            }
            ++packets;
        } else {
            end = q;
            break;
        }
        // A stream starts with a pack whose system header follows it: a pack further
        // into a stream has none.
        if ((q == 0 && code != 0xBA) || (q == first_pack && code != 0xBB)) return cand.skip();
        if (q == 0) first_pack = len;
        q += len;
        if (far.to_end() >= 0 && q > far.to_end()) {
            cut = true;
            break;
        }
    }
    // A stream cut by the end of the input is kept, cut there.
    if (cut) end = far.to_end();
    if (packets == 0 || end < kMinStream) return cand.skip();
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}
