// Layered pictures (PSD, and PSB for large ones): a 26-byte header, three sections each
// led by its length (colour modes, image resources, layers and masks), then the merged
// image: raw rows, or run-length rows whose byte counts stand in a table before them.
#include "engine/extract_common.h"
#include "engine/extractors.h"

using extract::FarBytes;

namespace {

constexpr int64_t kMaxPsd = int64_t{4} << 30;

}  // namespace

PICTAVO_EXTRACTOR(extract_psd) {
    const CheckedBytes& v = cand.view;
    if (const uint8_t* past = cand.past_own_find()) return past;
    FarBytes& far = cand.far();
    auto more = [&] { return cand.need_more(); };

    auto version = v.u16be(4);
    auto channels = v.u16be(12);
    auto height = v.u32be(14);
    auto width = v.u32be(18);
    auto depth = v.u16be(22);
    auto mode = v.u16be(24);
    if (!version || !channels || !height || !width || !depth || !mode) return more();
    const bool large = *version == 2;
    const uint32_t side = large ? 300000 : 30000;
    if ((*version != 1 && !large) || *channels < 1 || *channels > 56 || *height < 1 || *height > side ||
        *width < 1 || *width > side || (*depth != 1 && *depth != 8 && *depth != 16 && *depth != 32) || *mode > 9)
        return cand.skip();

    int64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        // The layers section of a large document has a 64-bit length.
        const int n = large && section == 2 ? 8 : 4;
        uint8_t b[8];
        const auto got = far.get(at, b, n);
        if (got == FarBytes::kUnknown) return more();
        if (got != FarBytes::kRead) return cand.skip();
        const uint64_t len = n == 8 ? extract::be64(b) : extract::be32(b);
        if (len > static_cast<uint64_t>(kMaxPsd - at)) return cand.skip();
        at += n + static_cast<int64_t>(len);
    }
    uint8_t b[4];
    auto got = far.get(at, b, 2);
    if (got == FarBytes::kUnknown) return more();
    if (got != FarBytes::kRead) return cand.skip();
    const uint32_t compression = (uint32_t{b[0]} << 8) | b[1];
    at += 2;
    const int64_t rows = int64_t{*channels} * *height;
    if (compression == 0) {
        at += rows * ((int64_t{*width} * *depth + 7) / 8);
    } else if (compression == 1) {
        const int size = large ? 4 : 2;
        int64_t data = 0;
        for (int64_t row = 0; row < rows; ++row) {
            got = far.get(at + row * size, b, size);
            if (got == FarBytes::kUnknown) return more();
            if (got != FarBytes::kRead) return cand.skip();
            data += size == 4 ? extract::be32(b) : (uint32_t{b[0]} << 8) | b[1];
        }
        at += rows * size + data;
    } else {
        return cand.skip();  // compressed by zip: no length to tell the end by
    }
    if (at > kMaxPsd) return cand.skip();
    // A picture cut by the end of the input is kept, cut there.
    if (far.to_end() >= 0 && at > far.to_end()) at = far.to_end();
    if (far.to_end() < 0 && at > v.hi()) return more();
    extract::set_extension(cand.spec, large ? "psb" : "psd");
    cand.report(static_cast<uint64_t>(at));
    return v.at(at);
}
