// Picture extractors: JPEG, PNG, GIF, BMP. Offsets count from the candidate.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/jpeg_memo.h"
#include "engine/scan_memo.h"

namespace {

constexpr int64_t kMaxPicture = int64_t{256} << 20;  // pictures as large as cameras make them
constexpr int64_t kMaxSide = 1 << 20;

// The footer search of find_footer, answered from the places the mapped input's
// thread noted ahead of the scan where it can, else remembered: a run of headers with no
// end after them (zeros after every block's header) is searched once, not once a header.
extract::Found find_jpeg_footer(const Candidate& cand, int64_t from, int64_t len) {
    const CheckedBytes& v = cand.view;
    const SearchSpec* spec = cand.spec;
    const uint64_t absolute = cand.absolute;
    if (spec->footer_len == 2 && from >= v.lo() && len >= 2) {
        const int64_t n = std::min(len, v.left(from));
        const uint64_t abs_from = absolute + static_cast<uint64_t>(from);
        uint64_t at = 0;
        if (n >= 2 && find_noted_pair(cand.state, spec->footer, abs_from, abs_from + static_cast<uint64_t>(n), &at)) {
            if (at == UINT64_MAX) return {-1, n < len};
            return {static_cast<int64_t>(at - absolute), false};
        }
    }
    return find_remembered(footer_memo(cand.state, spec), v, absolute, from, len, spec->footer, spec->footer_len,
                           spec->footer_table, spec->case_sensitive);
}

// A multi-picture index (an APP2 "MPF" segment) lists the pictures a camera stores
// after the first one's EOI: a large preview, the other view of a stereo pair. The
// file ends with the last of them. Offsets in the index count from its TIFF header.
constexpr int kMaxMorePictures = 16;
struct MorePictures {
    int count = 0;
    int64_t start[kMaxMorePictures];
    int64_t end[kMaxMorePictures];
};

// The pictures after the first that the index in the segment at seg (its marker's
// offset; len its length field) lists, as offsets from the candidate.
MorePictures more_pictures(const CheckedBytes& v, int64_t seg, int64_t len) {
    MorePictures out;
    const int64_t tiff = seg + 8;  // marker, length, "MPF\0"
    const int64_t seg_end = seg + 2 + len;
    const auto order = v.u16be(tiff);
    if (!order || (*order != 0x4D4D && *order != 0x4949)) return out;
    const bool big = *order == 0x4D4D;
    auto u16 = [&](int64_t at) { return big ? v.u16be(at) : v.u16le(at); };
    auto u32 = [&](int64_t at) { return big ? v.u32be(at) : v.u32le(at); };
    const auto ifd = u32(tiff + 4);
    if (!ifd || *ifd < 8 || *ifd >= static_cast<uint64_t>(len)) return out;
    const int64_t dir = tiff + *ifd;
    const int tags = u16(dir).value_or(0);
    for (int i = 0; i < tags; ++i) {
        const int64_t e = dir + 2 + 12 * int64_t{i};
        if (e + 12 > seg_end) return out;
        if (u16(e).value_or(0) != 0xB002) continue;  // the picture entries
        const uint32_t bytes = u32(e + 4).value_or(0);
        const uint32_t at = u32(e + 8).value_or(0);
        const int64_t entries = tiff + at;
        if (bytes % 16 != 0 || bytes / 16 > kMaxMorePictures + 1 || at < 8 || entries + bytes > seg_end) return out;
        // The first entry is this picture itself.
        for (int64_t k = 1; k < bytes / 16; ++k) {
            const uint32_t size = u32(entries + 16 * k + 4).value_or(0);
            const uint32_t offset = u32(entries + 16 * k + 8).value_or(0);
            if (size == 0 || offset == 0) continue;  // listed, not stored
            out.start[out.count] = tiff + offset;
            out.end[out.count] = tiff + offset + size;
            ++out.count;
        }
        return out;
    }
    return out;
}

// Steps over the sub-blocks (a length byte, that many bytes) in p[0, end): the offset of
// the empty one, or the first sub-block start at or after end. Short sub-blocks (hostile
// data is made of them) are stepped inside one 8-byte word, so the next step waits for a
// shift, not for a load; four sub-blocks of one byte, the densest form, are one step.
int64_t step_sub_blocks(const uint8_t* p, int64_t end) {
    int64_t i = 0;
    while (i + 8 <= end) {
        uint64_t word = extract::le64(p + i);  // its first byte at p[i + k]
        if ((word & 0x00FF00FF00FF00FFu) == 0x0001000100010001u) {
            i += 8;
            continue;
        }
        int k = 0;
        for (;;) {
            const auto step = static_cast<int>(word & 0xFF) + 1;
            if (step == 1) return i + k;
            k += step;
            if (k >= 8) break;
            word >>= 8 * step;
        }
        i += k;
    }
    while (i < end && p[i] != 0) i += 1 + p[i];
    return i;
}

// The end (FF D9) of a picture longer than the type's look, searched past the view a
// piece at a time, up to limit bytes from the candidate at absolute; -1 when there is
// none. The search stops at a start of picture (FF D8): inside the coded data it is the
// next file's, so a picture cut short never takes in the files after it. What was
// searched is kept in memo as find_remembered keeps it, so a run of headers with no end
// after them costs one search, not one a header.
int64_t far_jpeg_end(extract::FarBytes& far, NextMatch* kept, uint64_t absolute, int64_t from, int64_t limit) {
    NextMatch alone;  // without a scan memo, this search's own
    NextMatch* memo = kept ? kept : &alone;
    const uint64_t s = absolute + static_cast<uint64_t>(from);
    if (remembered_match(memo, s)) {
        uint8_t pair[2];
        const auto hit = static_cast<int64_t>(memo->hit - absolute);
        if (hit + 2 <= limit && far.get(hit, pair, 2) == extract::FarBytes::kRead && pair[0] == 0xFF &&
            pair[1] == 0xD9)
            return hit;
        start_anew(memo, s);
    }
    int64_t at = static_cast<int64_t>(memo->to - absolute);  // no end before there
    bool after_ff = false;  // the last byte of the piece before was FF
    while (at < limit) {
        const uint8_t* p = nullptr;
        int64_t n = 0;
        if (far.span(at, &p, &n) != extract::FarBytes::kRead) break;
        n = std::min(n, limit - at);
        for (int64_t i = after_ff ? -1 : 0; i < n;) {
            const auto* ff =
                i < 0 ? nullptr : static_cast<const uint8_t*>(memchr(p + i, 0xFF, static_cast<size_t>(n - i)));
            if (i >= 0 && !ff) break;
            const int64_t k = ff ? ff - p : -1;  // the FF, -1 for the piece before's last byte
            if (k + 1 >= n) break;               // its next byte is in the next piece
            if (p[k + 1] == 0xD9) {
                memo->hit = absolute + static_cast<uint64_t>(at + k);
                return at + k;
            }
            if (p[k + 1] == 0xD8) {
                memo->to = absolute + static_cast<uint64_t>(at + k);
                return -1;
            }
            i = k + 1;
        }
        after_ff = p[n - 1] == 0xFF;
        at += n;
        memo->to = absolute + static_cast<uint64_t>(at - 1);  // the last byte may start the pair
    }
    return -1;
}

}  // namespace

