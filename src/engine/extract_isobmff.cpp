// Movies, sound and still pictures in boxes (MP4, M4A, 3GP, QuickTime, HEIC/HEIF, AVIF).
// A file is a run of top-level boxes, each a 32-bit size (or 1 and a 64-bit size after
// the type) and a four-letter type; the file ends where the run of known top-level boxes
// ends. Only the box headers are read, so a movie of gigabytes costs a few reads of its
// headers, wherever its media data box lies (first or last).
#include <cstring>

#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::FarBytes;

namespace {

constexpr uint64_t kMaxMovie = 4ull << 30;       // the 32-bit file size of cards' file systems
constexpr uint64_t kMaxPicture = 256ull << 20;
constexpr int kMaxBoxes = 65536;                 // fragmented movies hold a pair per fragment
constexpr int64_t kMaxFileTypeBox = 1024;

bool is_type(const uint8_t* t, const char* name) { return memcmp(t, name, 4) == 0; }

// Types that stand at the top level of these files.
bool top_level(const uint8_t* t) {
    static const char* const known[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                        "meta", "pdin", "moof", "mfra", "sidx", "ssix", "styp",
                                        "emsg", "prft", "pnot", "PICT"};
    for (const char* k : known)
        if (is_type(t, k)) return true;
    return false;
}

// The suffix a brand names, or null for brands that say nothing alone (mif1, msf1) or
// are not of these families.
const char* suffix_of_brand(const uint8_t* b) {
    struct Brand {
        const char* brand;
        const char* suffix;
    };
    static const Brand brands[] = {
        {"qt  ", "mov"},  {"M4A ", "m4a"},  {"M4B ", "m4a"},  {"M4P ", "m4a"},  {"M4V ", "m4v"},
        {"M4VH", "m4v"},  {"M4VP", "m4v"},  {"heic", "heic"}, {"heix", "heic"}, {"hevc", "heic"},
        {"hevx", "heic"}, {"heim", "heic"}, {"heis", "heic"}, {"hevm", "heic"}, {"hevs", "heic"},
        {"avif", "avif"}, {"avis", "avif"}, {"isom", "mp4"},  {"iso2", "mp4"},  {"iso3", "mp4"},
        {"iso4", "mp4"},  {"iso5", "mp4"},  {"iso6", "mp4"},  {"mp41", "mp4"},  {"mp42", "mp4"},
        {"avc1", "mp4"},  {"dash", "mp4"},  {"mmp4", "mp4"},  {"f4v ", "mp4"},  {"XAVC", "mp4"},
        {"MSNV", "mp4"},  {"NDAS", "mp4"},
    };
    for (const Brand& k : brands)
        if (is_type(b, k.brand)) return k.suffix;
    if (memcmp(b, "3gp", 3) == 0 || memcmp(b, "3gg", 3) == 0 || memcmp(b, "3ge", 3) == 0 ||
        memcmp(b, "3gs", 3) == 0 || memcmp(b, "3gr", 3) == 0)
        return "3gp";
    if (memcmp(b, "3g2", 3) == 0) return "3g2";
    return nullptr;
}

// The suffix of a file-type box: its major brand's, else the first telling compatible
// brand's (an image collection "mif1" says heic or avif there), else "heif" for a bare
// image collection.
const char* suffix_of_file_type(const uint8_t* box, int64_t size) {
    if (const char* s = suffix_of_brand(box + 8)) return s;
    bool collection = is_type(box + 8, "mif1") || is_type(box + 8, "msf1");
    for (int64_t at = 16; at + 4 <= size; at += 4) {
        const uint8_t* b = box + at;
        if (is_type(b, "mif1") || is_type(b, "msf1")) collection = true;
        const char* s = suffix_of_brand(b);
        if (!s) continue;
        // A picture brand counts only in an image collection: movies list them too.
        if ((strcmp(s, "heic") == 0 || strcmp(s, "avif") == 0) && !collection) continue;
        return s;
    }
    return collection ? "heif" : nullptr;
}

// The row that reports a suffix (its kind text): m4v files are mp4's, 3g2 files 3gp's,
// bare image collections heic's.
const char* row_of_suffix(const char* suffix) {
    if (strcmp(suffix, "m4v") == 0) return "mp4";
    if (strcmp(suffix, "3g2") == 0) return "3gp";
    if (strcmp(suffix, "heif") == 0) return "heic";
    return suffix;
}

bool is_picture(const char* suffix) {
    return strcmp(suffix, "heic") == 0 || strcmp(suffix, "heif") == 0 || strcmp(suffix, "avif") == 0;
}

}  // namespace

