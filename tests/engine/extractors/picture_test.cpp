// JPEG, PNG, GIF, BMP: crafted cases and the committed pictures.
#include <algorithm>
#include <cstring>

#include "cases.h"

namespace {

int64_t i64(size_t v) { return static_cast<int64_t>(v); }

// SOI, APPn, optional DQT and DHT, SOF, SOS, scan bytes, EOI.
Bytes jpeg(uint8_t app = 0xE0, bool dqt = true, bool dht = true, size_t scan = 200) {
    Bytes b = {0xFF, 0xD8, 0xFF, app};
    append_u16be(b, 16);
    append(b, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    if (dqt) {
        append(b, Bytes{0xFF, 0xDB});
        append_u16be(b, 67);
        append(b, filler(65, 1));
    }
    if (dht) {
        append(b, Bytes{0xFF, 0xC4});
        append_u16be(b, 31);
        append(b, filler(29, 2));
    }
    append(b, Bytes{0xFF, 0xC0});
    append_u16be(b, 17);
    append(b, filler(15, 3));
    append(b, Bytes{0xFF, 0xDA});
    append_u16be(b, 12);
    append(b, filler(10, 4));
    append(b, filler(scan, 0x55));
    append(b, Bytes{0xFF, 0xD9});
    return b;
}

// Where a JPEG's coded data begins: past its SOI and every segment up to and with the
// first start of scan. The search goes on there, as nothing in coded data is a file's.
int64_t coded_data(const Bytes& b) {
    size_t p = 2;
    while (p + 4 <= b.size() && b[p] == 0xFF) {
        const uint8_t code = b[p + 1];
        p += 2 + (size_t{b[p + 2]} << 8 | b[p + 3]);
        if (code == 0xDA) break;
    }
    return i64(p);
}

// A multi-picture index segment listing this picture (first_size bytes) and a second one
// second_offset bytes after the index's TIFF header, as cameras write it.
Bytes mpf_segment(uint32_t first_size, uint32_t second_size, uint32_t second_offset) {
    Bytes body = text(std::string("MPF\0MM\0\x2a", 8));
    append_u32be(body, 8);
    append_u16be(body, 3);
    append(body, Bytes{0xB0, 0x00, 0, 7, 0, 0, 0, 4, '0', '1', '0', '0'});
    append(body, Bytes{0xB0, 0x01, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2});
    append(body, Bytes{0xB0, 0x02, 0, 7, 0, 0, 0, 32, 0, 0, 0, 50});
    append_u32be(body, 0);
    for (const uint32_t e : {0x20030000u, first_size, 0u, 0u, 0x00010001u, second_size, second_offset, 0u})
        append_u32be(body, e);
    Bytes b = {0xFF, 0xE2};
    append_u16be(b, static_cast<uint16_t>(body.size() + 2));
    append(b, body);
    return b;
}

// A camera's picture: SOI, APP1 (Exif) holding a thumbnail with its own SOI and EOI,
// optionally a multi-picture index, the picture itself; then the second picture the
// index lists (a large preview), or none when second is empty.
Bytes camera(const Bytes& second, uint32_t listed_size = 0) {
    const Bytes thumbnail = jpeg(0xE0, true, true, 40);
    const Bytes picture = jpeg();
    Bytes app1 = {0xFF, 0xE1};
    append_u16be(app1, static_cast<uint16_t>(2 + 6 + 30 + thumbnail.size()));
    append(app1, std::string("Exif\0\0", 6));
    append(app1, filler(30, 0x4D));
    append(app1, thumbnail);
    const size_t index_size = second.empty() ? 0 : mpf_segment(0, 0, 0).size();
    const auto first_size = static_cast<uint32_t>(2 + app1.size() + index_size + picture.size() - 2);
    const auto tiff = static_cast<uint32_t>(2 + app1.size() + 8);
    Bytes b = {0xFF, 0xD8};
    append(b, app1);
    if (!second.empty())
        append(b, mpf_segment(first_size, listed_size ? listed_size : static_cast<uint32_t>(second.size()),
                              first_size - tiff));
    b.insert(b.end(), picture.begin() + 2, picture.end());
    append(b, second);
    return b;
}

Bytes png_chunk(const std::string& type, const Bytes& data) {
    Bytes b;
    append_u32be(b, static_cast<uint32_t>(data.size()));
    append(b, type);
    append(b, data);
    append_u32be(b, 0x12345678);  // CRC, not checked
    return b;
}

Bytes png(uint32_t width = 10, uint32_t height = 10, size_t idat = 120) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    append_u32be(ihdr, width);
    append_u32be(ihdr, height);
    append(ihdr, Bytes{8, 2, 0, 0, 0});
    append(b, png_chunk("IHDR", ihdr));
    append(b, png_chunk("IDAT", filler(idat, 0x21)));
    append(b, png_chunk("IEND", {}));
    return b;
}

Bytes gif(const std::string& version = "9a") {
    Bytes b = text("GIF8" + version);
    append_u16le(b, 32);
    append_u16le(b, 24);
    append(b, Bytes{0x80, 0, 0});
    append(b, filler(6, 0x40));  // colour table
    append(b, Bytes{0x2C, 0, 0, 0, 0, 32, 0, 24, 0, 0, 2, 5, 0x84, 0x8F, 0xA9, 0xCB, 0xED});
    append(b, Bytes{0x00, 0x3B});
    return b;
}

Bytes bmp(int32_t width = 8, int32_t height = 4, uint32_t header = 40) {
    const uint32_t size = 54 + static_cast<uint32_t>(width) * 3 * 4 + 42;
    Bytes b = text("BM");
    append_u32le(b, size);
    append_u32le(b, 0);
    append_u32le(b, 54);
    append_u32le(b, header);
    append_u32le(b, static_cast<uint32_t>(width));
    append_u32le(b, static_cast<uint32_t>(height));
    append_u16le(b, 1);
    append_u16le(b, 24);
    append_u32le(b, 0);  // not compressed
    append_u32le(b, static_cast<uint32_t>(size - 54));
    b.resize(size, 0x7E);
    return b;
}

// Header, screen descriptor, global colour table, a graphic control extension, a
// comment, one image with a local colour table whose data holds 00 3B, the trailer.
Bytes gif_blocks() {
    Bytes b = text("GIF89a");
    append_u16le(b, 16);
    append_u16le(b, 16);
    append(b, Bytes{0x81, 0, 0});          // 4-entry global table
    append(b, filler(12, 0x40));
    append(b, Bytes{0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    append(b, Bytes{0x21, 0xFE, 3, 'h', 'i', '!', 0});
    append(b, Bytes{0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0x80});  // 2-entry local table
    append(b, filler(6, 0x41));
    append(b, Bytes{2, 10, 0x00, 0x3B, 0x00, 0x3B, 1, 2, 3, 4, 5, 6, 200});
    append(b, filler(200, 0x3B));
    append(b, Bytes{0x00, 0x3B});
    return b;
}

TEST(PictureExtractors, CraftedCases) {
    const Bytes j = jpeg();
    const Bytes p = png();
    const Bytes g = gif();
    const Bytes m = bmp();
    Bytes png_wide = png(3001, 10);
    Bytes png_negative = p;
    put_u32be(png_negative, 33, 0x80000000);  // IDAT length
    Bytes png_type = p;
    png_type[33 + 4 + 124 + 4 + 4] = 0x01;  // type byte of the chunk after IDAT
    Bytes bmp_top_down = bmp(8, -4);
    Bytes bmp_small = bmp();
    put_u32le(bmp_small, 2, 100);
    Bytes jpeg_past = jpeg();
    put_u16be(jpeg_past, 22, 0x4000);  // DQT length runs past the data
    Bytes png_empty = png(0, 10);
    Bytes png_ihdr = p;
    put_text(png_ihdr, 12, "IHDX");
    const Bytes gb = gif_blocks();
    Bytes gif_odd = gb;
    gif_odd[6 + 7 + 12] = 0x20;  // no block starts with this byte
    Bytes gif_no_image = text("GIF89a");
    append(gif_no_image, Bytes{16, 0, 16, 0, 0, 0, 0, 0x3B});
    // One image whose sub-blocks run over offset 512, a block boundary, then end.
    Bytes gif_long = text("GIF89a");
    append(gif_long, Bytes{16, 0, 16, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 2});
    while (gif_long.size() < 700) {
        gif_long.push_back(100);
        gif_long.resize(gif_long.size() + 100, 0x55);
    }
    append(gif_long, Bytes{0, 0x3B});
    Bytes gif_over_another = gif_long;
    put_text(gif_over_another, 512, "GIF89a");  // inside a sub-block: the start of another picture
    Bytes bmp_compressed = bmp();
    put_u32le(bmp_compressed, 30, 7);
    Bytes bmp_planes = bmp();
    put_u16le(bmp_planes, 26, 2);

    const Bytes shot = camera({});
    const Bytes preview = jpeg(0xE0, true, true, 80);
    const Bytes pair = camera(preview);
    const uint64_t pair_first = pair.size() - preview.size();
    Bytes pair_overwritten = pair;
    std::fill(pair_overwritten.begin() + i64(pair_first), pair_overwritten.end(), 0x11);
    const Bytes pair_short = camera(preview, static_cast<uint32_t>(preview.size() - 1));

    const std::vector<Case> cases = {
        {"jpeg with DQT and DHT ends at its first EOI", "jpg", with_tail(j, 100),
         Expect::accept(j.size(), "jpg", coded_data(j))},
        {"jpeg APP1 first segment", "jpg", with_tail(jpeg(0xE1), 100), Expect::accept(j.size(), "jpg", coded_data(j))},
        {"jpeg without DHT is skipped", "jpg", with_tail(jpeg(0xE0, true, false), 100), Expect::reject(3)},
        {"jpeg without DQT is skipped", "jpg", with_tail(jpeg(0xE0, false, true), 100), Expect::reject(3)},
        {"jpeg whose header is FF D8 FF DB", "jpg", with_tail(jpeg(0xDB), 100),
         Expect::accept(j.size(), "jpg", coded_data(j))},
        {"jpeg with a comment first", "jpg", with_tail(jpeg(0xFE), 100), Expect::accept(j.size(), "jpg", coded_data(j))},
        {"jpeg whose first segment is a frame header", "jpg", with_tail(jpeg(0xC0), 100), Expect::reject(3)},
        {"jpeg with 127 bytes left", "jpg", j, Expect::needs_more(), 0, 127},
        {"jpeg without EOI in the data", "jpg", Bytes(j.begin(), j.end() - 2), Expect::needs_more()},
        {"jpeg segment longer than the data", "jpg", jpeg_past, Expect::needs_more()},
        // The marker after the last segment would be read past the data.
        {"jpeg whose segments end exactly at the data's end", "jpg", j, Expect::needs_more(), 0, 139},

        // The thumbnail's EOI in the Exif segment is not the picture's end.
        {"jpeg with an Exif thumbnail ends at its own EOI", "jpg", with_tail(shot, 100),
         Expect::accept(shot.size(), "jpg", coded_data(shot))},
        {"jpeg with a preview its index lists ends after the preview", "jpg", with_tail(pair, 100),
         Expect::accept(pair.size(), "jpg")},
        {"jpeg whose listed preview is overwritten is the first picture", "jpg", pair_overwritten,
         Expect::accept(pair_first, "jpg", coded_data(pair))},
        {"jpeg whose listed preview runs past the index's size", "jpg", with_tail(pair_short, 100),
         Expect::accept(pair_first, "jpg", coded_data(pair_short))},
        {"jpeg whose listed preview lies past the data", "jpg", pair, Expect::needs_more(), 0,
         static_cast<int64_t>(pair.size()) - 1},
        {"jpeg whose listed preview is cut by the input's end", "jpg", pair,
         Expect::accept(pair_first, "jpg", coded_data(pair)), 0,
         static_cast<int64_t>(pair.size()) - 1, Guard::after, true},

        {"png up to IEND", "png", with_tail(p, 64), Expect::accept(p.size(), "png")},
        {"png 3001 pixels wide", "png", with_tail(png_wide, 64), Expect::accept(p.size(), "png")},
        {"png 0 pixels wide", "png", with_tail(png_empty, 64), Expect::reject(8)},
        {"png without IHDR first", "png", with_tail(png_ihdr, 64), Expect::reject(8)},
        {"png chunk length past 2^31", "png", with_tail(png_negative, 64), Expect::reject(8)},
        {"png chunk type not letters", "png", with_tail(png_type, 64), Expect::reject(8)},
        {"png ending the input", "png", p, Expect::accept(p.size(), "png"), 0, -1, Guard::after, true},
        {"png cut by the input's end", "png", p, Expect::accept(100, "png"), 0, 100, Guard::after, true},
        {"png with 99 bytes", "png", p, Expect::needs_more(), 0, 99},
        // Literally "return q": a chunk running past the data gave the file up.
        {"png chunk past the data", "png", p, Expect::needs_more(), 0, 120},
        // The next chunk's type lies past the data.
        {"png data ends inside the IDAT CRC", "png", p, Expect::needs_more(), 0, 33 + 12 + 120 - 2},

        {"gif89a to its trailer", "gif", with_tail(g, 50), Expect::accept(g.size(), "gif")},
        {"gif87a", "gif", with_tail(gif("7a"), 50), Expect::accept(g.size(), "gif")},
        {"GIF8 then other bytes", "gif", with_tail(gif("zz"), 50), Expect::reject(4)},
        {"gif blocks walked, 00 3B in its image data", "gif", with_tail(gb, 50), Expect::accept(gb.size(), "gif")},
        {"gif block of no kind", "gif", with_tail(gif_odd, 50), Expect::reject(4)},
        {"gif sub-blocks over a block boundary", "gif", with_tail(gif_long, 50), Expect::accept(gif_long.size(), "gif")},
        {"gif sub-blocks over another gif's start", "gif", with_tail(gif_over_another, 50), Expect::reject(4)},
        {"gif without an image", "gif", with_tail(gif_no_image, 50), Expect::reject(4)},
        {"gif cut inside its image data", "gif", gb, Expect::needs_more(), 0, 60},
        {"gif without trailer", "gif", Bytes(g.begin(), g.end() - 1), Expect::needs_more()},
        {"gif with 5 bytes", "gif", g, Expect::needs_more(), 0, 5},

        {"bmp of its size field", "bmp", with_tail(m, 40), Expect::accept(m.size(), "bmp")},
        {"bmp top-down", "bmp", with_tail(bmp_top_down, 40), Expect::accept(m.size(), "bmp")},
        {"bmp compression of no kind", "bmp", with_tail(bmp_compressed, 40), Expect::reject(2)},
        {"bmp of two planes", "bmp", with_tail(bmp_planes, 40), Expect::reject(2)},
        {"bmp cut by the input's end", "bmp", m, Expect::accept(100, "bmp"), 0, 100, Guard::after, true},
        {"bmp size 100", "bmp", with_tail(bmp_small, 40), Expect::reject(2)},
        {"bmp header size 1001", "bmp", with_tail(bmp(8, 4, 1001), 40), Expect::reject(2)},
        {"bmp rows past its size field", "bmp", with_tail(bmp(8, 2001), 40), Expect::reject(2)},
        {"bmp larger than the data", "bmp", m, Expect::needs_more(), 0, static_cast<int64_t>(m.size()) - 1},
        {"bmp with 53 bytes", "bmp", m, Expect::needs_more(), 0, 53},
    };
    for (const Case& c : cases) check_case(c);
}

// A GIF whose image data is the sub-blocks given (each a length, that many bytes), then
// the empty one and the trailer.
Bytes gif_of_sub_blocks(const std::vector<uint8_t>& lengths) {
    Bytes b = text("GIF89a");
    append(b, Bytes{16, 0, 16, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 2});
    for (uint8_t len : lengths) {
        b.push_back(len);
        b.resize(b.size() + len, 0x01);  // payload bytes that would be lengths of one
    }
    append(b, Bytes{0x00, 0x3B});
    return b;
}

// A PNG of the IHDR chunk and n empty chunks, then IEND when ended.
Bytes png_of_empty_chunks(size_t n, bool ended) {
    Bytes b = png();
    b.resize(33);
    for (size_t i = 0; i < n; ++i) append(b, png_chunk("tEXt", {}));
    if (ended) append(b, png_chunk("IEND", {}));
    return b;
}

// Chains of the shortest sub-blocks and chunks, as hostile data is made of: each ends
// where its rules say, at every place the stepping can stand.
TEST(PictureExtractors, ShortSubBlocksAndEmptyChunksEndWhereTheirRulesSay) {
    std::vector<Case> cases;
    for (size_t n = 0; n < 20; ++n) {
        const Bytes ones = gif_of_sub_blocks(std::vector<uint8_t>(n, 1));
        cases.push_back({"gif of " + std::to_string(n) + " one-byte sub-blocks", "gif", with_tail(ones, 50),
                         Expect::accept(ones.size(), "gif")});
        std::vector<uint8_t> mixed(n, 1);
        for (size_t i = 0; i < n; i += 3) mixed[i] = static_cast<uint8_t>(1 + i % 7);
        const Bytes mixed_gif = gif_of_sub_blocks(mixed);
        cases.push_back({"gif of " + std::to_string(n) + " short sub-blocks", "gif", with_tail(mixed_gif, 50),
                         Expect::accept(mixed_gif.size(), "gif")});
    }
    // One-byte sub-blocks over the next block, where another picture starts.
    Bytes over = gif_of_sub_blocks(std::vector<uint8_t>(300, 1));
    put_text(over, 512, "GIF89a");
    cases.push_back({"gif of one-byte sub-blocks over another gif's start", "gif", over, Expect::reject(4)});
    const Bytes long_run = gif_of_sub_blocks(std::vector<uint8_t>(3000, 1));
    cases.push_back({"gif of one-byte sub-blocks over blocks", "gif", with_tail(long_run, 50),
                     Expect::accept(long_run.size(), "gif")});

    const Bytes chain = png_of_empty_chunks(500, true);
    cases.push_back({"png of empty chunks to IEND", "png", with_tail(chain, 64), Expect::accept(chain.size(), "png")});
    // Empty chunks up to bytes that are no chunk header, as in each block of a hostile image.
    cases.push_back({"png of empty chunks into other bytes", "png", with_tail(png_of_empty_chunks(39, false), 64, 0x20),
                     Expect::reject(8)});
    const Bytes open_chain = png_of_empty_chunks(500, false);
    cases.push_back({"png of empty chunks ending the input", "png", open_chain,
                     Expect::accept(open_chain.size(), "png"), 0, -1, Guard::after, true});
    cases.push_back({"png of empty chunks past the data", "png", chain, Expect::needs_more(), 0,
                     static_cast<int64_t>(chain.size()) - 5});
    for (const Case& c : cases) check_case(c);
}

TEST(PictureExtractors, GifWritesItsScreenSizeIntoTheComment) {
    Harness h("gif");
    Outcome out = h.run(with_tail(gif(), 10));
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_STREQ(h.spec()->comment, "32 x 24");
}

TEST(PictureExtractors, CommittedPicturesAreTakenWhole) {
    struct Row {
        const char* file;
        const char* type;
    };
    for (const Row& r : {Row{"photo.jpg", "jpg"}, Row{"picture.png", "png"}, Row{"picture.gif", "gif"},
                         Row{"picture.bmp", "bmp"}}) {
        const Bytes f = fixture(r.file);
        const bool jpeg_file = strcmp(r.type, "jpg") == 0;
        check_case({r.file, r.type, with_tail(f, 4096, 0),
                    Expect::accept(f.size(), r.type, jpeg_file ? std::optional<int64_t>(coded_data(f)) : std::nullopt)});
        // Cut one byte short, each asks for more data.
        check_case({std::string(r.file) + " cut short", r.type, f, Expect::needs_more(), 0,
                    static_cast<int64_t>(f.size()) - 1});
    }
}

// Pictures of several MiB, past their types' longer look at a candidate, carved whole
// by the whole engine from an image file.
TEST(PictureExtractors, PicturesOfSeveralMegabytesAreFoundWhole) {
    struct Placed {
        const char* type;
        Bytes file;
    };
    const uint32_t mib3 = 3u << 20;
    Bytes big_png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    append_u32be(ihdr, 4000);
    append_u32be(ihdr, 3000);
    append(ihdr, Bytes{8, 2, 0, 0, 0});
    append(big_png, png_chunk("IHDR", ihdr));
    append(big_png, png_chunk("IDAT", filler(mib3, 0x21)));
    append(big_png, png_chunk("IEND", {}));
    Bytes big_bmp = bmp(1024, 1024);  // 24 bits: 3 MiB of rows
    put_u32le(big_bmp, 2, 54 + mib3);
    put_u32le(big_bmp, 34, mib3);
    big_bmp.resize(54 + mib3, 0x7E);
    Bytes big_gif = text("GIF89a");
    append(big_gif, Bytes{0, 4, 0, 4, 0, 0, 0});
    append(big_gif, Bytes{0x2C, 0, 0, 0, 0, 0, 4, 0, 4, 0, 8});
    for (uint32_t i = 0; i < (mib3 / 256); ++i) {
        big_gif.push_back(255);
        big_gif.resize(big_gif.size() + 255, 0x3B);
    }
    append(big_gif, Bytes{0x00, 0x3B});
    const std::vector<Placed> placed = {{"png", big_png}, {"bmp", big_bmp}, {"gif", big_gif}};

    Bytes bytes(4096, 0x11);
    Carved expected;
    for (const Placed& p : placed) {
        expected.push_back({bytes.size(), p.file.size()});
        append(bytes, p.file);
        bytes.resize((bytes.size() + 4096) / 4096 * 4096, 0x11);
    }
    const ImageFile image;
    image.write(bytes);
    Carved found = carve_file(image.path(), "png,bmp,gif");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// Photos longer than the JPEG type's look (20 MiB) end at their EOI however far on, in one
// piece or over the look's end; a picture cut short before the next one's start is no
// find, and the next one is whole.
TEST(PictureExtractors, PhotosLongerThanTheLookEndAtTheirEoi) {
    const size_t mib = 1u << 20;
    const Bytes big = jpeg(0xE0, true, true, 30 * mib);
    Bytes over = jpeg(0xE0, true, true, 20 * mib);  // its EOI across the look's end
    Bytes cut = jpeg(0xE0, true, true, 24 * mib);
    cut.resize(cut.size() - 2);                           // no EOI: the next picture follows
    cut.resize((cut.size() + 4095) / 4096 * 4096, 0x55);
    const Bytes next = jpeg(0xE0, true, true, 3000);
    Bytes bytes(4096, 0x11);
    Carved expected;
    const Bytes* const files[] = {&big, &over, &cut, &next};
    for (const Bytes* file : files) {
        if (file != &cut) expected.push_back({bytes.size(), file->size()});
        append(bytes, *file);
        bytes.resize((bytes.size() + 4095) / 4096 * 4096, 0x11);
    }
    bytes.resize(bytes.size() + 4096, 0x11);
    const ImageFile image;
    image.write(bytes);
    EXPECT_EQ(carve_file(image.path(), "jpg"), expected);
}

// A PNG whose last chunk header lies across the end of the 4 MiB chunk it starts in,
// read in two pieces, and chunks without IEND that run to the input's end.
TEST(PictureExtractors, PngChunksOverAChunkEndAndToTheInputsEndAreFoundWhole) {
    const size_t at = 4096;
    const size_t header_at = (4u << 20) - 4;  // IEND's header: 4 bytes each side
    Bytes across = png();
    across.resize(33);
    append(across, png_chunk("IDAT", filler(header_at - at - 33 - 12, 0x21)));
    append(across, png_chunk("IEND", {}));
    Bytes bytes(at, 0x11);
    append(bytes, across);
    bytes.resize((bytes.size() / 512 + 2) * 512, 0x11);
    const size_t open_at = bytes.size();
    append(bytes, png_of_empty_chunks(2000, false));
    const ImageFile image;
    image.write(bytes);
    EXPECT_EQ(carve_file(image.path(), "png"),
              (Carved{{at, across.size()}, {open_at, bytes.size() - open_at}}));
}

// A TIFF of one directory at 8 (entries in tag order), its values and strips after it.
struct Tiff {
    bool little = true;
    struct Field {
        uint16_t tag, type;
        std::vector<uint32_t> values;  // shorts or longs
        std::string text;              // or ASCII
    };
    std::vector<Field> fields;
    std::vector<size_t> strips = {300, 200};  // strip sizes
    uint32_t next = 0;                        // next directory (0: none)
    bool canon = false;                       // "CR" and version 2 at 8, the directory at 16

    void put(Bytes& b, size_t at, uint32_t v, int n) const {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (little ? i : n - 1 - i)));
    }
    Bytes build() const {
        const size_t dir = canon ? 16 : 8;
        std::vector<Field> all = fields;
        // Strip offsets and sizes, filled in once the layout is known.
        all.push_back({273, 4, std::vector<uint32_t>(strips.size()), ""});
        all.push_back({279, 4, std::vector<uint32_t>(strips.begin(), strips.end()), ""});
        std::sort(all.begin(), all.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        const size_t after = dir + 2 + 12 * all.size() + 4;
        Bytes b(after, 0);
        b[0] = b[1] = little ? 'I' : 'M';
        put(b, 2, 42, 2);
        put(b, 4, static_cast<uint32_t>(dir), 4);
        if (canon) put_text(b, 8, std::string("CR\x02\0", 4));
        put(b, dir, static_cast<uint32_t>(all.size()), 2);
        size_t data = after;
        for (const Field& f : all) data += f.text.empty() ? (f.values.size() * (f.type == 3 ? 2 : 4) > 4 ? f.values.size() * (f.type == 3 ? 2 : 4) : 0)
                                                       : (f.text.size() + 1 > 4 ? f.text.size() + 1 : 0);
        std::vector<uint32_t> offsets;
        size_t strip_at = data;
        for (size_t n : strips) {
            offsets.push_back(static_cast<uint32_t>(strip_at));
            strip_at += n;
        }
        size_t value_at = after;
        for (size_t i = 0; i < all.size(); ++i) {
            Field f = all[i];
            if (f.tag == 273) f.values = offsets;
            const size_t e = dir + 2 + 12 * i;
            put(b, e, f.tag, 2);
            put(b, e + 2, f.type, 2);
            const int size = f.type == 3 ? 2 : 4;
            Bytes bytes;
            if (!f.text.empty()) {
                put(b, e + 4, static_cast<uint32_t>(f.text.size() + 1), 4);
                bytes.assign(f.text.begin(), f.text.end());
                bytes.push_back(0);
            } else {
                put(b, e + 4, static_cast<uint32_t>(f.values.size()), 4);
                bytes.resize(f.values.size() * size);
                for (size_t k = 0; k < f.values.size(); ++k) put(bytes, k * size, f.values[k], size);
            }
            if (bytes.size() <= 4) {
                for (size_t k = 0; k < bytes.size(); ++k) b[e + 8 + k] = bytes[k];
            } else {
                put(b, e + 8, static_cast<uint32_t>(value_at), 4);
                b.resize(value_at + bytes.size());
                std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(value_at));
                value_at += bytes.size();
            }
        }
        put(b, after - 4, next, 4);
        b.resize(strip_at, 0x77);
        return b;
    }
};

TEST(PictureExtractors, TiffCases) {
    Tiff plain;
    plain.fields = {{256, 3, {64}, ""}, {257, 3, {48}, ""}, {258, 3, {8, 8, 8}, ""}};
    const Bytes t = plain.build();
    Tiff big = plain;
    big.little = false;
    Tiff nikon = plain;
    nikon.fields.push_back({271, 2, {}, "NIKON CORPORATION"});
    Tiff sony = plain;
    sony.fields.push_back({271, 2, {}, "SONY"});
    Tiff dng = plain;
    dng.fields.push_back({50706, 1, {1, 4, 0, 0}, ""});
    Tiff canon = plain;
    canon.canon = true;
    Tiff loop = plain;
    loop.next = 8;  // the directory names itself as the next one
    Tiff far_strip = plain;
    Bytes far = far_strip.build();
    // The second strip's offset: 2 GiB on.
    Tiff none = plain;
    none.strips.clear();
    Bytes no_strips = none.build();
    Bytes empty_dir = t;
    put_u16le(empty_dir, 8, 0);
    const Bytes scan = fixture("scan.tif");
    const Bytes tiles = fixture("tiles.tif");
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };

    // The offset array of the strips lies after the directory; its second entry is the far one.
    const size_t strip_array = 8 + 2 + 12 * 5 + 4 + 6;  // after the three shorts of 258
    put_u32le(far, strip_array + 4, 0x80000000u);

    const std::vector<Case> cases = {
        {"tiff to its last strip", "tif", tail(t), Expect::accept(t.size(), "tif")},
        {"big-endian tiff", "tif", tail(big.build()), Expect::accept(t.size(), "tif")},
        {"nikon raw", "tif", tail(nikon.build()), Expect::accept(nikon.build().size(), "nef")},
        {"sony raw", "tif", tail(sony.build()), Expect::accept(sony.build().size(), "arw")},
        {"digital negative", "tif", tail(dng.build()), Expect::accept(dng.build().size(), "dng")},
        {"canon raw", "tif", tail(canon.build()), Expect::accept(canon.build().size(), "cr2")},
        {"directory that names itself next", "tif", tail(loop.build()), Expect::accept(t.size(), "tif")},
        {"committed tiff in strips", "tif", tail(scan), Expect::accept(scan.size(), "tif")},
        {"committed big-endian tiff in tiles", "tif", tail(tiles), Expect::accept(tiles.size(), "tif")},
        {"tiff cut by the input's end", "tif", t, Expect::accept(t.size() - 50, "tif"), 0, i64(t.size()) - 50,
         Guard::after, true},
        {"strip 2 GiB on", "tif", tail(far), Expect::reject(4)},
        {"no strips or tiles", "tif", tail(no_strips), Expect::reject(4)},
        {"empty directory", "tif", tail(empty_dir), Expect::reject(4)},
        {"strip past the data", "tif", t, Expect::needs_more(), 0, i64(t.size()) - 1},
        {"directory past the data", "tif", t, Expect::needs_more(), 0, 12},
    };
    for (const Case& c : cases) check_case(c);
}

// Header, the three sections by their lengths, then raw or run-length rows.
Bytes psd(uint16_t compression, uint16_t version = 1) {
    Bytes b = text("8BPS");
    append_u16be(b, version);
    b.resize(12, 0);
    append_u16be(b, 3);   // channels
    append_u32be(b, 4);   // height
    append_u32be(b, 10);  // width
    append_u16be(b, 8);
    append_u16be(b, 3);   // RGB
    append_u32be(b, 0);   // colour modes
    append_u32be(b, 12);  // image resources
    append(b, filler(12, 0x33));
    if (version == 2) append_u32be(b, 0);
    append_u32be(b, 8);  // layers and masks
    append(b, filler(8, 0x44));
    append_u16be(b, compression);
    if (compression == 0) {
        append(b, filler(3 * 4 * 10, 0x55));
    } else {
        for (int row = 0; row < 12; ++row) {
            if (version == 2) append_u16be(b, 0);
            append_u16be(b, static_cast<uint16_t>(3 + row % 2));
        }
        for (int row = 0; row < 12; ++row) append(b, filler(3 + row % 2, 0x66));
    }
    return b;
}

TEST(PictureExtractors, PsdCases) {
    const Bytes raw = psd(0);
    const Bytes rle = psd(1);
    const Bytes large = psd(1, 2);
    Bytes zip_rows = psd(2);
    Bytes bad_depth = raw;
    put_u16be(bad_depth, 22, 7);
    Bytes long_section = raw;
    put_u32be(long_section, 30, 0xFFFFFFF0u);
    const Bytes committed = fixture("picture.psd");
    const Bytes committed_raw = fixture("raw.psd");
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    const std::vector<Case> cases = {
        {"raw rows", "psd", tail(raw), Expect::accept(raw.size(), "psd")},
        {"run-length rows", "psd", tail(rle), Expect::accept(rle.size(), "psd")},
        {"large document", "psd", tail(large), Expect::accept(large.size(), "psb")},
        {"committed run-length picture", "psd", tail(committed), Expect::accept(committed.size(), "psd")},
        {"committed raw picture", "psd", tail(committed_raw), Expect::accept(committed_raw.size(), "psd")},
        {"picture cut by the input's end", "psd", rle, Expect::accept(rle.size() - 5, "psd"), 0,
         i64(rle.size()) - 5, Guard::after, true},
        {"rows compressed by zip", "psd", tail(zip_rows), Expect::reject(4)},
        {"depth of no kind", "psd", tail(bad_depth), Expect::reject(4)},
        {"section past the largest document", "psd", tail(long_section), Expect::reject(4)},
        {"rows past the data", "psd", rle, Expect::needs_more(), 0, i64(rle.size()) - 1},
        {"header cut by the data", "psd", rle, Expect::needs_more(), 0, 20},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace

namespace {

// An XCF picture of 70 (or width) x 10 pixels (two tiles), one RGB layer, its tiles
// run-length coded (compression 1), raw (0) or as the compression property says.
struct XcfShape {
    uint32_t width = 70;
    uint8_t compression = 1;
    bool wide = false;          // version 11: 64-bit pointers
    int layer_links = 1;        // times the layer list names the one layer
    uint64_t last_tile = 0;     // where the second tile's pointer points, if not at its data
};

Bytes xcf(const XcfShape& shape = {}) {
    Bytes b = text(std::string(shape.wide ? "gimp xcf v011\0" : "gimp xcf v003\0", 14));
    auto pointer = [&](uint64_t to) {
        if (shape.wide) append_u32be(b, static_cast<uint32_t>(to >> 32));
        append_u32be(b, static_cast<uint32_t>(to));
    };
    // A pointer written as 0, to be set once its structure's place is known.
    auto slot = [&] {
        const size_t at = b.size();
        pointer(0);
        return at;
    };
    auto set = [&](size_t at, uint64_t to) {
        if (shape.wide) {
            put_u32be(b, at, static_cast<uint32_t>(to >> 32));
            at += 4;
        }
        put_u32be(b, at, static_cast<uint32_t>(to));
    };
    append_u32be(b, shape.width);
    append_u32be(b, 10);
    append_u32be(b, 0);                     // RGB
    if (shape.wide) append_u32be(b, 150);  // 8 bits a channel, gamma coded
    append_u32be(b, 17);
    append_u32be(b, 1);
    b.push_back(shape.compression);
    append_u32be(b, 0);
    append_u32be(b, 0);  // the end of the properties
    std::vector<size_t> links;
    for (int i = 0; i < shape.layer_links; ++i) links.push_back(slot());
    pointer(0);  // no more layers
    pointer(0);  // no channels
    for (size_t at : links) set(at, b.size());
    append_u32be(b, shape.width);
    append_u32be(b, 10);
    append_u32be(b, 0);
    append_u32be(b, 5);
    append(b, std::string("Back\0", 5));
    append_u32be(b, 0);
    append_u32be(b, 0);  // the layer's properties end
    const size_t hierarchy = slot();
    pointer(0);  // no mask
    set(hierarchy, b.size());
    append_u32be(b, shape.width);
    append_u32be(b, 10);
    append_u32be(b, 3);  // bytes a pixel
    const size_t level = slot();
    const size_t empty = slot();  // a smaller, empty level
    pointer(0);
    set(level, b.size());
    append_u32be(b, shape.width);
    append_u32be(b, 10);
    const size_t first = slot(), second = slot();
    pointer(0);
    set(empty, b.size());
    append_u32be(b, shape.width / 2);
    append_u32be(b, 5);
    pointer(0);
    set(first, b.size());
    if (shape.compression == 0) {
        append(b, filler(64 * 10 * 3, 0x40));
    } else {
        // 64 x 10 pixels: each channel one long run of one value.
        for (int channel = 0; channel < 3; ++channel) append(b, Bytes{127, 0x02, 0x80, static_cast<uint8_t>(channel)});
    }
    set(second, shape.last_tile ? shape.last_tile : b.size());
    if (shape.compression == 0) {
        append(b, filler((shape.width - 64) * 10 * 3, 0x50));
    } else if (shape.width != 70) {
        for (int channel = 0; channel < 3; ++channel) {
            append(b, Bytes{127, 0, 0, static_cast<uint8_t>(channel)});
            put_u16be(b, b.size() - 3, static_cast<uint16_t>((shape.width - 64) * 10));
        }
    } else {
        // 6 x 10 pixels: each channel 60 bytes as they are.
        for (int channel = 0; channel < 3; ++channel) {
            b.push_back(256 - 60);
            append(b, filler(60, static_cast<uint8_t>(0x40 + channel)));
        }
    }
    return b;
}

}  // namespace

// The file ends with its furthest structure: here the last tile, whose runs say its length.
TEST(PictureExtractors, XcfCases) {
    const Bytes picture = xcf();
    Bytes overrun = picture;
    overrun[148 + 2] = 0x81;  // a run longer than the tile
    const Bytes raw_wide = xcf({.compression = 0, .wide = true});
    // Two tiles of 64 x 10 pixels, both pointers at the first one's data.
    const Bytes shared_tile = xcf({.width = 128, .last_tile = 148});
    const std::vector<Case> cases = {
        {"xcf to the end of its last tile", "xcf", with_tail(picture, 64, 0), Expect::accept(picture.size(), "xcf")},
        {"xcf cut in its last tile asks for more", "xcf", picture, Expect::needs_more(), 0, i64(picture.size()) - 5},
        {"xcf whose tiles are compressed otherwise", "xcf", with_tail(xcf({.compression = 2}), 64, 0), Expect::reject(9)},
        {"xcf whose run is longer than its tile", "xcf", with_tail(overrun, 64, 0), Expect::reject(9)},
        {"xcf of 64-bit pointers and raw tiles", "xcf", with_tail(raw_wide, 64, 0),
         Expect::accept(raw_wide.size(), "xcf")},
        // Pointers that cross: each structure is stored once, so one read twice is no picture.
        {"xcf whose layer list names one layer twice", "xcf", with_tail(xcf({.layer_links = 2}), 64, 0),
         Expect::reject(9)},
        {"xcf whose two tiles are one", "xcf", with_tail(shared_tile, 64, 0), Expect::reject(9)},
        // Pointers past any picture, whose tile's end a signed 64-bit sum cannot hold.
        {"xcf whose raw tile ends past 63 bits", "xcf",
         with_tail(xcf({.compression = 0, .wide = true, .last_tile = 0x7FFFFFFFFFFFFFA0}), 64, 0), Expect::reject(9)},
        {"xcf whose tile pointer has its top bit set", "xcf",
         with_tail(xcf({.compression = 0, .wide = true, .last_tile = 0xFFFFFFFFFFFFFF00}), 64, 0), Expect::reject(9)},
        {"not xcf after its signature", "xcf", with_tail(text("gimp xcf w003 and some words that follow it"), 64),
         Expect::reject(9)},
    };
    for (const Case& c : cases) check_case(c);
}