PICTAVO_EXTRACTOR(extract_jpeg) {
    const CheckedBytes& v = cand.view;
    SearchSpec* spec = cand.spec;
    const int64_t avail = v.hi();
    if (cand.available < 128) return nullptr;
    const uint8_t app = *v.u8(3);
    // An application segment, a comment or (from some cameras) the quantisation tables first.
    if ((app & 0xF0) != 0xE0 && app != 0xFE && app != 0xDB) return cand.skip();

    // Segment walk up to the first byte that does not start a marker.
    bool quantisation = app == 0xDB;
    bool huffman = false;
    int64_t q = 0;
    int64_t next = 0;
    MorePictures more;
    for (;;) {
        auto len = v.u16be(q + 4);
        if (!len) return cand.need_more();
        next = q + *len + 2;
        if (next <= avail && v.u8(q + 3) == 0xE2 && v.equals(q + 6, "MPF\0", 4).value_or(false) && more.count == 0)
            more = more_pictures(v, q + 2, *len);
        if (next > avail) return nullptr;
        auto marker = v.u8(q + *len + 4);
        if (!marker) return cand.need_more();
        if (*marker != 0xFF) break;
        auto fill = v.u8(q + *len + 5);
        if (!fill) return cand.need_more();
        const int64_t m = (*fill == 0xFF) ? q + *len + 3 : next;
        auto code3 = v.u8(m + 3);
        auto code4 = v.u8(m + 4);
        if (!code3 || !code4) return cand.need_more();
        if (*code3 == 0xDB || *code4 == 0xDB)
            quantisation = true;
        else if (*code3 == 0xC4)
            huffman = true;
        q = m;
    }
    if (!quantisation || !huffman) return cand.skip();

    int64_t span = avail - next;
    if (span > static_cast<int64_t>(spec->max_len)) span = static_cast<int64_t>(spec->max_len);
    // A candidate that crosses its chunk is searched again on the longer look; the
    // bytes already searched hold no footer, so that search starts where this one ended.
    JpegMemo* jpeg = format_memo<JpegMemo>(cand.state);
    JpegMemo::FooterResume* searched_before = jpeg_footer_resume(jpeg, cand.state, spec);
    const uint64_t key = cand.absolute + 1;
    int64_t from = next;
    if (searched_before && searched_before->key == key && searched_before->from == next &&
        searched_before->at > next && searched_before->at <= next + span)
        from = searched_before->at;
    auto footer = find_jpeg_footer(cand, from, span - (from - next));
    if (!footer.found() && cand.available >= spec->max_len && spec->footer_len == 2 && spec->footer[0] == 0xFF &&
        spec->footer[1] == 0xD9) {
        // The longest look holds no end: a larger picture goes on past it, unless the look
        // holds the next picture's start (this one was cut short).
        static const uint8_t kStart[] = {0xFF, 0xD8};
        const auto start = find_remembered(jpeg ? &jpeg->start : nullptr, v, cand.absolute, next, avail - next,
                                           kStart, 2, nullptr, 1);
        extract::FarBytes& far = cand.far();
        const int64_t limit = far.to_end() < 0 ? 0 : std::min(kMaxPicture, far.to_end());
        const int64_t resume = std::max(next, avail - 1);
        if (!start.found() && resume < limit)
            footer.at = far_jpeg_end(far, footer_memo(cand.state, spec), cand.absolute, resume, limit);
    }
    if (!footer.found()) {
        const int64_t searched = std::min(span - (from - next), v.left(from));
        if (searched_before)
            *searched_before = {key, next, from + std::max<int64_t>(0, searched - (spec->footer_len - 1))};
        return nullptr;
    }
    int64_t len = footer.at + 2;
    // The pictures the index lists belong to the file when each is where the index
    // says, from its SOI to its EOI; otherwise (overwritten) the file is the first alone.
    int64_t end = len;
    for (int i = 0; i < more.count && end > 0; ++i) {
        if (more.end[i] > static_cast<int64_t>(spec->max_len)) {
            end = 0;
        } else if (!v.has(more.start[i], more.end[i] - more.start[i])) {
            if (!cand.state->data_ends_input && cand.available < spec->max_len) return nullptr;
            end = 0;
        } else if (more.start[i] < len || !v.equals(more.start[i], "\xFF\xD8\xFF", 3).value_or(false) ||
                   v.u16be(more.end[i] - 2) != 0xFFD9) {
            end = 0;
        } else {
            end = std::max(end, more.end[i]);
        }
    }
    const bool listed_more = end > len;
    if (end > 0) len = end;
    cand.report(static_cast<uint64_t>(len));
    // The pictures an index lists are part of the file. Past the headers there is only
    // coded data, which can hold no start of picture: one found there is the next file
    // (this one runs on wrongly, or is stored in pieces), so the search goes on there.
    return v.at(listed_more ? len : next + 2);  // next + 2: the first coded byte
}

