// RIFF (AVI, WAVE), ASF, MPEG program streams.
#include <fcntl.h>
#include <unistd.h>

#include "cases.h"

namespace {

// A RIFF file of the form and chunks given (id, payload size; odd sizes padded unless
// pad_last is false for the last one); field: the size field, or 0 for the true one.
Bytes riff(const std::string& form, const std::vector<std::pair<std::string, uint32_t>>& chunks,
           uint32_t field = 0, bool pad_last = true) {
    // The RIFF size at offset 4 starts as 0 and is filled in once the chunks are in place. The
    // form at 8 counts towards it.
    Bytes b = text("RIFF");
    append_u32le(b, 0);
    append(b, form);
    for (size_t i = 0; i < chunks.size(); ++i) {
        append(b, chunks[i].first);
        append_u32le(b, chunks[i].second);
        b.resize(b.size() + chunks[i].second, 0x80);
        // The pad byte is not part of the chunk's own size but does count in the RIFF size: a
        // 301-byte chunk takes 8 + 301 + 1 = 310 bytes.
        if ((chunks[i].second & 1) && (pad_last || i + 1 < chunks.size())) b.push_back(0);
    }
    // The field leaves out the id and itself, hence the 8. As 0 here asks for the true size, a
    // file whose field really is 0 has to be patched afterwards, as zero_field is.
    put_u32le(b, 4, field ? field : static_cast<uint32_t>(b.size() - 8));
    return b;
}

// 1000 bytes: "fmt " at 12, "data" at 36 with its size at 40 and its payload from 44. The patches
// in RiffCases rely on these offsets.
Bytes wave() { return riff("WAVE", {{"fmt ", 16}, {"data", 956}}); }
// 900 bytes: the lists start at 12 and 220, idx1 at 828.
Bytes avi() { return riff("AVI ", {{"LIST", 200}, {"LIST", 600}, {"idx1", 64}}); }

TEST(MediaExtractors, RiffCases) {
    const Bytes w = wave();
    const Bytes a = avi();
    const Bytes webp = riff("WEBP", {{"VP8X", 10}, {"VP8 ", 301}, {"EXIF", 40}});
    const Bytes odd_end = riff("WAVE", {{"fmt ", 16}, {"data", 955}}, 0, false);
    Bytes extended = avi();
    // A second RIFF right behind the first, 520 bytes of its own. The expected length is the sum
    // of both, 900 + 520 = 1420, though the first size field covers only 900.
    append(extended, riff("AVIX", {{"LIST", 500}}));
    const Bytes clip = fixture("clip.avi");
    const Bytes tone = fixture("tone.wav");
    const Bytes picture = fixture("picture.webp");
    Bytes no_list = avi();
    // Offset 12 is the id of the first chunk. The second chunk is still a LIST, so the case
    // expects a rejection even with a list further on.
    put_text(no_list, 12, "JUNK");
    Bytes other = wave();
    put_text(other, 8, "WAVX");
    Bytes short_field = wave();
    // 892 where the chunks need 992, so the data chunk ends 100 bytes past the end the field
    // gives.
    put_u32le(short_field, 4, static_cast<uint32_t>(w.size() - 8 - 100));
    Bytes long_field = wave();
    put_u32le(long_field, 4, static_cast<uint32_t>(w.size() - 8 + 100));
    Bytes huge_chunk = wave();
    // The size of the data chunk. Added to its payload's start in 32 bits, 44 + 0xFFFFFFF0 would
    // wrap to 28 and look like an end inside the file.
    put_u32le(huge_chunk, 40, 0xFFFFFFF0u);
    Bytes zero_field = wave();
    put_u32le(zero_field, 4, 0);
    // Bytes that belong to no chunk follow the file, so its length has to come from its own fields
    // and not from where the data stops.
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    // The number after the 0 limits the data at hand, -1 meaning no limit, and the closing true
    // says that the input ends there too. That flag turns a shortage into a cut file: 500 bytes of
    // the wave are accepted, while 600 bytes of the avi, short of the chunk header at 828, ask for
    // more.
    const std::vector<Case> cases = {
        {"wave by rif", "rif", tail(w), Expect::accept(w.size(), "wav")},
        {"wave by wav", "wav", tail(w), Expect::accept(w.size(), "wav")},
        {"avi by avi", "avi", tail(a), Expect::accept(a.size(), "avi")},
        {"avi by rif", "rif", tail(a), Expect::accept(a.size(), "avi")},
        {"webp by webp", "webp", tail(webp), Expect::accept(webp.size(), "webp")},
        {"webp by rif", "rif", tail(webp), Expect::accept(webp.size(), "webp")},
        {"last chunk of odd size without its pad byte", "wav", tail(odd_end), Expect::accept(odd_end.size(), "wav")},
        {"avi with an extension list", "avi", tail(extended), Expect::accept(extended.size(), "avi")},
        {"committed avi", "avi", tail(clip), Expect::accept(clip.size(), "avi")},
        {"committed wave", "wav", tail(tone), Expect::accept(tone.size(), "wav")},
        {"committed webp", "webp", tail(picture), Expect::accept(picture.size(), "webp")},
        // Each row reads the form and walks only its own files.
        {"wave passed over by avi", "avi", tail(w), Expect::reject(4)},
        {"avi passed over by wav", "wav", tail(a), Expect::reject(4)},
        {"webp passed over by wav", "wav", tail(webp), Expect::reject(4)},
        {"avi without LIST", "avi", tail(no_list), Expect::reject(4)},
        {"riff of another form", "rif", tail(other), Expect::reject(4)},
        {"size field short of the chunks", "wav", tail(short_field), Expect::reject(4)},
        {"size field past the chunks", "wav", tail(long_field), Expect::reject(4)},
        {"chunk past the size field", "wav", tail(huge_chunk), Expect::reject(4)},
        {"riff size 0", "rif", tail(zero_field), Expect::reject(4)},
        {"file ends with the input", "wav", w, Expect::accept(w.size(), "wav"), 0, -1, Guard::after, true},
        {"file cut by the input's end", "wav", w, Expect::accept(500, "wav"), 0, 500, Guard::after, true},
        {"chunk header past the data", "avi", a, Expect::needs_more(), 0, 600},
        {"riff with 10 bytes", "rif", w, Expect::needs_more(), 0, 10},
    };
    for (const Case& c : cases) check_case(c);
}

const Bytes kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// Offsets that the tests patch: header object size at 16 (high half at 20), object count at 24,
// two reserved bytes at 28, file properties at 30 with their size at 46, file size at 70 (high
// half at 74). The header object claims 200 bytes and the file properties end at 134. Only this
// one object is built, whatever count is passed.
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
    // Fills the rest of the header and the body up to total, which is independent of file_size, so
    // a file can claim more or less than it holds.
    b.resize(total, 0x66);
    return b;
}

