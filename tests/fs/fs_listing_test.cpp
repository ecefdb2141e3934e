// The listing of volumes made by the real tools, read in the sandboxed child: every
// live file with its folder path and exact bytes, deleted files and folders marked
// and still whole where nothing took their place, partitions with type and label.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fs_images.h"

namespace {

struct Case {
    const char* name;
    std::function<MadeVolume(const std::string&)> make;
};

const FsVolume* VolumeAt(const Listing& listing, uint64_t offset) {
    for (const FsVolume& v : listing.volumes)
        if (v.offset == offset) return &v;
    return nullptr;
}

// Every listed path with its state, one a line: what a failure shows instead.
std::string ListedPaths(const Listing& listing) {
    std::string all;
    for (const FsFile& f : listing.files) all += f.path + " (state " + std::to_string(f.state) + ")\n";
    return all;
}

TEST(FsListing, EveryFileOfEachFileSystemWithItsPathStateAndBytes) {
    const std::vector<Case> cases = {
        {"fat32", MakeFat32Card}, {"exfat", MakeExfat}, {"ntfs", MakeNtfs},
        {"ntfs-overwritten", MakeNtfsOverwritten}, {"ext4", MakeExt4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = FreshFolder(c.name);
        MadeVolume made = c.make(folder);
        if (!made.skip.empty()) {
            ADD_FAILURE() << "cannot make the volume: " << made.skip;
            continue;
        }
        Listing listing = ListInChild({made.image});
        ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
        const FsVolume* volume = VolumeAt(listing, made.volume_offset);
        ASSERT_NE(volume, nullptr);
        EXPECT_TRUE(volume->readable);
        EXPECT_EQ(volume->type, made.type);
        EXPECT_EQ(volume->label, made.label);
        for (const ExpectedFile& want : made.files) {
            SCOPED_TRACE(want.path);
            const FsFile* got = listing.Find(want.path);
            ASSERT_NE(got, nullptr) << "listed:\n" << ListedPaths(listing);
            EXPECT_EQ(got->state, want.state);
            EXPECT_FALSE(got->is_folder);
            EXPECT_GT(got->modified_time, 1600000000);
            if (want.state == kPodFilePartlyOverwritten) continue;
            EXPECT_EQ(got->size, want.data.size());
            EXPECT_TRUE(DataOf(made.image, made.volume_offset, *got) == want.data) << "the bytes differ";
        }
        for (const std::string& path : made.deleted_folders) {
            const FsFile* got = listing.Find(path);
            ASSERT_NE(got, nullptr) << path;
            EXPECT_TRUE(got->is_folder);
            EXPECT_EQ(got->state, kPodFileDeleted);
        }
        for (const std::string& path : made.fragmented) {
            const FsFile* got = listing.Find(path);
            ASSERT_NE(got, nullptr) << path;
            EXPECT_GE(got->runs.size(), 2u) << path;
        }
        for (const std::string& data : made.orphans) {
            bool found = false;
            for (const FsFile& f : listing.files)
                found = found || (f.path.rfind("$OrphanFiles/", 0) == 0 && f.state == kPodFileDeleted &&
                                  DataOf(made.image, made.volume_offset, f) == data);
            EXPECT_TRUE(found) << "an orphan of " << data.size() << " bytes";
        }
        // The volume's own housekeeping is no user's file.
        for (const FsFile& f : listing.files) {
            EXPECT_EQ(f.path.find("Volume Label Entry"), std::string::npos) << f.path;
            if (f.path.rfind("$OrphanFiles/", 0) != 0) {
                EXPECT_NE(f.path.rfind("$", 0), 0u) << f.path;
            }
        }
        Shell("rm -rf '" + folder + "'");
    }
}

// The library's own tool, listing every path of a lost folder's files.
std::set<std::string> LostFilesAsTheLibraryListsThem(const std::string& image) {
    std::set<std::string> paths;
    FILE* pipe = popen(("timeout 120 fls -r -p '" + image + "' 2>/dev/null").c_str(), "r");
    if (!pipe) return paths;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text = line;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t tab = text.find('\t');
        // "r/r" a file, "-/r" a file whose entry no longer says its kind.
        if (text.compare(1, 2, "/r") != 0 || tab == std::string::npos) continue;
        const std::string path = text.substr(tab + 1);
        if (path.rfind("$OrphanFiles/", 0) == 0) paths.insert(path);
    }
    pclose(pipe);
    return paths;
}

// A card formatted again keeps its old folders' entries in clusters nothing owns.
// The listing finds them where the image was written, passing over its holes, and
// finds what the library's own search of every cluster finds, the folders behind a
// hole included.
TEST(FsListing, LostFoldersOfAFormattedCardComeBackAsTheLibraryFindsThem) {
    const struct {
        const char* kind;
        bool behind_hole;
    } cases[] = {{"fat12", false}, {"fat16", true}, {"fat32", false}, {"fat32", true}, {"exfat", true}};
    const std::string folder = FreshFolder("formatted");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.behind_hole ? " behind a hole" : ""));
        MadeVolume made = MakeFormattedCard(folder, c.kind, c.behind_hole);
        if (!made.skip.empty()) {
            ADD_FAILURE() << "cannot make the card: " << made.skip;
            continue;
        }
        Listing listing = ListInChild({made.image});
        ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
        ASSERT_EQ(listing.volumes.size(), 1u);
        EXPECT_EQ(listing.volumes[0].type, made.type);
        for (const ExpectedFile& want : made.files) {
            SCOPED_TRACE(want.path);
            const FsFile* got = listing.Find(want.path);
            ASSERT_NE(got, nullptr) << "listed:\n" << ListedPaths(listing);
            EXPECT_EQ(got->state, want.state);
            EXPECT_TRUE(DataOf(made.image, 0, *got) == want.data) << "the bytes differ";
        }
        std::set<std::string> lost;
        for (const FsFile& f : listing.files)
            if (!f.is_folder && f.path.rfind("$OrphanFiles/", 0) == 0) lost.insert(f.path);
        EXPECT_EQ(lost, LostFilesAsTheLibraryListsThem(made.image));
        Shell("rm -f '" + made.image + "'");
    }
    Shell("rm -rf '" + folder + "'");
}

