// search_input: a scan of a descriptor already open, for the type rows of a mask,
// against the command-line scan of the same image by its path and type names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
        out->push_back({file->parent ? file->parent->name : "", file->name, file->offset, file->size, file->modified_time});
    }
    return 0;
}

Collected scan_input(const EngineInput& input, int mask) {
    Collected out;
    std::vector<ScanType> types = scan_types_of_kinds(mask);
    sPodDir* partition = NewPodDir("partition", nullptr, nullptr);
    out.result = search_input(input, types.data(), types.size(), true, partition, collect, &out.files);
    for (sPodDir* d = partition->first_child; d; d = d->next_brother) out.folders.push_back(d->name);
    FreePodDir(partition);
    return out;
}

Collected scan_descriptor(int fd, const char* name, int mask) { return scan_input(EngineInput{fd, name}, mask); }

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

// An image of one file of each kind, open for reading.
class ScanInput : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = make_image(dir_);
        fd_ = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    TempDir dir_;
    std::string image_;
    int fd_ = -1;
};

}  // namespace

// The rows a mask picks find what the carver's "-t" with the kind's names finds
// (mask 0: what no "-t" finds), in the same order, under the same folders.
TEST_F(ScanInput, TheRowsOfAMaskFindWhatTheirNamesFind) {
    const std::string& image = image_;
    for (int mask : {0, 1, 2, 4, 6, 7}) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        std::vector<std::string> args = {"-q"};
        if (mask != 0) args.insert(args.end(), {"-t", type_names_of_kinds(mask)});
        args.insert(args.end(), {"-i", image});
        ScanResult by_name = scan(args);
        Collected by_descriptor = scan_descriptor(fd_, image.c_str(), mask);
        ASSERT_EQ(by_name.result, kSearchDone);
        EXPECT_EQ(by_descriptor.result, kSearchDone);
        EXPECT_FALSE(by_name.files.empty());
        EXPECT_EQ(by_descriptor.files, by_name.files);
        EXPECT_EQ(by_descriptor.folders, by_name.folders);
    }
    EXPECT_TRUE(scan_types_of_kinds(8).empty()) << "a mask of no kind picks no row";
}

// What is read is the descriptor, not whatever the name points at by then; the
// descriptor stays open for its owner.
TEST_F(ScanInput, ReadsTheDescriptorNotTheName) {
    Collected before = scan_descriptor(fd_, image_.c_str(), 1);
    ASSERT_FALSE(before.files.empty());
    ASSERT_EQ(rename(image_.c_str(), dir_.file("moved.img").c_str()), 0);
    write_file(image_, filler(1 << 20, 7));  // a file without pictures in its place
    Collected after = scan_descriptor(fd_, image_.c_str(), 1);
    EXPECT_EQ(after.result, kSearchDone);
    EXPECT_EQ(after.files, before.files);
    EXPECT_NE(fcntl(fd_, F_GETFD), -1) << "the engine closed a descriptor it was lent";
}

// An input that cannot be scanned leaves no folder behind.
TEST(ScanInputUnusable, DescriptorsThatCannotBeScannedScanNothing) {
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

// Bytes reached through another backend (a partition inside an image, an image
// format) are what is scanned, not the descriptor's, and need no descriptor.
TEST_F(ScanInput, ABackendGivenIsWhatIsRead) {
    Collected plain = scan_descriptor(fd_, image_.c_str(), 7);
    ASSERT_FALSE(plain.files.empty());

    // The image's bytes 4096 on, as a partition that starts there.
    struct Slice {
        Bytes bytes;
        static long read(int, void* buf, size_t len, uint64_t offset, void* ctx) {
            const Bytes& b = static_cast<Slice*>(ctx)->bytes;
            if (offset >= b.size()) return 0;
            size_t n = std::min<uint64_t>(len, b.size() - offset);
            memcpy(buf, b.data() + offset, n);
            return static_cast<long>(n);
        }
    } slice;
    Bytes whole = read_file(image_);
    slice.bytes.assign(whole.begin() + 4096, whole.end());
    for (int backend_fd : {fd_, -1}) {
        SCOPED_TRACE(backend_fd);
        EngineInput input{backend_fd, "slice"};
        input.read = Slice::read;
        input.read_ctx = &slice;
        input.size = slice.bytes.size();
        Collected found = scan_input(input, 7);
        EXPECT_EQ(found.result, kSearchDone);
        ASSERT_EQ(found.files.size(), plain.files.size());
        for (size_t i = 0; i < found.files.size(); ++i) {
            EXPECT_EQ(found.files[i].offset + 4096, plain.files[i].offset) << plain.files[i].name;
            EXPECT_EQ(found.files[i].size, plain.files[i].size) << plain.files[i].name;
        }
    }
}