// An object of the header: its identifier, its size, payload bytes.
Bytes asf_object(const Bytes& id, uint64_t size) {
    Bytes b = id;
    append_u32le(b, static_cast<uint32_t>(size));
    append_u32le(b, static_cast<uint32_t>(size >> 32));
    // The size includes the 24 bytes of identifier and size, so 46 leaves 22 bytes of payload. The
    // floor of 24 keeps those fields whole when a smaller size is declared.
    b.resize(std::max<uint64_t>(24, size), 0x55);
    return b;
}

// file with object put first among the header's objects, the header object grown by it.
Bytes object_first(const Bytes& file, const Bytes& object) {
    // The first 30 bytes are the header object's fixed part: identifier, size, object count and
    // reserved bytes. Its objects start right after.
    Bytes b(file.begin(), file.begin() + 30);
    append(b, object);
    b.insert(b.end(), file.begin() + 30, file.end());
    // Assumes the 200 that asf() wrote. The file size field is left alone, so callers pass asf()
    // the grown length themselves, such as 600 + 46 = 646.
    put_u32le(b, 16, static_cast<uint32_t>(200 + object.size()));
    return b;
}

TEST(MediaExtractors, WindowsMediaCases) {
    const Bytes clip = fixture("clip.wmv");
    const Bytes other = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const Bytes second = object_first(asf(3, 646), asf_object(other, 46));
    // The file properties object follows the header object: not one of its objects.
    Bytes outside = object_first(asf(3, 770), asf_object(other, 170));
    // Back to 200: the inserted object fills 30 to 200 exactly, which leaves the file properties
    // starting just behind the header object.
    put_u32le(outside, 16, 200);
    // The header objects run past the data at hand.
    const Bytes long_header = object_first(asf(3, 3600, 600), asf_object(other, 3000));
    // A header object of gigabytes, as random bytes after the identifier give.
    Bytes huge = asf(3, 600);
    // The high half of the header object's size, making it 4 GiB and 200 bytes.
    put_u32le(huge, 20, 1);
    Bytes object_past = asf(3, 600);
    // 30 + 400 = 430, past the header's end at 200.
    put_u32le(object_past, 46, 400);  // the file properties object runs out of the header
    Bytes reserved = asf(3, 600);
    reserved[29] = 0;
    // A file size of 4 GiB and 600 bytes: its low half alone is a small file.
    Bytes four_gib = asf(3, 600);
    put_u32le(four_gib, 74, 1);
    Bytes late = asf(3, 600, 600);
    // The file properties object moved to the data's end.
    Bytes moved(late.begin(), late.begin() + 30);
    // 580 + 16 + 4 makes 600 bytes, so the data stops inside the object's size. A plain search for
    // the identifier would find it here and then look for a file size beyond the data.
    moved.resize(580, 0x66);
    append(moved, kFileProperties);
    append_u32le(moved, 104);
    // 130 bytes in all, fewer than the 200 the header object claims, yet the case expects a
    // rejection and not a call for more data.
    Bytes bare(late.begin(), late.begin() + 30);
    append(bare, filler(100, 0));
    const std::vector<Case> cases = {
        {"asf of its file size field", "wmv", with_tail(asf(3, 600), 100), Expect::accept(600, "wmv")},
        {"committed asf", "wmv", with_tail(clip, 100), Expect::accept(clip.size(), "wmv")},
        {"file properties after another header object", "wmv", with_tail(second, 100), Expect::accept(646, "wmv")},
        {"asf with 69 bytes", "wmv", asf(3, 600), Expect::needs_more(), 0, 69},
        {"asf larger than the data", "wmv", asf(3, 600), Expect::needs_more(), 0, 599},
        {"header objects past the data", "wmv", long_header, Expect::needs_more(), 0, 1000},
        {"asf without file properties", "wmv", bare, Expect::reject(8)},
        {"file properties only after the header object", "wmv", with_tail(outside, 100), Expect::reject(8)},
        {"file properties identifier at the data's end", "wmv", moved, Expect::reject(8)},
        {"object running out of the header object", "wmv", with_tail(object_past, 100), Expect::reject(8)},
        {"header object larger than the limit", "wmv", with_tail(huge, 100), Expect::reject(8)},
        {"reserved byte not 2", "wmv", with_tail(reserved, 100), Expect::reject(8)},
        {"file of 4 GiB and more", "wmv", with_tail(four_gib, 100), Expect::reject(8)},
        {"file smaller than its header", "wmv", with_tail(asf(3, 150), 100), Expect::reject(8)},
    };
    for (const Case& c : cases) check_case(c);
}