// The file is its signature and chunks, each a length, a type of four letters, the data
// and a checksum, up to and with the IEND chunk. Only the chunk headers are read.
PICTAVO_EXTRACTOR(extract_png) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    auto more = [&] { return cand.need_more(v.at(8)); };
    auto ihdr = v.equals(12, "IHDR");
    auto ihdr_len = v.u32be(8);
    auto width = v.u32be(16);
    auto height = v.u32be(20);
    if (!ihdr || !ihdr_len || !width || !height) return more();
    if (!*ihdr || *ihdr_len != 13 || *width < 1 || *width > kMaxSide || *height < 1 || *height > kMaxSide)
        return v.at(8);

    extract::FarBytes& far = cand.far();
    int64_t q = 8;
    for (bool end = false; !end;) {
        // The chunk headers inside one run of readable bytes are read where they lie (a
        // chain of empty chunks has one every 12 bytes); one across a run's end is put
        // together.
        const uint8_t* run = nullptr;
        int64_t n = 0;
        uint8_t joined[8];
        auto got = far.span(q, &run, &n);
        if (got == extract::FarBytes::kRead && n < 8) {
            got = far.get(q, joined, 8);
            run = joined;
            n = 8;
        }
        if (got == extract::FarBytes::kUnknown) return more();
        if (got != extract::FarBytes::kRead) {
            // The input ends inside the chunks: kept, cut there.
            if (q <= 33) return v.at(8);
            q = far.to_end();
            break;
        }
        for (int64_t at = 0; !end && at + 8 <= n;) {
            const uint8_t* h = run + at;
            const uint32_t len = extract::be32(h);
            for (int i = 4; i < 8; ++i)
                if (!((h[i] | 0x20) >= 'a' && (h[i] | 0x20) <= 'z')) return v.at(8);
            if (len > 0x7FFFFFFFu) return v.at(8);
            at += 12 + static_cast<int64_t>(len);
            q += 12 + static_cast<int64_t>(len);
            if (q > kMaxPicture) return v.at(8);
            end = memcmp(h + 4, "IEND", 4) == 0;
        }
    }
    // A picture cut by the end of the input is kept, cut there.
    if (far.to_end() >= 0 && q > far.to_end()) q = far.to_end();
    if (far.to_end() < 0 && q > v.hi()) return more();
    cand.report(static_cast<uint64_t>(q));
    return v.at(q);
}

