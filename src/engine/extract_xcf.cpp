// GIMP's XCF pictures: a header, the image's properties, then pointers to layers and
// channels, each pointing on to a hierarchy of levels whose tiles hold the pixels. The
// file ends with the furthest of those structures, the furthest tile's data included
// (tiles are stored raw or run-length coded, whose runs say their length). Numbers are
// big-endian; pointers count from the file's start and are 64-bit from version 11 on.
#include <cctype>
#include <cstring>
#include <optional>

#include "engine/extract_common.h"
#include "engine/extractors.h"

namespace {

constexpr int64_t kTile = 64;
constexpr int kMaxPointers = 4096;  // layers, channels, levels or tiles in one list

struct Walk {
    const CheckedBytes& v;
    bool wide = false;   // 64-bit pointers
    int compression = 1;  // 0 none, 1 run-length; others cannot be measured
    int64_t end = 0;      // furthest byte reached
    bool more = false;    // the data ended before the walk did
    bool bad = false;

    void reach(int64_t at) {
        if (at > end) end = at;
    }
    std::optional<uint32_t> u32(int64_t at) {
        auto x = v.u32be(at);
        if (!x) more = true;
        return x;
    }
    // The pointer at *at (moving past it), 0 at a list's end, -1 when unreadable.
    int64_t pointer(int64_t* at) {
        if (wide) {
            auto hi = u32(*at), lo = u32(*at + 4);
            if (!hi || !lo) return -1;
            *at += 8;
            reach(*at);
            return static_cast<int64_t>((static_cast<uint64_t>(*hi) << 32) | *lo);
        }
        auto p = u32(*at);
        if (!p) return -1;
        *at += 4;
        reach(*at);
        return *p;
    }
    // Properties from at up to and with the end property; where they end, or -1.
    int64_t properties(int64_t at) {
        for (int n = 0; n < 1024; ++n) {
            auto type = u32(at), len = u32(at + 4);
            if (!type || !len || *len > (1u << 24)) return -1;
            if (*type == 17 && *len >= 1) {  // the image's compression
                auto c = v.u8(at + 8);
                if (!c) {
                    more = true;
                    return -1;
                }
                compression = *c;
            }
            at += 8 + *len;
            reach(at);
            if (*type == 0) return at;
        }
        return -1;
    }
    // The run-length coded tile at at, of pixels pixels of bpp channels: where it ends.
    int64_t rle_tile(int64_t at, int64_t pixels, int64_t bpp) {
        for (int64_t channel = 0; channel < bpp; ++channel) {
            for (int64_t left = pixels; left > 0;) {
                auto op = v.u8(at);
                if (!op) {
                    more = true;
                    return -1;
                }
                int64_t count = 0, bytes = 0;
                if (*op <= 126) {
                    count = *op + 1, bytes = 2;
                } else if (*op == 127 || *op == 128) {
                    auto p = v.u16be(at + 1);
                    if (!p) {
                        more = true;
                        return -1;
                    }
                    count = *p, bytes = *op == 127 ? 4 : 3 + *p;
                } else {
                    count = 256 - *op, bytes = 1 + count;
                }
                if (count == 0 || count > left) return -1;
                left -= count;
                at += bytes;
            }
        }
        return at;
    }
    // A level: its tiles, each to where its data ends.
    void level(int64_t at, int64_t bpp) {
        auto w = u32(at), h = u32(at + 4);
        if (!w || !h || *w == 0 || *h == 0 || *w > 524288 || *h > 524288) {
            bad = !more;
            return;
        }
        const int64_t cols = (*w + kTile - 1) / kTile, rows = (*h + kTile - 1) / kTile;
        at += 8;
        for (int64_t i = 0; i < cols * rows && i < kMaxPointers; ++i) {
            const int64_t tile = pointer(&at);
            if (tile <= 0) {
                bad = tile == 0 && !more;
                return;
            }
            const int64_t tw = (i % cols == cols - 1 && *w % kTile) ? *w % kTile : kTile;
            const int64_t th = (i / cols == rows - 1 && *h % kTile) ? *h % kTile : kTile;
            if (compression == 0) {
                reach(tile + tw * th * bpp);
            } else if (compression == 1) {
                const int64_t tile_end = rle_tile(tile, tw * th, bpp);
                if (tile_end < 0) {
                    bad = !more;
                    return;
                }
                reach(tile_end);
            } else {
                bad = true;  // coded so that only decoding tells its length
                return;
            }
        }
    }
    // A hierarchy: its first level holds the pixels; the smaller ones after it are empty.
    void hierarchy(int64_t at) {
        auto bpp = u32(at + 8);
        if (!bpp || *bpp == 0 || *bpp > 16) {
            bad = !more;
            return;
        }
        int64_t p = at + 12;
        for (int n = 0; n < 32 && !bad && !more; ++n) {
            const int64_t lv = pointer(&p);
            if (lv <= 0) return;
            if (n == 0) {
                level(lv, *bpp);
            } else {
                auto w = u32(lv), h = u32(lv + 4);
                int64_t q = lv + 8;
                if (w && h) pointer(&q);  // the empty level's ends
            }
        }
    }
    // A layer (channel: false) at at: its name, properties, hierarchy and mask.
    void drawable(int64_t at, bool layer) {
        auto name_len = u32(at + (layer ? 12 : 8));
        if (!name_len || *name_len > 65536) {
            bad = !more;
            return;
        }
        const int64_t props = at + (layer ? 16 : 12) + *name_len;
        int64_t p = properties(props);
        if (p < 0) {
            bad = !more;
            return;
        }
        const int64_t h = pointer(&p);
        if (h > 0) hierarchy(h);
        if (layer) {
            const int64_t mask = pointer(&p);
            if (mask > 0) drawable(mask, false);
        }
    }
};

}  // namespace

