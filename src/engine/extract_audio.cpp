// Sound files: MP3 (an ID3v2 tag, a run of MPEG audio frames, the tags after them) and
// Ogg (a run of pages up to the end-of-stream page of every stream begun). Lengths come
// from the frame and page headers; the bytes between them are never read.
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::FarBytes;
using extract::need_more;
using extract::skip;

namespace {

constexpr int64_t kMaxSound = int64_t{1} << 30;
constexpr int kMaxFrames = 1 << 24;  // a day of sound at the shortest frames

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// --- MP3 ----------------------------------------------------------------------------

// The length of the MPEG audio frame whose header is h, or 0 when h is none. The
// fields that stay the same through a stream (version, layer, sample rate) go to *shape.
int64_t frame_length(const uint8_t* h, uint32_t* shape) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrate_index = h[2] >> 4;
    const int rate_index = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
    static const int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II and III
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const bool v1 = version == 3;
    const int row = v1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int64_t bitrate = int64_t{kBitrates[row][bitrate_index]} * 1000;
    const int64_t rate = kRates[rate_index] >> (v1 ? 0 : version == 2 ? 1 : 2);
    *shape = (static_cast<uint32_t>(h[1]) << 8 | (h[2] & 0x0C)) & 0xFE0C;
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    if (layer == 1 && !v1) return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

// The tags a player may find after the frames: an APE tag (with its own header or
// not), then an ID3v1 tag. Returns the offset after them.
int64_t tags_after_frames(FarBytes& far, int64_t at) {
    uint8_t h[16];
    if (far.get(at, h, 16) == FarBytes::kRead && memcmp(h, "APETAGEX", 8) == 0) {
        uint8_t f[16];
        if (far.get(at + 8, f, 16) == FarBytes::kRead) {
            const int64_t size = le32(f + 4);  // items and footer
            const bool has_header = (f[12 + 3] & 0x80) != 0;
            if (has_header && size >= 32 && size < kMaxSound) at += 32 + size;
        }
    }
    if (far.get(at, h, 3) == FarBytes::kRead && memcmp(h, "TAG", 3) == 0 && far.get(at + 125, h, 3) == FarBytes::kRead)
        at += 128;
    return at;
}

}  // namespace

const uint8_t* extract_mp3(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* /*kind*/) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const uint64_t absolute = chunk_offset + position;
    FarBytes far(state, v, spec, absolute);
    uint8_t h[10];
    FarBytes::Result got = far.get(0, h, 10);
    if (got == FarBytes::kUnknown) return need_more(spec, available, skip(c, spec));
    if (got == FarBytes::kPastEnd) return skip(c, spec);
    // "ID3", version 2 to 4, flags, then a size of four 7-bit bytes.
    if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) return skip(c, spec);
    int64_t at = 10 + ((int64_t{h[6]} << 21) | (int64_t{h[7]} << 14) | (int64_t{h[8]} << 7) | h[9]);
    if (h[3] == 4 && (h[5] & 0x10)) at += 10;  // a footer copy of the header

    // Some writers pad the tag beyond its size with zeros.
    uint32_t shape = 0;
    int frames = 0;
    for (int pad = 0; pad < 4096; ++pad) {
        uint8_t f[4];
        got = far.get(at, f, 4);
        if (got == FarBytes::kUnknown) return need_more(spec, available, skip(c, spec));
        if (got != FarBytes::kRead || f[0] != 0) break;
        ++at;
    }
    bool cut = false;
    while (frames < kMaxFrames) {
        uint8_t f[4];
        got = far.get(at, f, 4);
        if (got == FarBytes::kUnknown) return need_more(spec, available, skip(c, spec));
        if (got == FarBytes::kPastEnd) break;
        uint32_t this_shape = 0;
        const int64_t len = frame_length(f, &this_shape);
        if (len == 0 || (frames > 0 && this_shape != shape)) break;
        shape = this_shape;
        if (at + len > kMaxSound) return skip(c, spec);
        if (far.to_end() >= 0 && at + len > far.to_end()) {
            cut = true;
            break;
        }
        at += len;
        ++frames;
    }
    if (frames < 2) return skip(c, spec);
    int64_t end = cut ? far.to_end() : tags_after_frames(far, at);
    if (far.to_end() >= 0 && end > far.to_end()) end = far.to_end();
    extract::report(state, spec, static_cast<uint64_t>(end), c, absolute);
    return v.at(end);
}

