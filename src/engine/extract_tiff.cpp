// TIFF and the camera raws built on it (DNG, CR2, NEF, ARW): a header naming the byte
// order and the first directory, then directories of 12-byte entries. The file ends
// with the furthest byte any directory, entry value or image strip or tile reaches;
// the directories are followed through their next-directory links and the sub-directory
// entries (sub-images, Exif, GPS, interoperability), each once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/extract_common.h"
#include "engine/extractors.h"
#include "engine/tiff_memo.h"

using extract::FarBytes;

namespace {

constexpr int64_t kMaxTiff = int64_t{1} << 30;
constexpr size_t kMaxDirectories = 256;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxPieces = 1u << 20;  // strips or tiles of one image

struct Reader {
    FarBytes& far;
    bool little;
    FarBytes::Result last = FarBytes::kRead;

    uint32_t decode(const uint8_t* b, int n) const {
        if (n == 2) return little ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1];
        return little ? extract::le32(b) : extract::be32(b);
    }
    // A 16- or 32-bit number at off; 0 and last set when it cannot be read.
    uint32_t number(int64_t off, int n) {
        uint8_t b[4];
        last = far.get(off, b, n);
        return last == FarBytes::kRead ? decode(b, n) : 0;
    }
};

int type_size(uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;  // bytes, text, signed bytes, undefined
        case 3: case 8: return 2;                  // shorts
        case 4: case 9: case 11: case 13: return 4;  // longs, float, directory
        case 5: case 10: case 12: return 8;        // rationals, double
        default: return 0;
    }
}

struct Entry {
    uint32_t tag, type, count, value;  // value: the number itself or the offset of the values
    int64_t at;                        // where the entry lies
};

// The i-th value of an entry of shorts or longs.
uint32_t value_at(Reader& r, const Entry& e, uint32_t i) {
    const int size = type_size(e.type);
    if (static_cast<int64_t>(e.count) * size <= 4) return r.number(e.at + 8 + static_cast<int64_t>(i) * size, size);
    return r.number(static_cast<int64_t>(e.value) + static_cast<int64_t>(i) * size, size);
}

}  // namespace

PICTAVO_EXTRACTOR(extract_tiff) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    FarBytes& far = cand.far();
    auto more = [&] { return cand.need_more(); };
    auto h = v.u8(0);
    auto canon = v.equals(8, "CR\x02", 3);
    if (!h || !canon) return more();
    Reader r{far, *h == 'I'};

    std::vector<int64_t> directories = {static_cast<int64_t>(r.number(4, 4))};
    if (r.last == FarBytes::kUnknown) return more();
    // A first directory that the last candidate's walk began with, too, is that file's.
    const uint64_t first = cand.absolute + static_cast<uint64_t>(directories[0]);
    uint64_t* last_walked = tiff_last_walked(cand.state, cand.spec);
    if (r.last == FarBytes::kRead && last_walked && first == *last_walked) return cand.skip();
    // Noted once the walk has decided (a longer look at this candidate walks again).
    auto reject = [&] {
        if (last_walked) *last_walked = first;
        return cand.skip();
    };
    std::vector<int64_t> seen;
    int64_t end = 8;
    int images = 0;
    bool dng = false;
    char make[8] = {};
    for (size_t d = 0; d < directories.size(); ++d) {
        const int64_t at = directories[d];
        if (at < 8 || at > kMaxTiff || seen.size() >= kMaxDirectories) return reject();
        bool again = false;
        for (int64_t s : seen) again = again || s == at;
        if (again) continue;  // a loop of directories
        seen.push_back(at);
        const uint32_t count = r.number(at, 2);
        if (r.last == FarBytes::kUnknown) return more();
        if (r.last != FarBytes::kRead || count == 0 || count > kMaxEntries) return reject();
        const int64_t after = at + 2 + 12 * static_cast<int64_t>(count);
        end = std::max(end, after + 4);
        Entry offsets{}, counts{};
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t e_at = at + 2 + 12 * static_cast<int64_t>(i);
            uint8_t b[12];
            const FarBytes::Result got = far.get(e_at, b, 12);
            if (got == FarBytes::kUnknown) return more();
            if (got != FarBytes::kRead) return reject();
            const Entry e{r.decode(b, 2), r.decode(b + 2, 2), r.decode(b + 4, 4), r.decode(b + 8, 4), e_at};
            const int size = type_size(e.type);
            if (size == 0) continue;  // a type this walk does not know: its value is left alone
            const int64_t bytes = static_cast<int64_t>(e.count) * size;
            if (bytes > 4) {
                if (static_cast<int64_t>(e.value) + bytes > kMaxTiff) return reject();
                end = std::max(end, static_cast<int64_t>(e.value) + bytes);
            }
            switch (e.tag) {
                case 273: case 324: case 513: offsets = e; break;  // strips, tiles, a JPEG picture
                case 279: case 325: case 514: counts = e; break;
                case 330: case 34665: case 34853: case 40965:       // sub-images, Exif, GPS, interop
                    for (uint32_t k = 0; k < e.count && k < kMaxDirectories; ++k) {
                        directories.push_back(value_at(r, e, k));
                        if (r.last == FarBytes::kUnknown) return more();
                    }
                    break;
                case 50706: dng = true; break;
                case 271:
                    if (e.type == 2) {
                        for (uint32_t k = 0; k < e.count && k < sizeof make - 1; ++k) {
                            uint8_t ch[1];
                            const int64_t from = bytes <= 4 ? e_at + 8 : static_cast<int64_t>(e.value);
                            if (far.get(from + k, ch, 1) != FarBytes::kRead) break;
                            make[k] = static_cast<char>(ch[0]);
                        }
                    }
                    break;
                default: break;
            }
        }
        // The image's pieces: offset and length of each strip or tile.
        if (offsets.count > 0 && offsets.count == counts.count && offsets.count <= kMaxPieces) {
            for (uint32_t k = 0; k < offsets.count; ++k) {
                const int64_t o = value_at(r, offsets, k);
                const int64_t n = value_at(r, counts, k);
                if (r.last == FarBytes::kUnknown) return more();
                if (r.last != FarBytes::kRead || o + n > kMaxTiff) return reject();
                end = std::max(end, o + n);
            }
            ++images;
        }
        const uint32_t next = r.number(after, 4);
        if (r.last == FarBytes::kUnknown) return more();
        if (r.last == FarBytes::kRead && next != 0) directories.push_back(next);
    }
    if (images == 0) return reject();

    const char* suffix = "tif";
    if (dng) suffix = "dng";
    else if (*canon) suffix = "cr2";
    else if (strncmp(make, "NIKON", 5) == 0) suffix = "nef";
    else if (strncmp(make, "SONY", 4) == 0) suffix = "arw";
    // A file cut by the end of the input is kept, cut there.
    if (far.to_end() >= 0 && end > far.to_end()) end = far.to_end();
    if (far.to_end() < 0 && end > v.hi()) return more();
    if (last_walked) *last_walked = first;
    extract::set_extension(cand.spec, suffix);
    cand.report(static_cast<uint64_t>(end));
    return v.at(end);
}
