// RIFF (AVI, WAVE), ASF, MPEG program streams.
#include "cases.h"

namespace {

Bytes wave(uint32_t field = 992, size_t total = 1000) {
    Bytes b = text("RIFF");
    append_u32le(b, field);
    append(b, "WAVEfmt ");
    append_u32le(b, 16);
    append(b, Bytes{1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0});
    append(b, "data");
    append_u32le(b, static_cast<uint32_t>(total - 44));
    b.resize(total, 0x80);
    return b;
}

Bytes avi(uint32_t field, size_t total) {
    Bytes b = text("RIFF");
    append_u32le(b, field);
    append(b, "AVI LIST");
    append_u32le(b, 4);
    append(b, "hdrl");
    b.resize(total, 0x10);
    return b;
}

TEST(MediaExtractors, RiffCases) {
    const Bytes w = with_tail(wave(), 64, 0x33);
    const Bytes clip = fixture("clip.avi");
    Bytes no_list = avi(992, 1000);
    put_text(no_list, 12, "JUNK");
    Bytes other = wave();
    put_text(other, 8, "WAVX");
    const std::vector<Case> cases = {
        {"wave by rif", "rif", w, Expect::accept(1000, "wav")},
        {"wave by wav", "wav", w, Expect::accept(1000, "wav")},
        {"wave passed over by avi", "avi", w, Expect::reject(1000)},
        {"avi by avi", "avi", with_tail(avi(992, 1000), 64), Expect::accept(1000, "avi")},
        {"avi by rif", "rif", with_tail(avi(992, 1000), 64), Expect::accept(1000, "avi")},
        {"avi passed over by wav", "wav", with_tail(avi(992, 1000), 64), Expect::reject(1000)},
        {"committed avi", "avi", with_tail(clip, 64), Expect::accept(clip.size(), "avi")},
        {"avi without LIST", "avi", with_tail(no_list, 64), Expect::reject(4)},
        {"riff of another form", "rif", with_tail(other, 64), Expect::reject(4)},
        {"riff size 0", "rif", with_tail(wave(0), 64), Expect::reject(4)},
        {"riff above the limit", "rif", with_tail(wave(20 * 1048576 + 1), 64), Expect::reject(4)},
        // Literally passed over: a RIFF file longer than the data was never found.
        {"avi longer than the data", "avi", avi(992, 1000), Expect::needs_more(), 0, 600},
        {"wave with its last 8 bytes past the data", "wav", wave(), Expect::needs_more(), 0, 995},
        {"riff with 10 bytes", "rif", wave(), Expect::needs_more(), 0, 10},
    };
    for (const Case& c : cases) check_case(c);
}

const Bytes kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

Bytes asf(uint32_t objects, uint32_t file_size, size_t total = 600) {
    Bytes b = kAsfHeader;
    append_u32le(b, 200);
    append_u32le(b, 0);
    append_u32le(b, objects);
    append(b, Bytes{1, 2});
    append(b, kFileProperties);
    append_u32le(b, 104);
    append_u32le(b, 0);
    append(b, filler(16, 0x77));
    append_u32le(b, file_size);
    append_u32le(b, 0);
    b.resize(total, 0x66);
    return b;
}

TEST(MediaExtractors, WindowsMediaCases) {
    const Bytes clip = fixture("clip.wmv");
    Bytes late = asf(3, 600, 600);
    // The file properties object moved to the data's end: its size field lies past it.
    Bytes moved(late.begin(), late.begin() + 30);
    moved.resize(580, 0x66);
    append(moved, kFileProperties);
    append_u32le(moved, 104);
    Bytes bare(late.begin(), late.begin() + 30);
    append(bare, filler(100, 0));
    const std::vector<Case> cases = {
        {"asf of its file size field", "wmv", with_tail(asf(3, 600), 100), Expect::accept(600, "wmv")},
        {"committed asf", "wmv", with_tail(clip, 100), Expect::accept(clip.size(), "wmv")},
        {"asf with 69 bytes", "wmv", asf(3, 600), Expect::needs_more(), 0, 69},
        {"asf larger than the data", "wmv", asf(3, 600), Expect::needs_more(), 0, 599},
        {"asf without file properties", "wmv", bare, Expect::needs_more()},
        {"asf file size field past the data", "wmv", moved, Expect::needs_more()},
    };
    for (const Case& c : cases) check_case(c);
}

TEST(MediaExtractors, WindowsMediaWithoutHeaderObjectsSaysSo) {
    Harness h("wmv");
    testing::internal::CaptureStdout();
    Outcome out = h.run(with_tail(asf(0, 600), 100));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.null);
    EXPECT_EQ(out.next, 30);
    EXPECT_TRUE(out.files.empty());
    EXPECT_EQ(said, "WMV err num_header_objs=0 headerSize=200\n");
}

// Pack header, system header, one video packet of payload bytes, end code.
Bytes mpeg(size_t payload, bool end_code = true) {
    Bytes b = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91};
    append(b, Bytes{0, 0, 1, 0xBB});
    append_u16be(b, 6);
    append(b, Bytes{0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF});
    append(b, Bytes{0, 0, 1, 0xE0});
    append_u16be(b, static_cast<uint16_t>(payload));
    append(b, filler(payload, 0x47));
    if (end_code) append(b, Bytes{0, 0, 1, 0xB9});
    return b;
}

TEST(MediaExtractors, MpegCases) {
    const Bytes stream = mpeg(1000);
    const Bytes clip = fixture("clip.mpg");
    Bytes no_system = stream;
    no_system[15] = 0xBC;
    Bytes cut = mpeg(0, false);
    cut.resize(24);
    append(cut, Bytes{0, 0, 1});  // a start code whose code byte lies past the data
    const std::vector<Case> cases = {
        {"program stream to its end code", "mpg", with_tail(stream, 64, 0x47), Expect::accept(stream.size(), "mpg")},
        {"committed program stream", "mpg", with_tail(clip, 64, 0x47), Expect::accept(clip.size(), "mpg")},
        {"pack without a system header", "mpg", with_tail(no_system, 64), Expect::reject(4)},
        {"stream of less than 1024 bytes", "mpg", with_tail(mpeg(50), 64, 0x47), Expect::reject(4)},
        {"packet longer than the data", "mpg", stream, Expect::needs_more(), 0, 500},
        {"start code at the data's end", "mpg", cut, Expect::needs_more()},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace
