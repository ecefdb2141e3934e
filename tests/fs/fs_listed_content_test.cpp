// The check of a deleted file's data against its format (read by the carving engine's
// extractors, or text throughout), over the runs the listing gives: real files made by
// real tools, whole, and with the faults a deleted file's guessed runs show (a start
// taken by another file, a piece of another file in the middle, an end cut off): a
// file that starts as its format does and then breaks is told from one whose start
// is no longer its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs/fs_listed_content.h"

namespace {

long ReadString(const void* source, void* buffer, size_t length, uint64_t offset) {
    const auto* disk = static_cast<const std::string*>(source);
    if (offset >= disk->size()) return 0;
    const size_t n = std::min(length, disk->size() - static_cast<size_t>(offset));
    memcpy(buffer, disk->data() + offset, n);
    return static_cast<long>(n);
}

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(PICTAVO_CARVE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// data with length bytes at at replaced by what replacement holds from its start.
std::string Spliced(std::string data, size_t at, const std::string& replacement, size_t length) {
    data.replace(at, length, replacement.substr(0, length));
    return data;
}

// A ZIP whose central directory was overwritten: its first member and its end record
// (which says where the directory begins) are still there.
std::string ZipWithoutItsDirectory(const std::string& zip) {
    const size_t directory = zip.find("PK\x01\x02");
    EXPECT_NE(directory, std::string::npos);
    return Spliced(zip, directory, std::string(46, '\0'), 46);
}

TEST(ListedContent, EachFormatsStructureAcrossRuns) {
    const std::string camera = Fixture("camera.jpg"), photo = Fixture("photo.jpg"), png = Fixture("picture.png");
    const std::string zip = Fixture("archive.zip"), docx = Fixture("report.docx"), mp4 = Fixture("clip.mp4");
    const std::string mov = Fixture("clip.mov"), doc = Fixture("letter.doc"), pdf = Fixture("notes.pdf");
    const std::string gif = Fixture("picture.gif");
    // What a start-and-end check took for a JPEG: its first and last bytes, anything between.
    const std::string jpeg_shell = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'x') + "\xff\xd9";
    struct Case {
        const char* what;
        std::string name, data;
        ContentCheck want;
    };
    const std::vector<Case> cases = {
        {"a whole JPEG with a thumbnail", "IMG_0001.JPG", camera, ContentCheck::kHolds},
        {"a JPEG padded with zeros", "a.jpeg", camera + std::string(300, '\0'), ContentCheck::kHolds},
        {"a JPEG whose start was overwritten", "a.jpg", "xx" + camera.substr(2), ContentCheck::kForeign},
        {"a JPEG cut short", "a.jpg", camera.substr(0, camera.size() / 2), ContentCheck::kBroken},
        {"a JPEG with another picture's end in its middle", "a.jpg",
         Spliced(camera, camera.size() / 2, photo.substr(photo.size() - 4096), 4096), ContentCheck::kBroken},
        {"a JPEG's start and end around no JPEG", "a.jpg", jpeg_shell, ContentCheck::kBroken},
        {"a whole PNG", "b.png", png, ContentCheck::kHolds},
        {"a PNG without its end", "b.png", png.substr(0, png.size() - 40), ContentCheck::kBroken},
        {"a whole GIF", "c.gif", gif, ContentCheck::kHolds},
        {"a whole ZIP", "c.zip", zip, ContentCheck::kHolds},
        {"a whole DOCX", "c.docx", docx, ContentCheck::kHolds},
        {"a ZIP whose end was overwritten", "c.zip", zip.substr(0, zip.size() - 30) + std::string(30, 'q'),
         ContentCheck::kBroken},
        {"a ZIP whose central directory was overwritten", "c.zip", ZipWithoutItsDirectory(zip),
         ContentCheck::kBroken},
        {"a whole movie, media data first", "clip.mp4", mp4, ContentCheck::kHolds},
        {"a whole QuickTime movie", "clip.MOV", mov, ContentCheck::kHolds},
        {"a movie whose index was cut off", "clip.mp4", mp4.substr(0, mp4.size() - 1024), ContentCheck::kBroken},
        {"a movie whose start a picture took", "clip.mp4", Spliced(mp4, 0, camera, 1024), ContentCheck::kForeign},
        {"a whole compound document", "letter.doc", doc, ContentCheck::kHolds},
        {"a compound document cut short", "letter.doc", doc.substr(0, doc.size() - 512), ContentCheck::kBroken},
        {"a whole PDF", "notes.pdf", pdf, ContentCheck::kHolds},
        {"text", "notes.txt", "hello world,\tthis is text\r\n", ContentCheck::kHolds},
        {"a page", "index.html", "\xef\xbb\xbf\n<!DOCTYPE html><p>Grüße</p></html>\n", ContentCheck::kHolds},
        {"a page whose place a picture took", "index.html", camera, ContentCheck::kForeign},
        {"a page that does not begin with a tag", "page.htm", "just words, no markup here", ContentCheck::kForeign},
        {"a page whose end a picture took", "a.svg", "<svg>" + std::string(5000, 's') + camera.substr(0, 12),
         ContentCheck::kBroken},
        {"text in UTF-16 has nothing to check", "notes.txt", std::string("\xff\xfeh\0i\0", 6), ContentCheck::kUnchecked},
        {"a type without rules", "movie.xyz", "anything at all, \x01\x02", ContentCheck::kUnchecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The data in two pieces, the second first on the disk.
        const size_t cut = c.data.size() / 3;
        const std::string disk = std::string(512, '#') + c.data.substr(cut) + std::string(512, '#') + c.data.substr(0, cut);
        const std::vector<sPodRun> runs = {{512 + (c.data.size() - cut) + 512, cut}, {512, c.data.size() - cut}};
        EXPECT_EQ(CheckListedContent(c.name, runs, c.data.size(), ReadString, &disk), c.want);
    }
}

// Every real file of the fixtures whose type has rules is taken whole: the check never
// turns away a file the tools wrote (only then is a deleted file offered unmarked).
TEST(ListedContent, EveryRealFileOfACheckedTypeHolds) {
    DIR* dir = opendir(PICTAVO_CARVE_FIXTURES);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_type == DT_REG) names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    size_t checked = 0;
    for (const std::string& name : names) {
        const std::string data = Fixture(name);
        const std::vector<sPodRun> runs = {{0, data.size()}};
        const ContentCheck got = CheckListedContent(name, runs, data.size(), ReadString, &data);
        EXPECT_TRUE(got == ContentCheck::kHolds || got == ContentCheck::kUnchecked) << name;
        checked += got == ContentCheck::kHolds;
    }
    EXPECT_GT(checked, 20u);  // the fixtures hold pictures, documents and movies of many types
}

}  // namespace
