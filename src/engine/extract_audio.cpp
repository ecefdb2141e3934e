// Sound files: MP3 (an ID3v2 tag or the first of a run of MPEG audio frames, the run,
// the tags after it), Ogg
// (a run of pages up to the end-of-stream page of every stream begun) and FLAC (metadata
// blocks, then frames). MP3 and Ogg lengths come from the frame and page headers alone.
// FLAC frames carry no length: each ends where the next frame's header begins, and the
// last one is parsed to its end.
#include <cstring>
#include <vector>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/mp3_memo.h"

using extract::FarBytes;

namespace {

constexpr int64_t kMaxSound = int64_t{1} << 30;
constexpr int kMaxFrames = 1 << 24;  // a day of sound at the shortest frames
// Frames that agree in a row before they are a stream, a tenth of a second of sound: a
// frame header is two bytes that chance and other formats give often, four in a row
// they do not. Fewer count only where the input ends after them.
constexpr int kMinFrames = 4;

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
    const int emphasis = h[3] & 3;
    if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 || emphasis == 2)
        return 0;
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
            const int64_t size = extract::le32(f + 4);  // items and footer
            const bool has_header = (f[12 + 3] & 0x80) != 0;
            if (has_header && size >= 32 && size < kMaxSound) at += 32 + size;
        }
    }
    if (far.get(at, h, 3) == FarBytes::kRead && memcmp(h, "TAG", 3) == 0 && far.get(at + 125, h, 3) == FarBytes::kRead)
        at += 128;
    return at;
}

// The stream found earlier in the scan (by any of the type's rows) that holds the
// candidate: the rows differ in how a stream starts (a tag, or one of the frame header
// forms), and a frame inside a stream another row found would otherwise start a piece of
// it, walked again to the stream's end from every such frame.
const uint8_t* inside_found_stream(const Mp3Memo* memo, const uint8_t* c, uint64_t absolute) {
    if (!memo || memo->streams.empty()) return nullptr;
    auto it = memo->streams.upper_bound(absolute);
    if (it == memo->streams.begin()) return nullptr;
    --it;
    if (absolute <= it->first || absolute >= it->second) return nullptr;
    return c + (it->second - absolute);
}

}  // namespace