// The file is its header, screen descriptor and colour table, then blocks up to the
// trailer byte: extensions and images, each image's data in sub-blocks of a length byte
// and that many bytes, ended by an empty one. (A search for 00 3B stopped inside the
// image data of about half of all pictures.)
PICTAVO_EXTRACTOR(extract_gif) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    const uint8_t* const rejected = v.at(4);
    auto more = [&] { return cand.need_more(rejected); };
    auto v9 = v.equals(4, "9a");
    auto v7 = v.equals(4, "7a");
    if (!v9 || !v7) return more();
    if (!*v9 && !*v7) return rejected;

    extract::FarBytes& far = cand.far();
    uint8_t h[16];
    auto got = far.get(10, h, 1);
    if (got == extract::FarBytes::kUnknown) return more();
    if (got != extract::FarBytes::kRead) return rejected;
    int64_t at = 13 + ((h[0] & 0x80) ? 3 * (int64_t{2} << (h[0] & 7)) : 0);
    // Sub-blocks from at up to and with the empty one; false when they do not end.
    // A run that passes over the start of another picture on a block boundary is not
    // this one's: data made of picture starts would otherwise be walked again from each.
    const int64_t block = cand.state && cand.state->block > 0 ? cand.state->block : 512;
    int64_t boundary = block - static_cast<int64_t>(cand.absolute % static_cast<uint64_t>(block));
    auto another_starts = [&] {
        for (; boundary <= at; boundary += block) {
            uint8_t g[6];
            if (far.get(boundary, g, 6) == extract::FarBytes::kRead && memcmp(g, "GIF8", 4) == 0 &&
                (g[4] == '7' || g[4] == '9') && g[5] == 'a')
                return true;
        }
        return false;
    };
    auto sub_blocks = [&](extract::FarBytes::Result* r) {
        for (;;) {
            const uint8_t* p = nullptr;
            int64_t n = 0;
            *r = far.span(at, &p, &n);
            if (*r != extract::FarBytes::kRead) return false;
            // The length bytes inside this run of bytes and before the next block,
            // stepped over where they lie.
            const int64_t end = std::min(n, boundary - at);
            const int64_t i = step_sub_blocks(p, end);
            if (i < end) {
                at += i + 1;
                return true;
            }
            at += i;
            if (at > kMaxPicture || another_starts()) return false;
        }
    };
    int images = 0;
    for (;;) {
        got = far.get(at, h, 1);
        if (got == extract::FarBytes::kUnknown) return more();
        if (got != extract::FarBytes::kRead) return rejected;
        if (h[0] == 0x3B) {
            ++at;
            break;
        }
        if (h[0] == 0x21) {
            at += 2;  // introducer and label
        } else if (h[0] == 0x2C) {
            got = far.get(at + 9, h, 1);
            if (got == extract::FarBytes::kUnknown) return more();
            if (got != extract::FarBytes::kRead) return rejected;
            at += 10 + ((h[0] & 0x80) ? 3 * (int64_t{2} << (h[0] & 7)) : 0) + 1;  // and the code size
            ++images;
        } else {
            return rejected;
        }
        if (!sub_blocks(&got)) return got == extract::FarBytes::kUnknown ? more() : rejected;
    }
    if (images == 0) return rejected;
    auto width = v.u16le(6);
    auto height = v.u16le(8);
    if (width && height) {
        char text[32];
        snprintf(text, sizeof text, "%u x %u", *width, *height);
        append_comment(cand.spec, text);
    }
    cand.report(static_cast<uint64_t>(at));
    return v.at(at);
}

