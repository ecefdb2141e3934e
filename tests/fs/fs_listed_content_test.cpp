// The check of a deleted file's data against its format's start and end (or text
// throughout), over the runs the listing gives, on bytes made to pass and to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

TEST(ListedContent, EachFormatsStartAndEndAcrossRuns) {
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'x') + "\xff\xd9";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(500, 'p') + "IEND\xae\x42\x60\x82";
    const std::string zip = std::string("PK\x03\x04", 4) + std::string(900, 'z') + std::string("PK\x05\x06", 4) +
                            std::string(18, '\0') + "a comment after the end record";
    struct Case {
        const char* what;
        std::string name, data;
        ContentCheck want;
    };
    const std::vector<Case> cases = {
        {"a whole JPEG", "IMG_0001.JPG", jpeg, ContentCheck::kHolds},
        {"a JPEG padded with zeros", "a.jpg", jpeg + std::string(300, '\0'), ContentCheck::kHolds},
        {"a JPEG whose start was overwritten", "a.jpg", "xx" + jpeg.substr(2), ContentCheck::kBroken},
        {"a JPEG cut short", "a.jpg", jpeg.substr(0, 2000), ContentCheck::kBroken},
        {"a whole PNG", "b.png", png, ContentCheck::kHolds},
        {"a PNG without its end", "b.png", png.substr(0, 300), ContentCheck::kBroken},
        {"a ZIP with a comment", "c.docx", zip, ContentCheck::kHolds},
        {"a ZIP whose end was overwritten", "c.zip", zip.substr(0, 904) + std::string(60, 'q'), ContentCheck::kBroken},
        {"text", "notes.txt", "hello world,\tthis is text\r\n", ContentCheck::kHolds},
        {"a page", "index.html", "\xef\xbb\xbf\n<!DOCTYPE html><p>Grüße</p></html>\n", ContentCheck::kHolds},
        {"a page whose place a picture took", "index.html", jpeg, ContentCheck::kBroken},
        {"a page that does not begin with a tag", "page.htm", "just words, no markup here", ContentCheck::kBroken},
        {"a page whose end a picture took", "a.svg", "<svg>" + std::string(5000, 's') + std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01", 12),
         ContentCheck::kBroken},
        {"text in UTF-16 has nothing to check", "notes.txt", std::string("\xff\xfeh\0i\0", 6), ContentCheck::kUnchecked},
        {"a type without a start and end", "movie.xyz", "anything at all, \x01\x02", ContentCheck::kUnchecked},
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

}  // namespace