TEST(MediaExtractors, WindowsMediaWithoutHeaderObjectsSaysSo) {
    Harness h("wmv");
    // The capture has to start before the run and be collected after it, as the message is
    // compared to the letter.
    testing::internal::CaptureStdout();
    Outcome out = h.run(with_tail(asf(0, 600), 100));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.null);
    // The search goes on behind the 30-byte fixed part: a result is returned, but it holds no
    // file.
    EXPECT_EQ(out.next, 30);
    EXPECT_TRUE(out.files.empty());
    EXPECT_EQ(said, "WMV err num_header_objs=0 headerSize=200\n");
}

// Films longer than the type's look: found whole by the header's file size, the last one
// cut where the input ends.
TEST(MediaExtractors, WindowsMediaLongerThanTheLookIsFoundWhole) {
    const uint64_t film = 60ull << 20;
    const Bytes head = asf(3, static_cast<uint32_t>(film));
    const uint64_t starts[] = {4096, 4096 + film + 8192};
    // Leaves the second film 1 MiB of its 60, so its expected length is what remains of the input.
    const uint64_t input = starts[1] + (1 << 20);
    const ImageFile image;
    const int fd = open(image.path().c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (uint64_t s : starts)
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), static_cast<off_t>(s)), static_cast<ssize_t>(head.size()));
    // Extends the file without writing the films' bodies. They read as zeros, so nothing but the
    // size in each header can tell where a film ends.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(input)), 0);
    close(fd);
    EXPECT_EQ(carve_file(image.path(), "wmv"), (Carved{{starts[0], film}, {starts[1], input - starts[1]}}));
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

// An MPEG-2 pack header with stuffing bytes.
Bytes mpeg2_pack(int stuffing) {
    Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, static_cast<uint8_t>(0xF8 | stuffing)};
    b.resize(b.size() + stuffing, 0xFF);
    return b;
}