PICTAVO_EXTRACTOR(extract_mp3) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    Mp3Memo* memo = format_memo<Mp3Memo>(cand.state);
    if (const uint8_t* past = inside_found_stream(memo, cand.start, cand.absolute)) return past;
    FarBytes& far = cand.far();
    uint8_t h[10];
    FarBytes::Result got = far.get(0, h, 10);
    if (got == FarBytes::kUnknown) return cand.need_more();
    if (got == FarBytes::kPastEnd) return cand.skip();
    int64_t at = 0;  // the first frame: the candidate, or the one after the tag
    if (h[0] != 0xFF) {
        // "ID3", version 2 to 4, flags, then a size of four 7-bit bytes.
        if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) & 0x80) return cand.skip();
        at = 10 + ((int64_t{h[6]} << 21) | (int64_t{h[7]} << 14) | (int64_t{h[8]} << 7) | h[9]);
        if (h[3] == 4 && (h[5] & 0x10)) at += 10;  // a footer copy of the header
    }

    // Some writers pad the tag beyond its size with zeros.
    uint32_t shape = 0;
    int frames = 0;
    for (int pad = 0; at > 0 && pad < 4096; ++pad) {
        uint8_t f[4];
        got = far.get(at, f, 4);
        if (got == FarBytes::kUnknown) return cand.need_more();
        if (got != FarBytes::kRead || f[0] != 0) break;
        ++at;
    }
    bool cut = false;  // the input ends inside the run or right after it
    while (frames < kMaxFrames) {
        uint8_t f[4];
        got = far.get(at, f, 4);
        if (got == FarBytes::kUnknown) return cand.need_more();
        if (got == FarBytes::kPastEnd) {
            cut = true;
            break;
        }
        uint32_t this_shape = 0;
        const int64_t len = frame_length(f, &this_shape);
        if (len == 0 || (frames > 0 && this_shape != shape)) break;
        shape = this_shape;
        if (at + len > kMaxSound) return cand.skip();
        if (far.to_end() >= 0 && at + len > far.to_end()) {
            cut = true;
            break;
        }
        at += len;
        ++frames;
    }
    if (frames < (cut ? 2 : kMinFrames)) return cand.skip();
    int64_t end = cut ? far.to_end() : tags_after_frames(far, at);
    if (far.to_end() >= 0 && end > far.to_end()) end = far.to_end();
    if (memo) memo->streams[cand.absolute] = cand.absolute + static_cast<uint64_t>(end);
    cand.report(static_cast<uint64_t>(end));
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
    *serial = extract::le32(tail);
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
PICTAVO_EXTRACTOR(extract_ogg) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    FarBytes& far = cand.far();

    int64_t len = 0;
    uint8_t type = 0;
    uint32_t serial = 0;
    Page p = page_at(far, 0, &len, &type, &serial);
    if (p == Page::unknown) return cand.need_more();
    if (p != Page::ok || !(type & 2)) return cand.skip();  // a stream starts with a first page
    auto segments = v.u8(26);
    if (!segments || !v.has(27 + *segments, 8)) return cand.need_more();
    const char* suffix = ogg_suffix(v, 27 + *segments);
    if (!suffix) return cand.skip();
    if ((strcmp(cand.kind, "opus") == 0) != (strcmp(suffix, "opus") == 0)) return cand.skip();

    // Streams begun and not yet ended; a file of more streams than this is not ours.
    uint32_t open[16];
    int open_count = 0;
    int64_t at = 0;
    bool ended = false;
    bool cut = false;
    bool first_pages = true;  // only first pages so far
    for (int n = 0; n < kMaxFrames && !ended; ++n) {
        p = page_at(far, at, &len, &type, &serial);
        if (p == Page::unknown) return cand.need_more();
        if (p != Page::ok) break;
        int k = 0;
        while (k < open_count && open[k] != serial) ++k;
        if (type & 2) {
            // Streams begin together at the start; a first page later starts the next file.
            if (k < open_count || !first_pages) break;
            if (open_count == 16) return cand.skip();
            open[open_count++] = serial;
        } else {
            first_pages = false;
            if (k == open_count) break;  // a page of a stream this file never began
        }
        if (at + len > kMaxSound) return cand.skip();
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
    if (!ended && !cut) return cand.skip();
    // A file cut by the end of the input is kept, cut there.
    const int64_t end = cut ? far.to_end() : at;
    extract::set_extension(cand.spec, suffix);
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}

