// Matroska/WebM (element sizes), MP3 (tag, frames, tags after them), Ogg (pages) and
// FLAC (metadata blocks, frames): crafted cases through the type table.
#include "cases.h"

namespace {

int64_t i64(size_t v) { return static_cast<int64_t>(v); }

Bytes join(const std::vector<Bytes>& parts) {
    Bytes b;
    for (const Bytes& p : parts) append(b, p);
    return b;
}

// --- Matroska -----------------------------------------------------------------------

// An element: its id bytes, a size field of 8 bytes (or the unknown size), the payload.
Bytes element(const Bytes& id, const Bytes& payload, bool unknown_size = false) {
    Bytes b = id;
    b.push_back(0x01);
    for (int i = 6; i >= 0; --i)
        b.push_back(unknown_size ? 0xFF : static_cast<uint8_t>(static_cast<uint64_t>(payload.size()) >> (8 * i)));
    append(b, payload);
    return b;
}
Bytes element(const Bytes& id, size_t payload_size, uint8_t fill = 0x55) {
    return element(id, filler(payload_size, fill));
}

const Bytes kEbml = {0x1A, 0x45, 0xDF, 0xA3};
const Bytes kSegment = {0x18, 0x53, 0x80, 0x67};
const Bytes kSeekHead = {0x11, 0x4D, 0x9B, 0x74};
const Bytes kInfo = {0x15, 0x49, 0xA9, 0x66};
const Bytes kTracks = {0x16, 0x54, 0xAE, 0x6B};
const Bytes kCluster = {0x1F, 0x43, 0xB6, 0x75};
const Bytes kCues = {0x1C, 0x53, 0xBB, 0x6B};

Bytes ebml_header(const std::string& doc_type) {
    return element(kEbml, join({element({0x42, 0x86}, Bytes{1}), element({0x42, 0x82}, text(doc_type))}));
}

TEST(StreamFiles, MatroskaCases) {
    const Bytes body = join({element(kSeekHead, 40), element(kInfo, 30), element(kTracks, 50),
                             element(kCluster, 400), element(kCues, 20)});
    const Bytes mkv = join({ebml_header("matroska"), element(kSegment, body)});
    const Bytes webm = join({ebml_header("webm"), element(kSegment, body)});
    // Written live: segment and clusters of unknown size, blocks in the clusters.
    const Bytes blocks = join({element({0xE7}, 2), element({0xA3}, 300), element({0xA3}, 200)});
    const Bytes live_body = join({element(kInfo, 30), element(kTracks, 50), element(kCluster, blocks, true),
                                  element(kCluster, blocks, true)});
    const Bytes live = join({ebml_header("webm"), element(kSegment, live_body, true)});
    const Bytes no_tracks = join({ebml_header("webm"), element(kSegment, join({element(kInfo, 30),
                                  element(kCluster, blocks, true)}), true)});
    const Bytes empty_tracks = join({ebml_header("webm"), element(kSegment, join({element(kInfo, 30),
                                     element(kTracks, 0), element(kCluster, blocks, true)}), true)});
    Bytes other_doc = join({ebml_header("matrosky"), element(kSegment, body)});
    Bytes no_segment = join({ebml_header("matroska"), element(kInfo, body)});
    Bytes stray_child = join({ebml_header("matroska"), element(kSegment, join({element({0x42, 0x82}, 4), body}))});
    Bytes huge = join({ebml_header("matroska"), element(kSegment, body)});
    const size_t size_at = ebml_header("matroska").size() + 4;
    huge[size_at + 3] = 0x01;  // 2^32 and more: past the largest film
    const Bytes mkv_clip = fixture("clip.mkv");
    const Bytes webm_clip = fixture("clip.webm");
    const Bytes live_clip = fixture("live.webm");
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    // The header's last element: its id inside the header, its size field past its end
    // and the data's (the guard after the data catches a read of its text).
    Bytes split = element(kEbml, join({element({0x42, 0x86}, Bytes{1}), Bytes{0x42, 0x82}}));
    append(split, Bytes{0x88});

    const std::vector<Case> cases = {
        {"segment of known size", "mkv", tail(mkv), Expect::accept(mkv.size(), "mkv")},
        {"webm of known size", "webm", tail(webm), Expect::accept(webm.size(), "webm")},
        {"segment and clusters of unknown size", "webm", tail(live), Expect::accept(live.size(), "webm")},
        {"live file ending the input", "webm", live, Expect::accept(live.size(), "webm"), 0, -1, Guard::after, true},
        {"segment cut by the input's end", "mkv", mkv, Expect::accept(300, "mkv"), 0, 300, Guard::after, true},
        {"committed matroska", "mkv", tail(mkv_clip), Expect::accept(mkv_clip.size(), "mkv")},
        {"committed webm", "webm", tail(webm_clip), Expect::accept(webm_clip.size(), "webm")},
        {"committed live webm", "webm", tail(live_clip), Expect::accept(live_clip.size(), "webm")},
        {"header element running past the header's end", "mkv", split, Expect::reject(4)},
        {"webm passed over by mkv", "mkv", tail(webm), Expect::reject(4)},
        {"matroska passed over by webm", "webm", tail(mkv), Expect::reject(4)},
        {"other document type", "mkv", tail(other_doc), Expect::reject(4)},
        {"live cluster before the tracks", "webm", tail(no_tracks), Expect::reject(4)},
        {"live cluster after empty tracks", "webm", tail(empty_tracks), Expect::reject(4)},
        {"no segment after the header", "mkv", tail(no_segment), Expect::reject(4)},
        {"segment not starting with a segment element", "mkv", tail(stray_child), Expect::reject(4)},
        {"segment past the largest film", "mkv", tail(huge), Expect::reject(4)},
        {"header cut by the data", "mkv", mkv, Expect::needs_more(), 0, 20},
        {"live walk past the data", "webm", live, Expect::needs_more(), 0, i64(live.size()) - 10},
    };
    for (const Case& c : cases) check_case(c);
}

// --- MP3 ----------------------------------------------------------------------------

Bytes id3(size_t size) {
    Bytes b = text("ID3");
    append(b, Bytes{3, 0, 0});
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    b.resize(b.size() + size, 0x20);
    return b;
}

// An MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz: 417 bytes, or 418 padded.
Bytes frame(bool padded = false, uint8_t rate_bits = 0x00) {
    Bytes b = {0xFF, 0xFB, static_cast<uint8_t>(0x90 | rate_bits | (padded ? 0x02 : 0)), 0x64};
    b.resize(padded ? 418 : 417, 0x00);
    return b;
}

Bytes frames(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) append(b, frame(i % 3 == 1));
    return b;
}