const uint8_t* extract_xcf(EngineState* state, uint64_t position, const uint8_t* c, uint64_t available,
                           SearchSpec* spec, uint64_t chunk_offset, const char*) {
    const CheckedBytes v = CheckedBytes::around(state, c, available);
    const uint8_t* rejected = extract::skip(c, spec);
    auto more = [&] { return state->data_ends_input ? rejected : extract::need_more(spec, available, rejected); };
    if (!v.has(0, 30)) return more();
    // "gimp xcf " and "file" (version 0) or "v" and three digits, then a zero byte.
    int version = 0;
    if (!v.equals(9, "file\0", 5).value_or(false)) {
        const uint8_t* d = v.bytes(9);
        if (d[0] != 'v' || !isdigit(d[1]) || !isdigit(d[2]) || !isdigit(d[3]) || d[4] != 0) return rejected;
        version = (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
    }
    Walk w{v};
    w.wide = version >= 11;
    const int64_t image = 14 + 12 + (version >= 4 ? 4 : 0);  // width, height, base type, precision
    const uint32_t width = *v.u32be(14), height = *v.u32be(18);
    if (width == 0 || height == 0 || width > 524288 || height > 524288 || *v.u32be(22) > 2) return rejected;
    int64_t p = w.properties(image);
    if (p < 0) return w.more ? more() : rejected;
    for (bool layers : {true, false}) {
        for (int n = 0; n < kMaxPointers; ++n) {
            const int64_t at = w.pointer(&p);
            if (at < 0) return more();
            if (at == 0) break;
            w.drawable(at, layers);
            if (w.more) return more();
            if (w.bad) return rejected;
        }
    }
    if (w.end > static_cast<int64_t>(spec->max_len)) return rejected;
    if (!v.has(0, w.end)) return more();
    extract::report(state, spec, static_cast<uint64_t>(w.end), c, chunk_offset + position);
    return v.at(w.end);
}