// A deleted picture in pieces on FAT: written into a hole, it went on past a file
// that was there then and was deleted later. The volume keeps no chain, and the
// guess that reads on over every cluster free now is refused by the picture's own
// end; the file in the way still holds its own data, so the picture can only have
// passed over it.
TEST(FsListing, ADeletedPictureInPiecesComesBackWholeFromTheFreeClusters) {
    const std::string folder = FreshFolder("gap");
    const std::string photo = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/camera.jpg");
    const std::string between = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/picture.gif");
    WriteFile(folder + "/photo.jpg", photo);
    WriteFile(folder + "/between.gif", between);
    WriteFile(folder + "/hole.bin", Pattern(9, 40960));
    MadeVolume card = MakeFat32Card(folder);
    ASSERT_EQ(card.skip, "");
    const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
    const std::string img = " -i '" + card.image + "@@1048576' ";
    const uint32_t between_clusters = static_cast<uint32_t>((between.size() + 511) / 512);
    ASSERT_TRUE(Shell(at + "mcopy" + img + "'" + folder + "/hole.bin' ::/DCIM/hole.bin") &&
                Shell(at + "mcopy" + img + "'" + folder + "/between.gif' ::/DCIM/between.gif") &&
                Shell(at + "mdel" + img + "::/DCIM/hole.bin"));
    ASSERT_TRUE(MoveNextFreeClusterBack(card.image, 1 << 20, 80 + between_clusters));
    ASSERT_TRUE(Shell(at + "mcopy" + img + "'" + folder + "/photo.jpg' ::/DCIM/photo.jpg") &&
                Shell(at + "mdel" + img + "::/DCIM/between.gif ::/DCIM/photo.jpg"));
    Listing listing = ListInChild({card.image});
    ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
    // The deleted short name has lost its first letter.
    const FsFile* got = listing.Find("DCIM/_hoto.jpg");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->state, kPodFileDeleted);
    EXPECT_GE(got->runs.size(), 2u);
    EXPECT_TRUE(DataOf(card.image, card.volume_offset, *got) == photo) << "the pieces are not the picture";
    const FsFile* in_the_way = listing.Find("DCIM/_etween.gif");
    ASSERT_NE(in_the_way, nullptr);
    EXPECT_TRUE(DataOf(card.image, card.volume_offset, *in_the_way) == between);
    Shell("rm -rf '" + folder + "'");
}