// n frames of the header bytes h1 and h2 (a fourth byte of joint stereo), each len long.
Bytes frames_of(int n, uint8_t h1, uint8_t h2, size_t len) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        Bytes f = {0xFF, h1, h2, 0x64};
        f.resize(len, 0x00);
        append(b, f);
    }
    return b;
}

TEST(StreamFiles, Mp3Cases) {
    const Bytes song = join({id3(200), frames(10)});
    Bytes v1 = text("TAG");
    v1.resize(128, 0x20);
    const Bytes with_v1 = join({song, v1});
    Bytes ape = text("APETAGEX");
    append_u32le(ape, 2000);
    append_u32le(ape, 32 + 40);  // items and footer
    append_u32le(ape, 1);
    append_u32le(ape, 0xA0000000u);  // has a header; this is it
    ape.resize(32 + 72, 0x41);
    const Bytes with_ape = join({song, ape, v1});
    const Bytes padded_tag = join({id3(200), filler(300, 0), frames(10)});
    const Bytes other_rate = join({id3(200), frames(5), frame(false, 0x04), frames(5)});
    Bytes bad_size = song;
    bad_size[6] = 0x80;
    const Bytes lone = join({id3(200), frames(1)});
    const Bytes committed = fixture("song.mp3");
    const Bytes bare = fixture("bare.mp3");
    // A stream without a tag whose first frame carries an encoder's Info header.
    Bytes info = frame();
    put_text(info, 36, "Info");
    append(info, frames(9));
    const Bytes headless = frames(10);
    // Two frames after a tag, as on every block of a hostile image.
    const Bytes tag_and_two = join({id3(0), frames(2)});
    // MPEG-1 with checksums, and MPEG-2 at 22.05 kHz and MPEG-2.5 at 11.025 kHz of 64 kbit/s.
    const Bytes with_crc = frames_of(8, 0xFA, 0x90, 417);
    const Bytes half_rate = frames_of(8, 0xF3, 0x80, 208);
    const Bytes quarter_rate = frames_of(8, 0xE3, 0x80, 417);
    Bytes reserved_emphasis = frames(10);
    reserved_emphasis[3] = 0x66;
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    // The header's last element: its id inside the header, its size field past its end
    // and the data's (the guard after the data catches a read of its text).
    Bytes split = element(kEbml, join({element({0x42, 0x86}, Bytes{1}), Bytes{0x42, 0x82}}));
    append(split, Bytes{0x88});

    const std::vector<Case> cases = {
        {"tag and frames", "mp3", tail(song), Expect::accept(song.size(), "mp3")},
        {"with an ID3v1 tag after", "mp3", tail(with_v1), Expect::accept(with_v1.size(), "mp3")},
        {"with an APE tag and an ID3v1 tag after", "mp3", tail(with_ape), Expect::accept(with_ape.size(), "mp3")},
        {"zeros after the tag", "mp3", tail(padded_tag), Expect::accept(padded_tag.size(), "mp3")},
        {"committed song", "mp3", tail(committed), Expect::accept(committed.size(), "mp3")},
        {"frames ending the input", "mp3", song, Expect::accept(song.size(), "mp3"), 0, -1, Guard::after, true},
        {"frame cut by the input's end", "mp3", song, Expect::accept(song.size() - 100, "mp3"), 0,
         i64(song.size()) - 100, Guard::after, true},
        // The stream's sample rate changes: the next file's frames.
        {"frames of another rate end the stream", "mp3", tail(other_rate),
         Expect::accept(id3(200).size() + frames(5).size(), "mp3")},
        {"stream from its Info frame", "mp3", tail(info), Expect::accept(info.size(), "mp3")},
        {"committed song without a tag", "mp3", tail(bare), Expect::accept(bare.size(), "mp3")},
        // Without a tag, a run of four frames that agree is a stream.
        {"frames without a tag or an encoder's header", "mp3", tail(headless), Expect::accept(headless.size(), "mp3")},
        {"mpeg-1 frames with checksums", "mp3", tail(with_crc), Expect::accept(with_crc.size(), "mp3")},
        {"mpeg-2 frames", "mp3", tail(half_rate), Expect::accept(half_rate.size(), "mp3")},
        {"mpeg-2.5 frames", "mp3", tail(quarter_rate), Expect::accept(quarter_rate.size(), "mp3")},
        {"three frames ending the input", "mp3", frames(3), Expect::accept(frames(3).size(), "mp3"), 0, -1,
         Guard::after, true},
        // Run through the type's first row, whose header is "ID3": passed over 3 bytes on.
        {"three frames without a tag", "mp3", tail(frames(3)), Expect::reject(3)},
        {"a tag and two frames", "mp3", tail(tag_and_two), Expect::reject(3)},
        {"first frame of the reserved emphasis", "mp3", tail(reserved_emphasis), Expect::reject(3)},
        {"a frame header before other bytes", "mp3", with_tail(frame(), 600, 0xA7), Expect::reject(3)},
        {"tag size of a byte above 7 bits", "mp3", tail(bad_size), Expect::reject(3)},
        {"one frame is no stream", "mp3", tail(lone), Expect::reject(3)},
        {"tag without frames", "mp3", tail(id3(200)), Expect::reject(3)},
        {"frames past the data", "mp3", song, Expect::needs_more(), 0, 1000},
    };
    for (const Case& c : cases) check_case(c);
}

