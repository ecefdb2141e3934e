// Matroska and WebM: an EBML header naming the document type, then one segment whose
// size field gives the file's length. A segment of unknown size (written live) is
// walked element by element, clusters of unknown size included, up to the first
// element that cannot be part of it.
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::FarBytes;

namespace {

constexpr int64_t kMaxMovie = int64_t{4} << 30;
constexpr int kMaxElements = 1 << 20;
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint64_t kUnknownSize = ~uint64_t{0};

struct Element {
    uint32_t id;
    uint64_t size;    // kUnknownSize when all its value bits are set
    int header;       // bytes of the id and the size field
};

enum class Read { ok, bad, past_end, unknown };

// The element header in the n bytes at h: an id of 1 to 4 bytes and a size of 1 to 8,
// each with its length in the leading zero bits of its first byte.
inline Read parse_header(const uint8_t* h, int64_t n, Element* e) {
    int id_len = 1;
    while (id_len <= 4 && !(h[0] & (0x80 >> (id_len - 1)))) ++id_len;
    if (id_len > 4 || id_len >= n) return id_len > 4 ? Read::bad : Read::past_end;
    uint32_t id = 0;
    for (int i = 0; i < id_len; ++i) id = (id << 8) | h[i];
    const uint8_t first = h[id_len];
    int size_len = 1;
    while (size_len <= 8 && !(first & (0x80 >> (size_len - 1)))) ++size_len;
    if (size_len > 8) return Read::bad;
    if (id_len + size_len > n) return Read::past_end;
    uint64_t size = first & (0xFF >> size_len);
    bool all_ones = size == (0xFFu >> size_len);
    for (int i = 1; i < size_len; ++i) {
        const uint8_t b = h[id_len + i];
        all_ones = all_ones && b == 0xFF;
        size = (size << 8) | b;
    }
    *e = Element{id, all_ones ? kUnknownSize : size, id_len + size_len};
    return Read::ok;
}

// The element header at off, from wherever its bytes are.
Read element_at(FarBytes& far, int64_t off, Element* e) {
    uint8_t h[12];
    int n = 12;
    FarBytes::Result got = far.get(off, h, n);
    while (got == FarBytes::kPastEnd && n > 2) got = far.get(off, h, --n);
    if (got == FarBytes::kUnknown) return Read::unknown;
    if (got == FarBytes::kPastEnd) return Read::past_end;
    return parse_header(h, n, e);
}

// Elements that stand directly in a segment.
bool segment_child(uint32_t id) {
    switch (id) {
        case 0x114D9B74:  // seek head
        case 0x1549A966:  // info
        case 0x1654AE6B:  // tracks
        case kCluster:
        case 0x1C53BB6B:  // cues
        case 0x1941A469:  // attachments
        case 0x1043A770:  // chapters
        case 0x1254C367:  // tags
        case 0xEC:        // void
        case 0xBF:        // checksum
            return true;
        default:
            return false;
    }
}

// Elements that stand directly in a cluster.
bool cluster_child(uint32_t id) {
    switch (id) {
        case 0xE7:    // time stamp
        case 0xA3:    // simple block
        case 0xA0:    // block group
        case 0xAB:    // previous size
        case 0xA7:    // position
        case 0x5854:  // silent tracks
        case 0xAF:    // encrypted block
        case 0xEC:
        case 0xBF:
            return true;
        default:
            return false;
    }
}

}  // namespace

// kind: "mkv" or "webm", the row's document type.
PICTAVO_EXTRACTOR(extract_matroska) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    FarBytes& far = cand.far();

    Element header{};
    Read r = element_at(far, 0, &header);
    if (r == Read::unknown) return cand.need_more();
    if (r != Read::ok || header.id != kEbml || header.size > 4096) return cand.skip();
    const int64_t header_end = header.header + static_cast<int64_t>(header.size);
    if (!v.has(0, header_end)) return cand.need_more();

    // The document type among the header's elements.
    const char* suffix = nullptr;
    for (int64_t at = header.header; at < header_end;) {
        Element e{};
        // An element whose own header runs past the EBML header's end is no part of it.
        if (element_at(far, at, &e) != Read::ok || e.size == kUnknownSize || at + e.header > header_end ||
            e.size > static_cast<uint64_t>(header_end - at - e.header))
            return cand.skip();
        if (e.id == 0x4282) {
            const int64_t len = static_cast<int64_t>(e.size);
            const auto* text = reinterpret_cast<const char*>(v.bytes(at + e.header));
            if (len == 8 && memcmp(text, "matroska", 8) == 0) suffix = "mkv";
            if (len == 4 && memcmp(text, "webm", 4) == 0) suffix = "webm";
        }
        at += e.header + static_cast<int64_t>(e.size);
    }
    if (!suffix || strcmp(suffix, cand.kind) != 0) return cand.skip();

    Element segment{};
    r = element_at(far, header_end, &segment);
    if (r == Read::unknown) return cand.need_more();
    if (r != Read::ok || segment.id != kSegment) return cand.skip();
    const int64_t body = header_end + segment.header;
    Element child{};
    r = element_at(far, body, &child);
    if (r == Read::unknown) return cand.need_more();
    if (r != Read::ok || !segment_child(child.id)) return cand.skip();

    int64_t end = 0;
    bool cut = false;
    if (segment.size != kUnknownSize) {
        if (segment.size > static_cast<uint64_t>(kMaxMovie - body)) return cand.skip();
        end = body + static_cast<int64_t>(segment.size);
    } else {
        // Walked: level-one elements, and the blocks of clusters of unknown size.
        int64_t at = body;
        bool in_cluster = false;
        bool tracks = false;  // a player needs the tracks before the first cluster
        const uint8_t* run = nullptr;  // the run of bytes at hand, [run_at, run_at + run_len)
        int64_t run_at = 0, run_len = 0;
        for (int n = 0;; ++n) {
            if (n >= kMaxElements || at > kMaxMovie) return cand.skip();
            Element e;  // set on Read::ok, the only case read below
            // Headers inside the run are read where they lie; others are put together.
            if (at < run_at || at + 12 > run_at + run_len) {
                if (far.span(at, &run, &run_len) == FarBytes::kRead) run_at = at;
                else run_len = 0;
            }
            if (at >= run_at && at + 12 <= run_at + run_len)
                r = parse_header(run + (at - run_at), 12, &e);
            else
                r = element_at(far, at, &e);
            if (r == Read::unknown) return cand.need_more();
            if (r != Read::ok) break;
            const bool top = segment_child(e.id);
            if (!top && !(in_cluster && cluster_child(e.id))) break;
            if (e.id == 0x1654AE6B) tracks = e.size > 0;  // tracks with nothing in them play nothing
            if (e.id == kCluster && !tracks) return cand.skip();
            if (e.size == kUnknownSize) {
                if (e.id != kCluster) break;
                in_cluster = true;
                at += e.header;
                continue;
            }
            if (e.id == kCluster) in_cluster = false;
            else if (top && e.id != 0xEC && e.id != 0xBF) in_cluster = false;
            at += e.header + static_cast<int64_t>(e.size);
        }
        end = at;
    }
    if (far.to_end() >= 0 && end > far.to_end()) cut = true;
    // A file cut by the end of the input is kept, cut there.
    if (cut) end = far.to_end();
    extract::set_extension(cand.spec, suffix);
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}
