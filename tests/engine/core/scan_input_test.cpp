// search_input: a scan of a descriptor already open, for the type rows of a mask,
// against the command-line scan of the same image by its path and type names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_support.h"
#include "engine/engine_internal.h"

namespace {

struct Collected {
    std::vector<Found> files;
    std::vector<std::string> folders;
    int result = -1;
};

int collect(uint64_t, uint64_t, sPodFile* file, void* user_data) {
    if (file) {
        auto* out = static_cast<std::vector<Found>*>(user_data);
        out->push_back({file->parent ? file->parent->name : "", file->name, file->offset, file->size});
    }
    return 0;
}

Collected scan_descriptor(int fd, const char* name, int mask) {
    Collected out;
    std::vector<ScanType> types = scan_types_of_kinds(mask);
    sPodDir* partition = NewPodDir("partition", nullptr, nullptr);
    out.result = search_input(EngineInput{fd, name}, types.data(), types.size(), true, partition, collect,
                              &out.files);
    for (sPodDir* d = partition->first_child; d; d = d->next_brother) out.folders.push_back(d->name);
    FreePodDir(partition);
    return out;
}

// One file of each kind, each on its own block, with filler between.
std::string make_image(const TempDir& dir) {
    const char* members[] = {"mvr/photo.jpg", "mvr/drawing.gif", "carve/picture.png", "carve/tone.wav",
                             "carve/clip.avi", "carve/notes.pdf", "carve/budget.xls"};
    std::vector<Placement> placements;
    uint64_t at = 4096;
    for (const char* member : members) {
        Bytes bytes = fixture(member);
        placements.push_back({at, bytes});
        at += (bytes.size() + 4096 + 511) / 512 * 512;
    }
    std::string path = dir.file("card.img");
    write_image(path, at + 65536, placements);
    return path;
}

}  // namespace

// The rows a mask picks find what the carver's "-t" with the kind's names finds
// (mask 0: what no "-t" finds), in the same order, under the same folders.
TEST(ScanInput, TheRowsOfAMaskFindWhatTheirNamesFind) {
    TempDir dir;
    const std::string image = make_image(dir);
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int mask : {0, 1, 2, 4, 6, 7}) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        std::vector<std::string> args = {"-q"};
        if (mask != 0) args.insert(args.end(), {"-t", type_names_of_kinds(mask)});
        args.insert(args.end(), {"-i", image});
        ScanResult by_name = scan(args);
        Collected by_descriptor = scan_descriptor(fd, image.c_str(), mask);
        ASSERT_EQ(by_name.result, kSearchDone);
        EXPECT_EQ(by_descriptor.result, kSearchDone);
        EXPECT_FALSE(by_name.files.empty());
        EXPECT_EQ(by_descriptor.files, by_name.files);
        EXPECT_EQ(by_descriptor.folders, by_name.folders);
    }
    close(fd);
    EXPECT_TRUE(scan_types_of_kinds(8).empty()) << "a mask of no kind picks no row";
}

// What is read is the descriptor, not whatever the name points at by then; the
// descriptor stays open for its owner.
TEST(ScanInput, ReadsTheDescriptorNotTheName) {
    TempDir dir;
    const std::string image = make_image(dir);
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Collected before = scan_descriptor(fd, image.c_str(), 1);
    ASSERT_FALSE(before.files.empty());
    ASSERT_EQ(rename(image.c_str(), dir.file("moved.img").c_str()), 0);
    write_file(image, filler(1 << 20, 7));  // a file without pictures in its place
    Collected after = scan_descriptor(fd, image.c_str(), 1);
    EXPECT_EQ(after.result, kSearchDone);
    EXPECT_EQ(after.files, before.files);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the engine closed a descriptor it was lent";
    close(fd);
}

// An input that cannot be scanned leaves no folder behind.
TEST(ScanInput, UnusableDescriptorsScanNothing) {
    TempDir dir;
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int fd : {folder, -1}) {
        SCOPED_TRACE(fd);
        Collected out = scan_descriptor(fd, "input", 1);
        EXPECT_EQ(out.result, kSearchNoInput);
        EXPECT_TRUE(out.folders.empty());
        EXPECT_TRUE(out.files.empty());
    }
    close(folder);
    std::vector<ScanType> types = scan_types_of_kinds(1);
    EXPECT_EQ(search_input(EngineInput{0, "x"}, types.data(), types.size(), true, nullptr, collect, nullptr),
              kSearchNoPartition);
}