// The length field counts only what follows it. A payload of 0 writes the length that stands for
// an unbounded packet.
Bytes packet(uint8_t code, size_t payload) {
    Bytes b = {0, 0, 1, code};
    append_u16be(b, static_cast<uint16_t>(payload));
    b.resize(b.size() + payload, 0x47);
    return b;
}

TEST(MediaExtractors, MpegCases) {
    const Bytes stream = mpeg(1000);
    const Bytes open_end = mpeg(1000, false);
    const Bytes clip = fixture("clip.mpg");
    const Bytes dvd = fixture("dvd.mpg");
    Bytes mpeg2 = mpeg2_pack(3);
    append(mpeg2, packet(0xBB, 12));
    append(mpeg2, packet(0xE0, 900));
    append(mpeg2, mpeg2_pack(0));
    append(mpeg2, packet(0xC0, 300));
    Bytes bad_pack = stream;
    // The byte after the start code tells the two pack forms apart: 0x21 in mpeg(), 0x44 in
    // mpeg2_pack(). 0 fits neither.
    bad_pack[4] = 0x00;
    Bytes no_system = stream;
    // Offset 15 is the code byte of the system header, which becomes a video packet's.
    no_system[15] = 0xE0;
    Bytes unbounded = open_end;
    // The expected end is the start of this packet, so its 6 bytes are not part of the file.
    append(unbounded, packet(0xE0, 0));
    Bytes cut = mpeg(0, false);
    cut.resize(24);
    append(cut, Bytes{0, 0, 1});  // a start code whose code byte lies past the data
    // A run of 0x47 holds no start code, so a stream without an end code stops where the tail
    // begins.
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x47); };
    const std::vector<Case> cases = {
        {"program stream to its end code", "mpg", tail(stream), Expect::accept(stream.size(), "mpg")},
        {"program stream without an end code", "mpg", tail(open_end), Expect::accept(open_end.size(), "mpg")},
        {"mpeg-2 packs with stuffing", "mpg", tail(mpeg2), Expect::accept(mpeg2.size(), "mpg")},
        {"committed program stream", "mpg", tail(clip), Expect::accept(clip.size(), "mpg")},
        {"committed mpeg-2 stream without an end code", "mpg", tail(dvd), Expect::accept(dvd.size(), "mpg")},
        {"end code ending the input", "mpg", stream, Expect::accept(stream.size(), "mpg"), 0, -1, Guard::after, true},
        {"stream cut by the input's end", "mpg", mpeg(3000), Expect::accept(2000, "mpg"), 0, 2000, Guard::after, true},
        {"packet of unbounded length ends the stream", "mpg", tail(unbounded), Expect::accept(open_end.size(), "mpg")},
        {"pack header of neither form", "mpg", tail(bad_pack), Expect::reject(4)},
        {"first pack without a system header", "mpg", tail(no_system), Expect::reject(4)},
        {"stream of less than 1024 bytes", "mpg", tail(mpeg(50)), Expect::reject(4)},
        {"packet longer than the data", "mpg", stream, Expect::needs_more(), 0, 500},
        {"start code at the data's end", "mpg", cut, Expect::needs_more()},
    };
    for (const Case& c : cases) check_case(c);
}

// A stream of 3 MiB whose packs start on block boundaries, scanned with 1 MiB chunks:
// each chunk's pass meets a pack at its start, inside the stream found already.
TEST(MediaExtractors, AStreamOverChunksIsFoundOnce) {
    Bytes stream;
    while (stream.size() < (3u << 20)) {
        Bytes pack = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91};
        append(pack, packet(0xBB, 6));
        // Fills the pack to 512 bytes: 24 are in place and the packet header takes 6, leaving a
        // payload of 482.
        append(pack, packet(0xE0, 512 - pack.size() - 6));
        append(stream, pack);
    }
    append(stream, Bytes{0, 0, 1, 0xB9});
    // A lead of whole blocks keeps each pack on a multiple of 512, so the chunks starting at 1, 2
    // and 3 MiB all begin with a pack header of this stream.
    Bytes bytes(8192, 0x47);
    append(bytes, stream);
    bytes.resize(bytes.size() + 5000, 0x47);
    const ImageFile image;
    image.write(bytes);
    // A single find is expected: the packs met at later chunk starts must not be reported as
    // further, shorter streams.
    EXPECT_EQ(carve_file(image.path(), "mpg", 1), (Carved{{8192, stream.size()}}));
}

}  // namespace