// The length is the header's size field, checked against the header's picture: the
// pixel rows after the data offset must fit in it.
PICTAVO_EXTRACTOR(extract_bmp) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    auto size_field = v.u32le(2);
    auto offset = v.u32le(10);
    auto header = v.u32le(14);
    if (!size_field || !offset || !header || !v.has(0, 54)) return cand.need_more();
    const int64_t size = *size_field;
    const uint32_t h = *header;
    if (h != 12 && h != 40 && h != 52 && h != 56 && h != 64 && h != 108 && h != 124) return cand.skip();
    int64_t width = 0, height = 0;
    uint32_t planes = 0, depth = 0, compression = 0;
    if (h == 12) {
        width = *v.u16le(18);
        height = *v.u16le(20);
        planes = *v.u16le(22);
        depth = *v.u16le(24);
    } else {
        width = static_cast<int32_t>(*v.u32le(18));
        height = static_cast<int32_t>(*v.u32le(22));
        planes = *v.u16le(26);
        depth = *v.u16le(28);
        compression = *v.u32le(30);
    }
    if (height < 0) height = -height;  // rows stored top-down
    if (planes != 1 || width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return cand.skip();
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return cand.skip();
    if (compression > 6) return cand.skip();
    if (*offset < 14 + h || *offset >= size || size > kMaxPicture) return cand.skip();
    // Uncompressed rows are padded to 4 bytes; compressed ones are only known to exist.
    const int64_t rows = (compression == 0 || compression == 3) ? (width * depth + 31) / 32 * 4 * height : 1;
    if (size < *offset + rows) return cand.skip();

    int64_t len = size;
    const int64_t to_end = cand.far().to_end();
    if (to_end >= 0) {
        // A picture cut by the end of the input is kept, cut there.
        len = std::min(len, to_end);
    } else if (len > v.hi()) {
        return cand.need_more();
    }
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}
