// Each committed fixture is placed three times in an image file on disk (at a block
// boundary, across a chunk boundary, near the end of the input) between random
// bytes; a quick-mode scan of its type with 1 MiB chunks must report exactly those
// three files, with the fixture's offset and size, and the bytes there are the fixture's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "harness.h"
#include "wire/pod.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kBlock = 512;
// 3146505 bytes. The odd 777 leaves the input ending inside a block, 265 bytes into its last one,
// and a short remainder after the third 1 MiB chunk.
constexpr uint64_t kImageSize = 3 * kMiB + 777;

struct Row {
    const char* file;
    const char* type;
    const char* suffix;
    const char* folder;  // the type's folder (its extension)
};

// The searched type, the suffix and the folder are separate because they can differ: clip.mov is
// searched as qt but lands in mov, and accessibility.dll is searched as exe, keeps dll as its
// suffix and lands in exe. A file may appear twice under different types. The order matters to
// row_name, which looks back at earlier rows.
const Row kRows[] = {
    {"photo.jpg", "jpg", "jpg", "jpg"},       {"picture.png", "png", "png", "png"},
    {"picture.gif", "gif", "gif", "gif"},     {"picture.bmp", "bmp", "bmp", "bmp"},
    {"clip.avi", "avi", "avi", "avi"},        {"tone.wav", "wav", "wav", "wav"},
    {"clip.mov", "qt", "mov", "mov"},         {"clip.mpg", "mpg", "mpg", "mpg"},
    {"clip.wmv", "wmv", "wmv", "wmv"},        {"archive.zip", "zip", "zip", "zip"},
    {"minutes.sxw", "sxw", "sxw", "sxw"},     {"letter.doc", "doc", "doc", "doc"},
    {"budget.xls", "xls", "xls", "xls"},      {"slides.ppt", "ppt", "ppt", "ppt"},
    {"accessibility.dll", "exe", "dll", "exe"},
    {"clip.mp4", "mp4", "mp4", "mp4"},        {"phone.mov", "mov", "mov", "mov"},
    {"song.m4a", "m4a", "m4a", "m4a"},        {"clip.3gp", "3gp", "3gp", "3gp"},
    {"photo.heic", "heic", "heic", "heic"},   {"photo.avif", "avif", "avif", "avif"},
    {"picture.webp", "webp", "webp", "webp"}, {"dvd.mpg", "mpg", "mpg", "mpg"},
    {"clip.mkv", "mkv", "mkv", "mkv"},        {"clip.webm", "webm", "webm", "webm"},
    {"live.webm", "webm", "webm", "webm"},    {"song.mp3", "mp3", "mp3", "mp3"},
    {"song.ogg", "ogg", "ogg", "ogg"},        {"voice.opus", "opus", "opus", "opus"},
    {"song.flac", "flac", "flac", "flac"},    {"stereo.flac", "flac", "flac", "flac"},
    {"scan.tif", "tif", "tif", "tif"},        {"tiles.tif", "tif", "tif", "tif"},
    {"picture.psd", "psd", "psd", "psd"},     {"raw.psd", "psd", "psd", "psd"},
    {"bare.mp3", "mp3", "mp3", "mp3"},        {"crc.mp3", "mp3", "mp3", "mp3"},
    {"half.mp3", "mp3", "mp3", "mp3"},        {"quarter.mp3", "mp3", "mp3", "mp3"},
    {"minutes.doc", "doc", "doc", "doc"},      {"crops.xls", "xls", "xls", "xls"},
    {"report.docx", "docx", "docx", "docx"},   {"crops.xlsx", "xlsx", "xlsx", "xlsx"},
    {"slides.pptx", "pptx", "pptx", "pptx"},   {"report.odt", "odt", "odt", "odt"},
    {"crops.ods", "ods", "ods", "ods"},        {"slides.odp", "odp", "odp", "odp"},
    {"notes.epub", "epub", "epub", "epub"},    {"folder.zip", "zip", "zip", "zip"},
    {"zip64.zip", "zip", "zip", "zip"},        {"garden.sqlite", "sqlite", "sqlite", "sqlite"},
    {"added.zip", "zip", "zip", "zip"},
    {"notes.rtf", "rtf", "rtf", "rtf"},        {"page.html", "html", "htm", "htm"},
    {"crops.xml", "xml", "xml", "xml"},        {"drawing.svg", "svg", "svg", "svg"},
    {"notes.pdf", "pdf", "pdf", "pdf"},
    {"tally.c", "cpp", "cpp", "cpp"},          {"seeds.c", "cpp", "cpp", "cpp"},
    {"beds.h", "cpp", "cpp", "cpp"},           {"rows.cpp", "cpp", "cpp", "cpp"},
    {"badge.svg", "xml", "svg", "xml"},        {"badge.svg", "svg", "svg", "svg"},
    {"club.xml", "xml", "xml", "xml"},         {"bom.html", "html", "htm", "htm"},
    {"camera.jpg", "jpg", "jpg", "jpg"},       {"pair.jpg", "jpg", "jpg", "jpg"},
    {"large_sectors.doc", "doc", "doc", "doc"},
    {"layers.psd", "psd", "psd", "psd"},       {"large.psb", "psd", "psb", "psd"},
    {"picture.ppm", "pnm", "ppm", "ppm"},      {"deep.pgm", "pnm", "pgm", "ppm"},
    {"picture.pbm", "pnm", "pbm", "ppm"},      {"picture.pam", "pnm", "pam", "ppm"},
    {"plain.ppm", "pnm", "ppm", "ppm"},
    {"notes.md", "txt", "md", "txt"},          {"backup.sh", "txt", "sh", "txt"},
    {"crops.csv", "txt", "csv", "txt"},        {"crops.csv", "csv", "csv", "csv"},
    {"settings.json", "txt", "json", "txt"},   {"settings.json", "json", "json", "json"},
};

