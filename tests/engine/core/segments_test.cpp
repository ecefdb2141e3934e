// A chunk searched in segments on several threads, and every byte searched for all
// headers at once, against one thread searching each type's header in turn: the same
// files in the same order (by offset), whatever the thread count and the segment size,
// with files and headers lying across segment and chunk boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_support.h"

namespace {

const char* kFixtures[] = {"carve/photo.jpg", "carve/picture.png", "carve/picture.gif", "carve/picture.bmp",
                           "carve/clip.avi",  "carve/tone.wav",    "carve/clip.mov",    "carve/clip.mpg",
                           "carve/clip.wmv",  "carve/archive.zip", "carve/letter.doc",  "carve/budget.xls",
                           "mvr/page.htm",    "carve/clip.mp4",    "carve/accessibility.dll"};

constexpr uint64_t kSize = 5 * kMiB + 777;  // the last chunk is short and ends off a block
constexpr uint64_t kCutPgm = 3 * kMiB - 2;
constexpr uint64_t kCutPlainPgm = 5 * kMiB - 1;

// Each fixture on a block start and again at an odd offset that only the every-byte
// search looks at; headers cut by 4 KiB boundaries (the smallest segments) in every
// place; and a run of one header over and over, more places than a segment keeps.
struct Segmented {
    TempDir dir;
    std::string image = dir.file("segmented.img");
    std::vector<Placement> placements;
    size_t unaligned = 0;

    Segmented() {
        uint64_t at = 8192;
        int i = 0;
        for (const char* name : kFixtures) {
            Bytes b = fixture(name);
            placements.push_back({at, b});
            at += (b.size() + 4095) / 4096 * 4096;
            placements.push_back({at + 1 + 37 * static_cast<uint64_t>(i++), b});
            ++unaligned;
            at += (b.size() + 4095) / 4096 * 4096 + 4096;
        }
        // A picture across the first chunk boundary (-k 1) and one across the second at an odd place.
        placements.push_back({kMiB - 3000, fixture("carve/photo.jpg")});
        placements.push_back({2 * kMiB - 1001, fixture("carve/picture.png")});
        const std::string headers[] = {"<HtMl><body>x</body></hTmL>\n", "<?xml version=\"1.0\"?><a/>\n", "GIF89a"};
        uint64_t base = 3 * kMiB;
        for (const std::string& h : headers) {
            for (uint64_t cut = 0; cut <= h.size(); ++cut) {
                Bytes b(h.begin(), h.end());
                placements.push_back({base + 4096 - cut, b});
                base += 4096;
            }
        }
        // Netpbm headers (a letter, a digit, a blank) that the first chunk ends (-k 1) cut
        // after their second byte and after their first.
        placements.push_back({kCutPgm, fixture("carve/deep.pgm")});
        const std::string plain_pgm = "P2\n2 1\n7\n3 5\n";
        placements.push_back({kCutPlainPgm, Bytes(plain_pgm.begin(), plain_pgm.end())});
        placements.push_back({4 * kMiB + 100, Bytes(128 * 1024, 'M')});
        Bytes bm;
        for (int k = 0; k < 64 * 1024; ++k) bm.insert(bm.end(), {'B', 'M'});
        placements.push_back({4 * kMiB + 300 * 1024, bm});
        write_image(image, kSize, placements, 91);
    }
};

// "offset size folder/name" per file, in the order reported: a difference reads at once.
std::vector<std::string> lines(const std::vector<Found>& files) {
    std::vector<std::string> out;
    for (const Found& f : files)
        out.push_back(std::to_string(f.offset) + " " + std::to_string(f.size) + " " + f.folder + "/" + f.name);
    return out;
}

struct Tuning {
    const char* name;
    int threads;
    uint64_t segment_bytes;
};

const Tuning kTunings[] = {
    {"one thread, all headers at once", 1, 0},
    {"two threads, half a chunk each", 2, 0},
    {"four threads", 4, 0},
    {"three threads, 4 KiB segments", 3, 4096},
    {"eight threads, segments of an odd size", 8, 10001},
    {"fifteen threads, the smallest segments", 15, 1},
    {"more threads than segments", 32, 0},
};

TEST(Segments, SameFilesAsOneThreadSearchingEachType) {
    Segmented m;
    const std::vector<std::vector<std::string>> runs = {
        {"-q", "-k", "1", "-i", m.image},  // every type of "all", block starts
        {"-k", "1", "-i", m.image},        // every type of "all", every byte
        {"-k", "2", "-t", "jpg,png,gif,bmp,htm,mov,wav,avi,rif,doc,xls,exe,zip", "-i", m.image},
        {"-q", "-b", "4096", "-i", m.image},
    };
    for (const auto& args : runs) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        EngineTuning one{};
        one.threads = 1;
        one.direct_search = 1;
        ScanResult base = scan(args, &one);
        ASSERT_EQ(base.result, kSearchDone);
        ASSERT_FALSE(base.files.empty());
        // Reported in offset order, whichever type found each.
        EXPECT_TRUE(std::is_sorted(base.files.begin(), base.files.end(),
                                   [](const Found& a, const Found& b) { return a.offset < b.offset; }));
        for (const Tuning& t : kTunings) {
            SCOPED_TRACE(t.name);
            EngineTuning tuning{};
            tuning.threads = t.threads;
            tuning.segment_bytes = t.segment_bytes;
            ScanResult r = scan(args, &tuning);
            EXPECT_EQ(lines(r.files), lines(base.files));
            EXPECT_EQ(r.folders, base.folders);
            // Through the window (a device's path) as well as mapped.
            tuning.no_map = 1;
            EXPECT_EQ(lines(scan(args, &tuning).files), lines(base.files));
        }
    }
}

TEST(Segments, EveryByteFindsFilesOffTheBlocks) {
    // What the every-byte search is for: the same fixtures at odd offsets are found,
    // which the block-start search passes by.
    Segmented m;
    ScanResult quick = scan({"-q", "-i", m.image});
    ScanResult deep = scan({"-i", m.image});
    ASSERT_EQ(deep.result, kSearchDone);
    size_t off_block = 0;
    for (const Found& f : deep.files) off_block += f.offset % 512 != 0;
    for (const Found& f : quick.files) EXPECT_EQ(f.offset % 512, 0u) << f.name;
    EXPECT_GE(off_block, m.unaligned);
    // Where a chunk's end cuts a header short of what the matcher looks for, the header
    // alone still makes it a candidate.
    const ScanResult small_chunks = scan({"-k", "1", "-i", m.image});
    for (const uint64_t at : {kCutPgm, kCutPlainPgm}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(std::any_of(small_chunks.files.begin(), small_chunks.files.end(),
                                [&](const Found& f) { return f.offset == at && f.name.ends_with(".pgm"); }));
    }
}

}  // namespace