// A deleted picture begun in the volume's last free clusters went on in the first
// free ones from the volume's start, as the volume's search for free clusters goes
// round. The library's guess at it leaves the volume; the search starts from the
// first cluster its entry names and goes round too.
TEST(FsListing, ADeletedPictureBegunAtTheVolumesEndComesBackFromItsStart) {
    const std::string folder = FreshFolder("round");
    const std::string photo = ReadFile(std::string(PICTAVO_CARVE_FIXTURES) + "/camera.jpg");
    WriteFile(folder + "/photo.jpg", photo);
    MadeVolume card = MakeFat32Card(folder);
    ASSERT_EQ(card.skip, "");
    const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
    const std::string img = " -i '" + card.image + "@@1048576' ";
    ASSERT_TRUE(SetNextFreeClusterNearTheEnd(card.image, card.volume_offset, 8));
    ASSERT_TRUE(Shell(at + "mcopy" + img + "'" + folder + "/photo.jpg' ::/DCIM/photo.jpg"));
    Listing live = ListInChild({card.image});
    const FsFile* written = live.Find("DCIM/photo.jpg");
    ASSERT_NE(written, nullptr);
    ASSERT_GE(written->runs.size(), 2u);
    ASSERT_LT(written->runs[1].offset, written->runs[0].offset) << "the picture does not go round the volume";
    ASSERT_TRUE(Shell(at + "mdel" + img + "::/DCIM/photo.jpg"));
    Listing listing = ListInChild({card.image});
    ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
    const FsFile* got = listing.Find("DCIM/_hoto.jpg");
    std::string names;
    for (const FsFile& f : listing.files) names += f.path + "\n";
    for (const std::string& l : listing.logs) names += l + "\n";
    for (const sPodRun& r : written->runs) names += std::to_string(r.offset) + "+" + std::to_string(r.length) + " ";
    ASSERT_NE(got, nullptr) << "left out:\n" << names;
    EXPECT_EQ(got->state, kPodFileDeleted);
    ASSERT_EQ(got->runs.size(), written->runs.size());
    for (size_t i = 0; i < got->runs.size(); ++i)
        EXPECT_TRUE(got->runs[i].offset == written->runs[i].offset && got->runs[i].length == written->runs[i].length)
            << "run " << i;
    EXPECT_TRUE(DataOf(card.image, card.volume_offset, *got) == photo) << "the pieces are not the picture";
    Shell("rm -rf '" + folder + "'");
}

// Data kept inside the metadata (a small NTFS file in its MFT entry, ext4 inline
// data) comes as the bytes themselves; a file in pieces as its runs.
TEST(FsListing, ResidentDataAndPiecesAreKeptAsTheyAre) {
    const std::string folder = FreshFolder("pieces");
    MadeVolume ntfs = MakeNtfs(folder);
    ASSERT_EQ(ntfs.skip, "");
    Listing listing = ListInChild({ntfs.image});
    ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
    const FsFile* tiny = listing.Find("tiny.txt");
    ASSERT_NE(tiny, nullptr);
    EXPECT_TRUE(tiny->runs.empty());
    EXPECT_EQ(tiny->resident.size(), 300u);

    MadeVolume ext4 = MakeExt4(folder);
    ASSERT_EQ(ext4.skip, "");
    listing = ListInChild({ext4.image});
    ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
    tiny = listing.Find("tiny.txt");
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->resident.size(), 40u);
    Shell("rm -rf '" + folder + "'");
}

// The card as E01, VMDK and VHD, read through the library's image layer, lists the
// same partition and files as the raw card.
TEST(FsListing, ImageFormatsListLikeTheRawCard) {
    const std::string folder = FreshFolder("formats");
    MadeVolume card = MakeFat32Card(folder);
    ASSERT_EQ(card.skip, "");
    const Listing raw = ListInChild({card.image});
    ASSERT_EQ(raw.end, FsPassEnd::kDone) << raw.why;
    struct Format {
        const char* name;
        std::string command, image;
    };
    const std::string base = folder + "/card";
    const std::vector<Format> formats = {
        {"E01", "timeout 120 ewfacquire -u -q -t '" + base + "' -c fast '" + card.image + "' >/dev/null 2>&1",
         base + ".E01"},
        {"VMDK", "timeout 120 qemu-img convert -f raw -O vmdk '" + card.image + "' '" + base + ".vmdk'",
         base + ".vmdk"},
        {"VHD", "timeout 120 qemu-img convert -f raw -O vpc '" + card.image + "' '" + base + ".vhd'",
         base + ".vhd"},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(Shell(f.command)) << f.command;
        const Listing got = ListInChild({f.image});
        ASSERT_EQ(got.end, FsPassEnd::kDone) << got.why;
        ASSERT_EQ(got.volumes.size(), raw.volumes.size());
        EXPECT_EQ(got.volumes[0].offset, raw.volumes[0].offset);
        EXPECT_EQ(got.volumes[0].type, raw.volumes[0].type);
        ASSERT_EQ(got.files.size(), raw.files.size());
        for (size_t i = 0; i < got.files.size(); ++i) {
            EXPECT_EQ(got.files[i].path, raw.files[i].path);
            EXPECT_EQ(got.files[i].state, raw.files[i].state);
            EXPECT_EQ(got.files[i].runs.size(), raw.files[i].runs.size());
        }
    }
    Shell("rm -rf '" + folder + "'");
}

}  // namespace