// Streams scanned with 1 MiB chunks: a tagged song and a stream without a tag, each over
// a chunk boundary, then three frames that end the input. Frames inside each stream start
// on block boundaries, where the rows of the frame header forms look: each stream is
// still found once, whole.
TEST(StreamFiles, Mp3StreamsOverChunksAreFoundOnceAndWhole) {
    const Bytes song = join({id3(202), frames(3000)});  // 8 of its frames on block boundaries
    const Bytes half_rate = frames_of(6000, 0xF3, 0x80, 208);
    const Bytes last = frames(3);
    Bytes bytes(8192, 0x11);
    append(bytes, song);
    bytes.resize((bytes.size() / 512 + 4) * 512, 0x11);
    const size_t half_rate_at = bytes.size();
    append(bytes, half_rate);
    bytes.resize((bytes.size() / 512 + 4) * 512, 0x11);
    const size_t last_at = bytes.size();
    append(bytes, last);
    ASSERT_LT(8192 + song.size(), (2u << 20) - 512);
    ASSERT_GT(half_rate_at + half_rate.size(), 2u << 20);
    const ImageFile image;
    image.write(bytes);
    EXPECT_EQ(carve_file(image.path(), "mp3", 1),
              (Carved{{8192, song.size()}, {half_rate_at, half_rate.size()}, {last_at, last.size()}}));
}