namespace {

// --- FLAC ---------------------------------------------------------------------------


uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct StreamInfo {
    int bits_per_sample;
    int channels;
    uint64_t total_samples;  // 0: not known
};

struct FrameHeader {
    int length;           // bytes, checksum included
    uint64_t number;      // frame number, or first sample for variable block sizes
    bool variable;
    uint32_t block_size;
    int channel_assignment;
    int bits_per_sample;
};

// The frame header in the len bytes at p (len of at least 16 gives room for every form).
bool parse_frame_header(const uint8_t* p, int64_t len, const StreamInfo& info, FrameHeader* f) {
    if (len < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || (p[3] & 1)) return false;
    f->variable = p[1] & 1;
    const int size_code = p[2] >> 4;
    const int rate_code = p[2] & 15;
    const int channels = p[3] >> 4;
    const int depth_code = (p[3] >> 1) & 7;
    if (size_code == 0 || rate_code == 15 || channels > 10 || depth_code == 3) return false;
    int at = 4;
    // The frame or sample number, in the variable-length form of UTF-8.
    int extra = 0;
    uint64_t number = p[at];
    if (p[at] >= 0x80) {
        if ((p[at] & 0xE0) == 0xC0) { extra = 1; number = p[at] & 0x1F; }
        else if ((p[at] & 0xF0) == 0xE0) { extra = 2; number = p[at] & 0x0F; }
        else if ((p[at] & 0xF8) == 0xF0) { extra = 3; number = p[at] & 0x07; }
        else if ((p[at] & 0xFC) == 0xF8) { extra = 4; number = p[at] & 0x03; }
        else if ((p[at] & 0xFE) == 0xFC) { extra = 5; number = p[at] & 0x01; }
        else if (p[at] == 0xFE) { extra = 6; number = 0; }
        else return false;
    }
    if (!f->variable && extra > 5) return false;
    ++at;
    for (int i = 0; i < extra; ++i, ++at) {
        if (at >= len || (p[at] & 0xC0) != 0x80) return false;
        number = (number << 6) | (p[at] & 0x3F);
    }
    f->number = number;
    if (size_code == 1) f->block_size = 192;
    else if (size_code <= 5) f->block_size = 576u << (size_code - 2);
    else if (size_code >= 8) f->block_size = 256u << (size_code - 8);
    if (size_code == 6 || size_code == 7) {
        if (at + (size_code - 5) > len) return false;
        f->block_size = size_code == 6 ? p[at] + 1u : ((uint32_t{p[at]} << 8) | p[at + 1]) + 1u;
        at += size_code - 5;
    }
    if (rate_code >= 12) at += rate_code == 12 ? 1 : 2;
    if (at >= len || crc8(p, static_cast<size_t>(at)) != p[at]) return false;
    static const int kDepths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    f->bits_per_sample = depth_code ? kDepths[depth_code] : info.bits_per_sample;
    f->channel_assignment = channels;
    f->length = at + 1;
    return true;
}

class BitReader {
public:
    BitReader(const std::vector<uint8_t>& bytes, size_t from) : b_(bytes), bit_(from * 8) {}
    bool skip(uint64_t n) {
        bit_ += n;
        return bit_ <= b_.size() * 8;
    }
    bool read(int n, uint32_t* v) {
        if (bit_ + static_cast<uint64_t>(n) > b_.size() * 8) {
            short_ = true;
            return false;
        }
        uint32_t x = 0;
        for (int i = 0; i < n; ++i, ++bit_) x = (x << 1) | ((b_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1);
        *v = x;
        return true;
    }
    // Zeros up to and including the next one bit.
    bool unary() {
        for (;;) {
            if (bit_ >= b_.size() * 8) {
                short_ = true;
                return false;
            }
            const uint8_t rest = static_cast<uint8_t>(b_[bit_ >> 3] << (bit_ & 7));
            if (rest == 0) {
                bit_ += 8 - (bit_ & 7);
                continue;
            }
            bit_ += static_cast<uint64_t>(__builtin_clz(rest) - 24) + 1;
            return true;
        }
    }
    // Whether n more bits are there.
    bool has(uint64_t n) {
        if (bit_ + n <= b_.size() * 8) return true;
        short_ = true;
        return false;
    }
    size_t byte_end() const { return (bit_ + 7) / 8; }
    // A read or skip failed for want of bytes.
    bool exhausted() const { return bit_ > b_.size() * 8 || short_; }

private:
    const std::vector<uint8_t>& b_;
    uint64_t bit_;
    bool short_ = false;
};

bool skip_residual(BitReader& r, uint32_t block_size, uint32_t order) {
    uint32_t method = 0, partition_order = 0;
    if (!r.read(2, &method) || method > 1 || !r.read(4, &partition_order)) return false;
    const int param_bits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const uint32_t partitions = 1u << partition_order;
    if ((block_size >> partition_order) < order || (block_size & (partitions - 1))) return false;
    for (uint32_t p = 0; p < partitions; ++p) {
        const uint32_t n = (block_size >> partition_order) - (p == 0 ? order : 0);
        uint32_t param = 0;
        if (!r.read(param_bits, &param)) return false;
        if (param == escape) {
            uint32_t raw = 0;
            if (!r.read(5, &raw) || !r.skip(uint64_t{n} * raw)) return false;
            continue;
        }
        // Each sample takes at least a stop bit and its parameter's bits.
        if (!r.has(uint64_t{n} * (param + 1))) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!r.unary() || !r.skip(param)) return false;
    }
    return true;
}

constexpr size_t kShort = ~size_t{0};

// The subframes after the frame header: 1 when they parse, 0 when they do not, kShort
// when they run past the bytes.
size_t parse_subframes(BitReader& r, const FrameHeader& f) {
    auto fail = [&r] { return r.exhausted() ? kShort : size_t{0}; };
    const int channels = f.channel_assignment < 8 ? f.channel_assignment + 1 : 2;
    for (int ch = 0; ch < channels; ++ch) {
        // The side channel of the stereo forms carries one bit more.
        const bool side = (f.channel_assignment == 8 && ch == 1) || (f.channel_assignment == 9 && ch == 0) ||
                          (f.channel_assignment == 10 && ch == 1);
        int bps = f.bits_per_sample + (side ? 1 : 0);
        uint32_t pad = 0, type = 0, wasted = 0;
        if (!r.read(1, &pad) || pad || !r.read(6, &type) || !r.read(1, &wasted)) return fail();
        if (wasted) {
            uint32_t k = 1;
            for (uint32_t bit = 0; r.read(1, &bit) && !bit;) ++k;
            bps -= static_cast<int>(k);
            if (bps <= 0) return fail();
        }
        if (type == 0) {
            if (!r.skip(static_cast<uint64_t>(bps))) return fail();
        } else if (type == 1) {
            if (!r.skip(uint64_t{f.block_size} * static_cast<uint64_t>(bps))) return fail();
        } else if (type >= 8 && type <= 12) {
            const uint32_t order = type - 8;
            if (!r.skip(uint64_t{order} * static_cast<uint64_t>(bps)) || !skip_residual(r, f.block_size, order))
                return fail();
        } else if (type >= 32) {
            const uint32_t order = (type & 31) + 1;
            uint32_t precision = 0;
            if (!r.skip(uint64_t{order} * static_cast<uint64_t>(bps)) || !r.read(4, &precision) || precision == 15 ||
                !r.skip(5 + uint64_t{order} * (precision + 1)) || !skip_residual(r, f.block_size, order))
                return fail();
        } else {
            return 0;
        }
    }
    return 1;
}

// Where the frame held in bytes[0..] ends, checksum included: 0 when it does not parse,
// kShort when it runs past the bytes.
size_t frame_end(const std::vector<uint8_t>& bytes, const FrameHeader& f) {
    BitReader r(bytes, static_cast<size_t>(f.length));
    size_t parsed = parse_subframes(r, f);
    if (parsed != 1) return parsed;
    const size_t end = r.byte_end() + 2;
    if (end > bytes.size()) return kShort;
    const uint16_t stored = static_cast<uint16_t>((bytes[end - 2] << 8) | bytes[end - 1]);
    return crc16(bytes.data(), end - 2) == stored ? end : 0;
}

// The first offset in (from, to) on a block boundary of the input where a FLAC stream
// starts, or to.
int64_t next_stream_start(FarBytes& far, uint64_t absolute, int block, int64_t from, int64_t to) {
    if (block <= 0) return to;
    const uint64_t b = static_cast<uint64_t>(block);
    for (int64_t at = static_cast<int64_t>((absolute + static_cast<uint64_t>(from) + b) / b * b - absolute); at < to;
         at += block) {
        uint8_t h[8];
        const FarBytes::Result got = far.get(at, h, 8);
        if (got != FarBytes::kRead) return to;
        if (memcmp(h, "fLaC", 4) == 0 && (h[4] & 0x7F) == 0 && h[5] == 0 && h[6] == 0 && h[7] == 34) return at;
    }
    return to;
}

}  // namespace