// GoogleTest finds this by argument lookup and uses it to describe the parameter of a failing
// test.
void PrintTo(const Row& row, std::ostream* os) { *os << row.file << " as " << row.type; }

// Holds its own copies of the strings, so a record does not depend on the engine's file nodes.
struct Record {
    uint64_t offset;
    uint64_t size;
    std::string name;
    std::string folder;
};

// Calls with a non-zero total, or without a file, are ignored, so only reported files are
// recorded. A file with no named parent gets an empty folder, which then fails the folder
// comparison instead of dereferencing null.
int collect(uint64_t total, uint64_t, sPodFile* file, void* user_data) {
    if (total == 0 && file) {
        auto* out = static_cast<std::vector<Record>*>(user_data);
        out->push_back({file->offset, file->size, file->name, file->parent && file->parent->name ? file->parent->name : ""});
    }
    return 0;
}

// A xorshift generator: the same seed gives the same bytes, so a failure can be repeated. A state
// of zero would stay zero for good; the added 1 gives seed 0 a non-zero start.
Bytes random_bytes(size_t n, uint64_t seed) {
    Bytes b(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

class FixtureCarve : public testing::TestWithParam<Row> {};

TEST_P(FixtureCarve, FoundWholeAtBlockChunkAndEndPlaces) {
    const Row& row = GetParam();
    const Bytes file = fixture(row.file);
    const uint64_t size = file.size();
    // Below 512 KiB the three copies cannot overlap: the first ends before 575488, the second
    // starts no lower than 786432 and ends before 1572864, and the third starts above 2.6 million.
    ASSERT_LT(size, kMiB / 2);

    // Positions on block boundaries.
    const uint64_t across = kMiB - kBlock * std::max<uint64_t>(1, size / 2 / kBlock);
    // Rounded down to a block, with at least 100 random bytes left behind the file. For a size of
    // 10000, 3136405 rounds down to 3136000, so the copy ends at 3146000, 505 bytes before the
    // end.
    const uint64_t near_end = (kImageSize - size - 100) / kBlock * kBlock;
    // Ascending order matters: the results are compared with these by index.
    const std::vector<uint64_t> starts = {100 * kBlock, across, near_end};
    // Backing off by about half the size puts the chunk boundary inside the file: a size of 10000
    // goes back 9 blocks to 1043968 and ends at 1053968. A fixture of 512 bytes or less would go
    // back one whole block and not cross, so it fails here.
    ASSERT_GT(starts[1] + size, kMiB);
    ASSERT_LE(starts[2] + size, kImageSize);

    Bytes image = random_bytes(kImageSize, size);
    for (uint64_t s : starts) std::copy(file.begin(), file.end(), image.begin() + static_cast<long>(s));

    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/pictavo-carve-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/image.bin";
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(image.data(), 1, image.size(), f), image.size());
        // Closing flushes the buffered bytes; the scan opens the image by its path and must see
        // all of it.
        fclose(f);
    }

    sPodDir* partition = NewPodDir("image", nullptr, path.c_str());
    std::vector<Record> found;
    std::vector<std::string> args = {"search", "-q", "-Q", "-k", "1", "-t", row.type, "-i", path};
    // These pointers lead into the strings of args, so args must stay unchanged and alive until
    // search returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count leaves out the terminating null pointer.
    const int rc = search(static_cast<int>(args.size()), argv.data(), partition, collect, &found);
    EXPECT_EQ(rc, 0);

    // Fatal on a mismatch, because the loop below indexes found by the positions in starts.
    ASSERT_EQ(found.size(), starts.size()) << row.file;
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(std::string(row.file) + " placed at " + std::to_string(starts[i]));
        EXPECT_EQ(found[i].offset, starts[i]);
        EXPECT_EQ(found[i].size, size);
        // The name is the block number of the start: offset 51200 gives 100, so photo.jpg comes
        // back as 100.jpg.
        EXPECT_EQ(found[i].name, std::to_string(starts[i] / kBlock) + "." + row.suffix);
        EXPECT_EQ(found[i].folder, row.folder);
        Bytes carved(found[i].size);
        ASSERT_EQ(pread(fd, carved.data(), carved.size(), static_cast<off_t>(found[i].offset)),
                  static_cast<ssize_t>(carved.size()));
        // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both vectors.
        EXPECT_TRUE(carved == file) << "carved bytes differ from " << row.file;
    }
    close(fd);
    FreePodDir(partition);
    // The image goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
}

// Test names must be unique within the suite. The first badge.svg row becomes badge_svg, the
// second badge_svg_as_svg. Once the type is appended, the name no longer equals a file name, so it
// is appended only once.
std::string row_name(const testing::TestParamInfo<Row>& info) {
    std::string name = info.param.file;
    // A file carved by a second type is named for that type too.
    for (size_t i = 0; i < info.index; ++i)
        if (name == kRows[i].file) name += std::string("_as_") + info.param.type;
    // GoogleTest accepts only letters, digits and underscores in a parameter's name.
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

// The values must come from kRows in its own order, because row_name uses the test's index to look
// into that array.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCarve, testing::ValuesIn(kRows), row_name);

}  // namespace
