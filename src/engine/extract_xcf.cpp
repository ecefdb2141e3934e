// GIMP's XCF pictures: a header, the image's properties, then pointers to layers and
// channels, each pointing on to a hierarchy of levels whose tiles hold the pixels. The
// file ends with the furthest of those structures, the furthest tile's data included
// (tiles are stored raw or run-length coded, whose runs say their length). Numbers are
// big-endian; pointers count from the file's start and are 64-bit from version 11 on.
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "engine/extract_common.h"
#include "engine/extractors.h"

namespace {

constexpr int64_t kTile = 64;
constexpr int kMaxPointers = 4096;  // layers, channels, levels or tiles in one list

struct Walk {
    const CheckedBytes& v;
    int64_t last = 0;     // the furthest a picture may reach
    bool wide = false;    // 64-bit pointers
    int compression = 1;  // 0 none, 1 run-length; others cannot be measured
    int64_t end = 0;      // furthest byte reached
    bool more = false;    // the data ended before the walk did
    bool bad = false;
    // Byte ranges of the structures measured so far, by their start. A picture stores
    // each structure once, so one that shares bytes with another is not a picture:
    // this keeps the walk to one pass over the bytes, however the pointers cross.
    std::map<int64_t, int64_t> claimed = {};

    void reach(int64_t at) {
        if (at > end) end = at;
    }
    bool is_free(int64_t at) const {
        auto next = claimed.upper_bound(at);
        return next == claimed.begin() || std::prev(next)->second <= at;
    }
    // Claims [from, to) for one structure; false (and bad) when it is someone else's.
    bool claim(int64_t from, int64_t to) {
        auto next = claimed.upper_bound(from);
        if (!is_free(from) || (next != claimed.end() && next->first < to)) {
            bad = true;
            return false;
        }
        claimed.emplace(from, to);
        return true;
    }
    std::optional<uint32_t> u32(int64_t at) {
        auto x = v.u32be(at);
        if (!x) more = true;
        return x;
    }
    // The pointer at *at (moving past it), 0 at a list's end, -1 when unreadable or
    // pointing past the largest picture (then bad).
    int64_t pointer(int64_t* at) {
        int64_t to = 0;
        if (wide) {
            auto hi = u32(*at), lo = u32(*at + 4);
            if (!hi || !lo) return -1;
            *at += 8;
            if (*hi > static_cast<uint64_t>(last) >> 32) {
                bad = true;
                return -1;
            }
            to = static_cast<int64_t>((static_cast<uint64_t>(*hi) << 32) | *lo);
        } else {
            auto p = u32(*at);
            if (!p) return -1;
            *at += 4;
            to = *p;
        }
        reach(*at);
        if (to > last) {
            bad = true;
            return -1;
        }
        return to;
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
        std::vector<int64_t> tiles;
        int64_t p = at + 8;
        for (int64_t i = 0; i < cols * rows && i < kMaxPointers; ++i) {
            const int64_t tile = pointer(&p);
            if (tile <= 0) {
                bad = bad || (tile == 0 && !more);
                return;
            }
            tiles.push_back(tile);
        }
        if (!claim(at, p)) return;
        for (int64_t i = 0; i < static_cast<int64_t>(tiles.size()); ++i) {
            const int64_t tile = tiles[i];
            const int64_t tw = (i % cols == cols - 1 && *w % kTile) ? *w % kTile : kTile;
            const int64_t th = (i / cols == rows - 1 && *h % kTile) ? *h % kTile : kTile;
            if (!is_free(tile)) {
                bad = true;
                return;
            }
            int64_t tile_end = -1;
            if (compression == 0) {
                tile_end = tile + tw * th * bpp;  // tile <= last, so this cannot overflow
            } else if (compression == 1) {
                tile_end = rle_tile(tile, tw * th, bpp);
                if (tile_end < 0) {
                    bad = !more;
                    return;
                }
            } else {
                bad = true;  // coded so that only decoding tells its length
                return;
            }
            if (!claim(tile, tile_end)) return;
            reach(tile_end);
        }
    }
    // A hierarchy: its first level holds the pixels; the smaller ones after it are empty.
    void hierarchy(int64_t at) {
        if (!is_free(at)) {
            bad = true;
            return;
        }
        auto bpp = u32(at + 8);
        if (!bpp || *bpp == 0 || *bpp > 16) {
            bad = !more;
            return;
        }
        std::vector<int64_t> levels;
        int64_t p = at + 12;
        for (int n = 0; n < 32; ++n) {
            const int64_t lv = pointer(&p);
            if (lv <= 0) break;
            levels.push_back(lv);
        }
        if (bad || more || !claim(at, p)) return;
        for (size_t n = 0; n < levels.size() && !bad && !more; ++n) {
            if (n == 0) {
                level(levels[n], *bpp);
            } else if (is_free(levels[n])) {
                auto w = u32(levels[n]), h = u32(levels[n] + 4);
                int64_t q = levels[n] + 8;
                if (w && h) pointer(&q);  // the empty level's ends
                if (!more && !bad) claim(levels[n], q);
            } else {
                bad = true;
            }
        }
    }
    // A layer (channel: false) at at: its name, properties, hierarchy and mask.
    void drawable(int64_t at, bool layer) {
        if (!is_free(at)) {
            bad = true;
            return;
        }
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
        const int64_t mask = layer ? pointer(&p) : 0;
        if (bad || more || !claim(at, p)) return;
        if (h > 0) hierarchy(h);
        if (mask > 0 && !bad && !more) drawable(mask, false);
    }
};

}  // namespace

PICTAVO_EXTRACTOR(extract_xcf) {
    const CheckedBytes& v = cand.view;
    const uint8_t* rejected = cand.skip();
    auto more = [&] { return cand.state->data_ends_input ? rejected : cand.need_more(rejected); };
    if (!v.has(0, 30)) return more();
    // "gimp xcf " and "file" (version 0) or "v" and three digits, then a zero byte.
    int version = 0;
    if (!v.equals(9, "file\0", 5).value_or(false)) {
        const uint8_t* d = v.bytes(9);
        if (d[0] != 'v' || !isdigit(d[1]) || !isdigit(d[2]) || !isdigit(d[3]) || d[4] != 0) return rejected;
        version = (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
    }
    Walk w{v, static_cast<int64_t>(cand.spec->max_len)};
    w.wide = version >= 11;
    const int64_t image = 14 + 12 + (version >= 4 ? 4 : 0);  // width, height, base type, precision
    const uint32_t width = *v.u32be(14), height = *v.u32be(18);
    if (width == 0 || height == 0 || width > 524288 || height > 524288 || *v.u32be(22) > 2) return rejected;
    int64_t p = w.properties(image);
    if (p < 0) return w.more ? more() : rejected;
    for (bool layers : {true, false}) {
        for (int n = 0; n < kMaxPointers; ++n) {
            const int64_t at = w.pointer(&p);
            if (w.bad) return rejected;
            if (at < 0) return more();
            if (at == 0) break;
            w.drawable(at, layers);
            if (w.more) return more();
            if (w.bad) return rejected;
        }
    }
    if (w.end > static_cast<int64_t>(cand.spec->max_len)) return rejected;
    if (!v.has(0, w.end)) return more();
    cand.report(static_cast<uint64_t>(w.end));
    return v.at(w.end);
}