// --- Ogg ----------------------------------------------------------------------------

// A page of stream serial with the header type given and one packet of n bytes.
Bytes page(uint32_t serial, uint8_t type, const Bytes& packet) {
    Bytes b = text("OggS");
    b.push_back(0);
    b.push_back(type);
    b.resize(b.size() + 8, 0);  // granule position
    append_u32le(b, serial);
    append_u32le(b, 0);  // sequence number
    append_u32le(b, 0);  // checksum
    const size_t segments = packet.size() / 255 + 1;
    b.push_back(static_cast<uint8_t>(segments));
    for (size_t i = 0; i + 1 < segments; ++i) b.push_back(255);
    b.push_back(static_cast<uint8_t>(packet.size() % 255));
    append(b, packet);
    return b;
}

TEST(StreamFiles, OggCases) {
    const Bytes vorbis_head = join({text("\x01vorbis"), filler(22, 1)});
    const Bytes opus_head = join({text("OpusHead"), filler(11, 1)});
    const Bytes vorbis = join({page(7, 2, vorbis_head), page(7, 0, filler(600, 3)), page(7, 4, filler(100, 3))});
    const Bytes opus = join({page(9, 2, opus_head), page(9, 0, filler(300, 3)), page(9, 4, filler(80, 3))});
    // Two streams (a film's picture and sound): the file ends when both have ended.
    const Bytes theora = join({text("\x80theora"), filler(30, 1)});
    const Bytes film = join({page(1, 2, theora), page(2, 2, vorbis_head), page(1, 0, filler(400, 3)),
                             page(2, 4, filler(90, 3)), page(1, 4, filler(50, 3))});
    const Bytes chained = join({vorbis, page(8, 2, vorbis_head), page(8, 4, filler(40, 3))});
    const Bytes stranger = join({page(7, 2, vorbis_head), page(5, 0, filler(60, 3)), page(7, 4, filler(60, 3))});
    const Bytes no_end = join({page(7, 2, vorbis_head), page(7, 0, filler(600, 3))});
    const Bytes not_first = join({page(7, 0, vorbis_head), page(7, 4, filler(60, 3))});
    const Bytes other_codec = join({page(7, 2, text("Unknown codec head")), page(7, 4, filler(60, 3))});
    const Bytes song = fixture("song.ogg");
    const Bytes voice = fixture("voice.opus");
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    // The header's last element: its id inside the header, its size field past its end
    // and the data's (the guard after the data catches a read of its text).
    Bytes split = element(kEbml, join({element({0x42, 0x86}, Bytes{1}), Bytes{0x42, 0x82}}));
    append(split, Bytes{0x88});

    const std::vector<Case> cases = {
        {"vorbis to its last page", "ogg", tail(vorbis), Expect::accept(vorbis.size(), "ogg")},
        {"opus to its last page", "opus", tail(opus), Expect::accept(opus.size(), "opus")},
        {"two streams to the end of both", "ogg", tail(film), Expect::accept(film.size(), "ogv")},
        {"a chained stream is the next file", "ogg", tail(chained), Expect::accept(vorbis.size(), "ogg")},
        {"committed vorbis", "ogg", tail(song), Expect::accept(song.size(), "ogg")},
        {"committed opus", "opus", tail(voice), Expect::accept(voice.size(), "opus")},
        {"stream cut by the input's end", "ogg", no_end, Expect::accept(no_end.size() - 20, "ogg"), 0,
         i64(no_end.size()) - 20, Guard::after, true},
        {"opus passed over by ogg", "ogg", tail(opus), Expect::reject(4)},
        {"vorbis passed over by opus", "opus", tail(vorbis), Expect::reject(4)},
        {"a page of a stream never begun", "ogg", tail(stranger), Expect::reject(4)},
        {"no last page", "ogg", tail(no_end), Expect::reject(4)},
        {"no first page", "ogg", tail(not_first), Expect::reject(4)},
        {"codec of no kind", "ogg", tail(other_codec), Expect::reject(4)},
        {"pages past the data", "ogg", vorbis, Expect::needs_more(), 0, 300},
    };
    for (const Case& c : cases) check_case(c);
}