namespace {

// --- Ogg ----------------------------------------------------------------------------

enum class Page { ok, bad, past_end, unknown };

// The page at off: its length, header type and stream serial number.
Page page_at(FarBytes& far, int64_t off, int64_t* len, uint8_t* type, uint32_t* serial) {
    uint8_t h[16];
    FarBytes::Result got = far.get(off, h, 16);
    if (got == FarBytes::kUnknown) return Page::unknown;
    if (got == FarBytes::kPastEnd) return Page::past_end;
    if (memcmp(h, "OggS", 4) != 0 || h[4] != 0 || (h[5] & 0xF8)) return Page::bad;
    *type = h[5];
    uint8_t tail[13];  // serial number (at 14), sequence number, checksum, segment count (at 26)
    got = far.get(off + 14, tail, 13);
    if (got != FarBytes::kRead) return got == FarBytes::kUnknown ? Page::unknown : Page::past_end;
    *serial = le32(tail);
    const uint8_t count[1] = {tail[12]};
    int64_t body = 0;
    for (int i = 0; i < count[0]; i += 16) {
        uint8_t lacing[16];
        const int n = count[0] - i < 16 ? count[0] - i : 16;
        got = far.get(off + 27 + i, lacing, n);
        if (got != FarBytes::kRead) return got == FarBytes::kUnknown ? Page::unknown : Page::past_end;
        for (int k = 0; k < n; ++k) body += lacing[k];
    }
    *len = 27 + count[0] + body;
    return Page::ok;
}

// The suffix the first packet of the first stream names.
const char* ogg_suffix(const CheckedBytes& v, int64_t first_packet) {
    auto is = [&](const char* magic, int64_t n) {
        auto e = v.equals(first_packet, magic, n);
        return e && *e;
    };
    if (is("OpusHead", 8)) return "opus";
    if (is("\x01vorbis", 7)) return "ogg";
    if (is("\x7F" "FLAC", 5)) return "oga";
    if (is("\x80theora", 7)) return "ogv";
    if (is("Speex   ", 8)) return "spx";
    return nullptr;
}

}  // namespace

// kind: "opus" for the opus row, "ogg" for every other stream kind.
const uint8_t* extract_ogg(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char* kind) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const uint64_t absolute = chunk_offset + position;
    FarBytes far(state, v, spec, absolute);

    int64_t len = 0;
    uint8_t type = 0;
    uint32_t serial = 0;
    Page p = page_at(far, 0, &len, &type, &serial);
    if (p == Page::unknown) return need_more(spec, available, skip(c, spec));
    if (p != Page::ok || !(type & 2)) return skip(c, spec);  // a stream starts with a first page
    auto segments = v.u8(26);
    if (!segments || !v.has(27 + *segments, 8)) return need_more(spec, available, skip(c, spec));
    const char* suffix = ogg_suffix(v, 27 + *segments);
    if (!suffix) return skip(c, spec);
    if ((strcmp(kind, "opus") == 0) != (strcmp(suffix, "opus") == 0)) return skip(c, spec);

    // Streams begun and not yet ended; a file of more streams than this is not ours.
    uint32_t open[16];
    int open_count = 0;
    int64_t at = 0;
    bool ended = false;
    bool cut = false;
    bool first_pages = true;  // only first pages so far
    for (int n = 0; n < kMaxFrames && !ended; ++n) {
        p = page_at(far, at, &len, &type, &serial);
        if (p == Page::unknown) return need_more(spec, available, skip(c, spec));
        if (p != Page::ok) break;
        int k = 0;
        while (k < open_count && open[k] != serial) ++k;
        if (type & 2) {
            // Streams begin together at the start; a first page later starts the next file.
            if (k < open_count || !first_pages) break;
            if (open_count == 16) return skip(c, spec);
            open[open_count++] = serial;
        } else {
            first_pages = false;
            if (k == open_count) break;  // a page of a stream this file never began
        }
        if (at + len > kMaxSound) return skip(c, spec);
        at += len;
        if (far.to_end() >= 0 && at > far.to_end()) {
            cut = true;
            break;
        }
        if (type & 4) {
            open[k] = open[--open_count];
            ended = open_count == 0;
        }
    }
    if (!ended && !cut) return skip(c, spec);
    // A file cut by the end of the input is kept, cut there.
    const int64_t end = cut ? far.to_end() : at;
    extract::set_extension(spec, suffix);
    extract::report(state, spec, static_cast<uint64_t>(end), c, absolute);
    return v.at(end);
}