// kind: the row's family ("mp4", "m4a", "3gp", "mov", "heic", "avif"); the candidate is
// the first box's size field (the header holds four wildcards before the type).
PICTAVO_EXTRACTOR(extract_isobmff) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    auto first = v.u32be(0);
    auto first_type = v.equals(4, "ftyp");
    if (!first || !first_type) return cand.need_more();

    const char* suffix = "mov";  // QuickTime without a file-type box
    if (*first_type) {
        const int64_t size = *first;
        if (size < 16 || size > kMaxFileTypeBox || size % 4 != 0) return cand.skip();
        if (!v.has(0, size)) return cand.need_more();
        suffix = suffix_of_file_type(v.bytes(0), size);
        if (!suffix) return cand.skip();
    }
    // Each family's row reads the file-type box; only the row of its family walks on.
    if (strcmp(row_of_suffix(suffix), cand.kind) != 0) return cand.skip();
    const bool picture = is_picture(suffix);
    const int64_t limit = static_cast<int64_t>(picture ? kMaxPicture : kMaxMovie);

    FarBytes& far = cand.far();
    bool movie = false, meta = false, media = false;
    bool cut = false;
    int64_t q = 0;
    for (int boxes = 0; boxes < kMaxBoxes; ++boxes) {
        uint8_t h[16];
        FarBytes::Result got = far.get(q, h, 8);
        if (got == FarBytes::kUnknown) return cand.need_more();
        // The input ends right after the last box, or a few bytes after it: those are
        // not taken for a cut box.
        if (got == FarBytes::kPastEnd) break;
        const uint8_t* type = h + 4;
        if (!top_level(type) || (q > 0 && is_type(type, "ftyp"))) break;
        if ((movie && is_type(type, "moov")) || (meta && is_type(type, "meta"))) break;
        uint64_t size = extract::be32(h);
        bool last = false;
        if (size == 1) {
            got = far.get(q + 8, h + 8, 8);
            if (got == FarBytes::kUnknown) return cand.need_more();
            if (got == FarBytes::kPastEnd) break;
            size = extract::be64(h + 8);
            if (size < 16) break;
        } else if (size == 0) {
            // The box runs to the end of the file (a writer that streamed or stopped
            // before it could go back to write the size): here, to the input's end,
            // when that lies within the type's limit; past it nothing tells the end.
            if (far.to_end() < 0) return cand.need_more();
            size = static_cast<uint64_t>(far.to_end() - q);
            last = true;
        } else if (size < 8) {
            break;
        }
        if (size > static_cast<uint64_t>(limit - q)) return cand.skip();
        if (is_type(type, "moov")) movie = true;
        if (is_type(type, "meta")) meta = true;
        if (is_type(type, "mdat") || is_type(type, "moof")) media = true;
        q += static_cast<int64_t>(size);
        if (last) break;
        if (far.to_end() >= 0 && q > far.to_end()) {
            cut = true;
            break;
        }
    }
    const bool whole = picture ? meta : (movie && media);
    if (!whole || q <= 0) return cand.skip();
    // A file cut by the end of the input is kept, cut there.
    int64_t len = q;
    if (cut) len = far.to_end();
    extract::set_extension(cand.spec, suffix);
    cand.report(static_cast<uint64_t>(len));
    return v.at(len);
}