// --- FLAC ---------------------------------------------------------------------------

// The offset of the last frame of a committed FLAC file: the last frame header (with
// its sync code) that starts after the metadata.
size_t last_frame(const Bytes& f) {
    for (size_t i = f.size() - 2; i > 42; --i)
        if (f[i] == 0xFF && (f[i + 1] & 0xFE) == 0xF8 && f[i + 4] < 0x80) return i;
    return 0;
}

TEST(StreamFiles, FlacCases) {
    const Bytes song = fixture("song.flac");
    const Bytes stereo = fixture("stereo.flac");
    Bytes unknown_total = song;  // total samples not known: the last frame is the one with no frame after
    for (size_t i = 8 + 13; i < 8 + 18; ++i) unknown_total[i] = i == 8 + 13 ? unknown_total[i] & 0xF0 : 0;
    Bytes damaged_last = song;
    const size_t last = last_frame(song);
    ASSERT_GT(last, 0u);
    damaged_last[damaged_last.size() - 3] ^= 0x5A;
    Bytes bad_block = song;
    bad_block[4] = (bad_block[4] & 0x80) | 127;
    Bytes not_info_first = song;
    not_info_first[4] = (not_info_first[4] & 0x80) | 4;
    Bytes no_rate = song;
    no_rate[18] = no_rate[19] = 0;
    no_rate[20] &= 0x0F;
    Bytes no_frames(song.begin(), song.begin() + 42);
    no_frames[4] |= 0x80;
    const auto tail = [](const Bytes& b) { return with_tail(b, 64, 0x11); };
    // The header's last element: its id inside the header, its size field past its end
    // and the data's (the guard after the data catches a read of its text).
    Bytes split = element(kEbml, join({element({0x42, 0x86}, Bytes{1}), Bytes{0x42, 0x82}}));
    append(split, Bytes{0x88});

    const std::vector<Case> cases = {
        {"committed flac", "flac", tail(song), Expect::accept(song.size(), "flac")},
        {"committed stereo flac of another encoder", "flac", tail(stereo), Expect::accept(stereo.size(), "flac")},
        // Only the input's end tells that no frame follows the last one.
        {"total samples not known", "flac", tail(unknown_total), Expect::accept(song.size(), "flac"), 0, -1,
         Guard::after, true},
        {"file ending the input", "flac", song, Expect::accept(song.size(), "flac"), 0, -1, Guard::after, true},
        {"last frame cut by the input's end", "flac", song, Expect::accept(song.size() - 7, "flac"), 0,
         i64(song.size()) - 7, Guard::after, true},
        {"a frame in the middle cut by the input's end", "flac", song, Expect::accept(last - 300, "flac"), 0,
         i64(last) - 300, Guard::after, true},
        // The frames before a last frame that fails its checksum are the file that is left.
        {"last frame damaged", "flac", tail(damaged_last), Expect::accept(last, "flac"), 0, -1, Guard::after, true},
        {"metadata block of the invalid type", "flac", tail(bad_block), Expect::reject(4)},
        {"first block not the stream information", "flac", tail(not_info_first), Expect::reject(4)},
        {"sample rate 0", "flac", tail(no_rate), Expect::reject(4)},
        {"metadata without frames", "flac", tail(no_frames), Expect::reject(4)},
        {"stream information cut by the data", "flac", song, Expect::needs_more(), 0, 20},
        {"frames past the data", "flac", song, Expect::needs_more(), 0, 4000},
    };
    for (const Case& c : cases) check_case(c);
}

}  // namespace
