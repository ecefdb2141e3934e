// A partition that keeps its finds compact (as the helper's does) is told of the same
// records, in the same order, as one that keeps the records; and what it keeps is
// settled alike: the same finds, the same ones marked possibly damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core_support.h"
#include "wire/pod_json.h"

namespace {

// What is kept of one find once the scan has settled: offset, size, end, extension, mark.
using Kept = std::tuple<uint64_t, uint64_t, uint64_t, std::string, int>;

struct Outcome {
    int result = -1;
    std::vector<std::string> reports;  // each record as the helper sends it, in order
    std::vector<Kept> kept;            // sorted
    size_t records_kept = 0;           // records left under the type folders
};

int note_report(uint64_t, uint64_t, sPodFile* file, void* user_data) {
    if (file) static_cast<std::vector<std::string>*>(user_data)->push_back(ConvertPodFileToJson(file));
    return 0;
}

void keep_find(sPodFind* find, void* kept) {
    static_cast<std::vector<Kept>*>(kept)->emplace_back(
        find->offset, find->size, find->end, std::string(find->extension, strnlen(find->extension, sizeof(find->extension))),
        find->possibly_damaged);
}

Outcome scan_image(const std::string& image, bool quick, bool compact) {
    Outcome out;
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const std::vector<ScanType> types = scan_types_of_kinds(0);
    sPodDir* partition = NewPodDir("partition", nullptr, nullptr);
    partition->compact_finds = compact ? 1 : 0;
    out.result = search_input(EngineInput{fd, image.c_str()}, types.data(), types.size(), quick, partition,
                              note_report, &out.reports);
    for (sPodDir* folder = partition->first_child; folder; folder = folder->next_brother) {
        ForEachPodFind(folder, keep_find, &out.kept);
        for (sPodFile* file = folder->first_file; file; file = file->next_file, ++out.records_kept) {
            const char* dot = strrchr(file->name, '.');
            out.kept.emplace_back(file->offset, file->size, PodFileEnd(file), dot ? dot + 1 : "", file->possibly_damaged);
        }
    }
    std::sort(out.kept.begin(), out.kept.end());
    FreePodDir(partition);
    close(fd);
    return out;
}

int run_quiet(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// A deleted photo on an ext2 volume of 1 KiB blocks: found in pieces, its pointer
// blocks left out.
std::string make_ext2_volume(const TempDir& dir) {
    const std::string staged = dir.file("staged");
    const std::string image = dir.file("ext2.img");
    mkdir(staged.c_str(), 0755);
    write_file(staged + "/photo.jpg", synthetic_jpeg(400 * 1024, 7));
    if (run_quiet("mkfs.ext2 -q -b 1024 -d '" + staged + "' '" + image + "' 4M") != 0 ||
        run_quiet("debugfs -w -R 'rm /photo.jpg' '" + image + "'") != 0)
        return "";
    return image;
}

std::string make_image(const TempDir& dir, uint64_t size, const std::vector<Placement>& placements) {
    const std::string image = dir.file("card.img");
    write_image(image, size, placements);
    return image;
}

}  // namespace

TEST(CompactFinds, ReportsAndSettlesAsRecordsDo) {
    const Bytes cover = synthetic_jpeg(60000, 1), second = synthetic_jpeg(30000, 2);
    const Bytes piece(cover.begin(), cover.begin() + 20480);  // a picture's first piece, no end of its own
    const struct {
        const char* what;
        bool quick;
        std::vector<Placement> placements;  // none: the ext2 volume
        const char* reported;               // a text one of the reports holds
        int marked;                         // finds marked possibly damaged once settled
    } cases[] = {
        {"a picture inside an archive", false, {{8192, fixture("carve/nested.zip")}}, "\"name\":\"16.zip\"", 0},
        {"a picture covered by a wrong find", true, {{kMiB - 10240, piece}, {kMiB - 10240 + 20480, second}},
         "\"name\":\"2028.jpg\"", 1},
        {"files that give their date", true, {{65536, fixture("carve/camera.jpg")}, {262144, fixture("carve/dated.mp4")},
                                              {524288, fixture("carve/notes.pdf")}, {786432, fixture("carve/budget.xls")}},
         "\"modified_time\":1797595200", 0},
        {"a photo in pieces on an ext2 volume", true, {}, "\"runs\":[", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = c.placements.empty() ? make_ext2_volume(dir) : make_image(dir, 3 * kMiB, c.placements);
        ASSERT_FALSE(image.empty()) << "mkfs.ext2 or debugfs failed";
        const Outcome records = scan_image(image, c.quick, false);
        const Outcome compact = scan_image(image, c.quick, true);
        ASSERT_EQ(records.result, 0);
        ASSERT_EQ(compact.result, 0);
        EXPECT_EQ(compact.reports, records.reports);
        EXPECT_EQ(compact.kept, records.kept);
        EXPECT_EQ(compact.records_kept, 0u) << "only compact finds are kept";
        EXPECT_EQ(records.records_kept, records.reports.size());

        bool seen = false;
        for (const std::string& report : compact.reports) seen = seen || report.find(c.reported) != std::string::npos;
        EXPECT_TRUE(seen) << c.reported << " in none of " << compact.reports.size() << " reports";
        const auto marked = std::count_if(compact.kept.begin(), compact.kept.end(),
                                          [](const Kept& k) { return std::get<4>(k) != 0; });
        EXPECT_EQ(marked, c.marked);
    }
}