PICTAVO_EXTRACTOR(extract_flac) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    FarBytes& far = cand.far();
    auto more = [&] { return cand.need_more(); };

    // Metadata blocks, the stream information first.
    uint8_t h[16];
    FarBytes::Result got = far.get(4, h, 16);
    if (got == FarBytes::kUnknown) return more();
    if (got != FarBytes::kRead || (h[0] & 0x7F) != 0 || h[1] || h[2] || h[3] != 34) return cand.skip();
    uint8_t si[14];
    got = far.get(8 + 10, si, 8);
    if (got == FarBytes::kUnknown) return more();
    if (got != FarBytes::kRead) return cand.skip();
    StreamInfo info{};
    info.channels = ((si[2] >> 1) & 7) + 1;
    info.bits_per_sample = (((si[2] & 1) << 4) | (si[3] >> 4)) + 1;
    info.total_samples = (uint64_t{si[3] & 15u} << 32) | (uint64_t{si[4]} << 24) | (uint64_t{si[5]} << 16) |
                         (uint64_t{si[6]} << 8) | si[7];
    const uint32_t rate = (uint32_t{si[0]} << 12) | (uint32_t{si[1]} << 4) | (si[2] >> 4);
    if (rate == 0 || info.bits_per_sample < 4) return cand.skip();
    int64_t at = 4;
    for (int n = 0;; ++n) {
        if (n > 1024 || at > kMaxSound) return cand.skip();
        got = far.get(at, h, 4);
        if (got == FarBytes::kUnknown) return more();
        if (got != FarBytes::kRead || (h[0] & 0x7F) == 127 || (n > 0 && (h[0] & 0x7F) == 0)) return cand.skip();
        at += 4 + ((int64_t{h[1]} << 16) | (int64_t{h[2]} << 8) | h[3]);
        if (h[0] & 0x80) break;
    }

    // Frames: each ends at the next header in sequence.
    uint64_t samples = 0;
    uint64_t expected = 0;
    for (int frames = 0;; ++frames) {
        if (frames >= kMaxFrames || at > kMaxSound) return cand.skip();
        uint8_t fh[16];
        int n = 16;
        got = far.get(at, fh, n);
        while (got == FarBytes::kPastEnd && n > 6) got = far.get(at, fh, --n);
        if (got == FarBytes::kUnknown) return more();
        FrameHeader f{};
        if (got != FarBytes::kRead || !parse_frame_header(fh, n, info, &f) || f.number != expected) {
            if (frames == 0) return cand.skip();
            break;  // the previous frame was the last one, ending here
        }
        const bool last = info.total_samples && samples + f.block_size >= info.total_samples;
        const int channels = f.channel_assignment < 8 ? f.channel_assignment + 1 : 2;
        // No frame is longer than its samples stored plainly (the encoder falls back to that).
        int64_t longest = f.length + 2 + 64 + int64_t{f.block_size} * channels * (f.bits_per_sample + 1) / 8 +
                          channels;
        // Nor does it run over the start of another stream on a block boundary: data made of
        // stream starts would otherwise be searched again from every one of them.
        longest = next_stream_start(far, cand.absolute, cand.state->block, at, at + longest) - at;
        int64_t next = -1;
        if (!last) {
            // The next frame's header, searched from after this one's.
            const uint64_t next_number = f.variable ? f.number + f.block_size : f.number + 1;
            for (int64_t s = at + f.length; next < 0 && s - at < longest;) {
                const uint8_t* p = nullptr;
                int64_t len = 0;
                got = far.span(s, &p, &len);
                if (got == FarBytes::kUnknown) return more();
                if (got != FarBytes::kRead) break;
                len = std::min(len, longest - (s - at));
                const uint8_t* hit = static_cast<const uint8_t*>(memchr(p, 0xFF, static_cast<size_t>(len)));
                if (!hit) {
                    s += len;
                    continue;
                }
                s += hit - p;
                uint8_t nh[16];
                int m = 16;
                got = far.get(s, nh, m);
                while (got == FarBytes::kPastEnd && m > 6) got = far.get(s, nh, --m);
                if (got == FarBytes::kUnknown) return more();
                FrameHeader g{};
                if (got == FarBytes::kRead && parse_frame_header(nh, m, info, &g) && g.number == next_number &&
                    g.variable == f.variable)
                    next = s;
                else
                    ++s;
            }
        }
        if (next >= 0) {
            samples += f.block_size;
            expected = f.variable ? samples : expected + 1;
            at = next;
            continue;
        }
        // The last frame: parsed to its end.
        std::vector<uint8_t> bytes;
        bool unknown = false;
        for (int64_t s = at; s - at < longest;) {
            const uint8_t* p = nullptr;
            int64_t len = 0;
            got = far.span(s, &p, &len);
            unknown = got == FarBytes::kUnknown;
            if (got != FarBytes::kRead) break;
            len = std::min(len, longest - (s - at));
            bytes.insert(bytes.end(), p, p + len);
            s += len;
        }
        const size_t end = frame_end(bytes, f);
        if (end == kShort) {
            // The frame may end past the bytes at hand.
            if (unknown) return more();
            // The input ends inside the last frame: kept, cut there.
            if (far.to_end() >= 0 && far.to_end() - at == static_cast<int64_t>(bytes.size())) {
                at = far.to_end();
                break;
            }
        }
        if (end == 0 || end == kShort) {
            // The frames before one that does not parse are the file.
            if (frames == 0) return cand.skip();
            break;
        }
        at += static_cast<int64_t>(end);
        break;
    }
    cand.report(static_cast<uint64_t>(at));
    return v.at(at);
}
