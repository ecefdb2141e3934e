// The parent's side against children that go wrong (real processes: this test
// program re-executed as a child that misbehaves on purpose), the sandbox the
// real child runs in, and hostile file systems made from real ones.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fs_images.h"

namespace {

// Runs the fake child mode over a small raw input.
Listing FakeChild(const char* mode, FsChildOptions options = {}) {
    setenv("PICTAVO_FAKE_FS_CHILD", mode, 1);
    const std::string folder = FreshFolder(std::string("fake-") + mode);
    const std::string input = folder + "/input";
    WriteFile(input, std::string(4096, '\0'));
    Listing listing = ListInChild({input}, options);
    unsetenv("PICTAVO_FAKE_FS_CHILD");
    Shell("rm -rf '" + folder + "'");
    return listing;
}

TEST(FsChild, RecordsThatDoNotFitEndThePassAsAFailure) {
    struct Case {
        const char* mode;
        FsPassEnd end;
        const char* why;  // part of the reason given
        size_t files;     // files handed on before the end
    };
    const std::vector<Case> cases = {
        {"well", FsPassEnd::kDone, "", 1},
        {"beyond", FsPassEnd::kFailed, "outside its volume", 0},
        {"wrap", FsPassEnd::kFailed, "outside its volume", 0},
        {"no-volume", FsPassEnd::kFailed, "outside its volume", 0},
        {"garbage", FsPassEnd::kFailed, "does not fit", 0},
        {"huge", FsPassEnd::kFailed, "over the limit", 0},
        {"quits", FsPassEnd::kFailed, "before the end of its listing", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Listing listing = FakeChild(c.mode);
        EXPECT_EQ(listing.end, c.end);
        EXPECT_NE(listing.why.find(c.why), std::string::npos) << listing.why;
        EXPECT_EQ(listing.files.size(), c.files);
    }
}

TEST(FsChild, AChildThatHangsIsKilledAtItsTimeLimitOrWhenAskedToStop) {
    FsChildOptions timed;
    timed.wall_seconds = 1;
    const auto start = std::chrono::steady_clock::now();
    Listing listing = FakeChild("hang", timed);
    EXPECT_EQ(listing.end, FsPassEnd::kFailed);
    EXPECT_NE(listing.why.find("ran out of time"), std::string::npos) << listing.why;
    EXPECT_EQ(listing.volumes.size(), 1u) << "what came before is kept";

    FsChildOptions stopped;
    int asked = 0;
    stopped.should_stop = [&asked] { return ++asked > 3; };
    listing = FakeChild("hang", stopped);
    EXPECT_EQ(listing.end, FsPassEnd::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(FsChild, TheSandboxAllowsNoOpeningNoSocketsNoProcessesAndNoRoot) {
    Listing listing = FakeChild("sandbox");
    ASSERT_EQ(listing.end, FsPassEnd::kDone) << listing.why;
    const std::vector<std::string> want = {"open 13", "socket 1", "uid 65534 65534", "fork 1"};
    EXPECT_EQ(listing.logs, want);
}

// Hostile file systems: a folder that contains its own parent, a card whose tables
// are overwritten with noise, a boot sector that claims more than the image holds.
// The child leaves out what does not fit (with a log line) and ends its listing
// well; nothing hangs, the parent goes on.
TEST(FsChild, HostileFileSystemsEndTheListingNotTheParent) {
    const std::string folder = FreshFolder("hostile");
    MadeVolume card = MakeFat32Card(folder);
    ASSERT_EQ(card.skip, "");
    std::string bytes = ReadFile(card.image);

    // DCIM's entry made to start at the root's cluster: DCIM/DCIM/DCIM/...
    std::string loop = bytes;
    const std::string entry = std::string("DCIM       ") + '\x10';
    const size_t at = loop.find(entry);
    ASSERT_NE(at, std::string::npos);
    loop[at + 20] = loop[at + 21] = 0;
    loop[at + 26] = 2;
    loop[at + 27] = 0;
    WriteFile(folder + "/loop.img", loop);
    Listing listed = ListInChild({folder + "/loop.img"});
    EXPECT_EQ(listed.end, FsPassEnd::kDone) << listed.why;
    for (const FsFile& f : listed.files) EXPECT_LT(f.path.size(), 4096u);

    // Noise over the FATs and the root folder, from a fixed seed.
    std::string noise = bytes;
    const std::string fill = Pattern(99, 600 * 1024);
    noise.replace((1 << 20) + 16 * 1024, fill.size(), fill);
    WriteFile(folder + "/noise.img", noise);
    listed = ListInChild({folder + "/noise.img"});
    EXPECT_EQ(listed.end, FsPassEnd::kDone) << listed.why;
    for (const FsFile& f : listed.files)
        for (const sPodRun& r : f.runs) {
            if (r.offset != kFsRunZeros) {
                EXPECT_LE(r.offset + r.length, listed.volumes[f.volume].size);
            }
        }

    // A superblock that claims a volume far larger than the image.
    std::string lie = bytes;
    lie[(1 << 20) + 32] = lie[(1 << 20) + 33] = lie[(1 << 20) + 34] = '\xff';
    lie[(1 << 20) + 35] = '\x7f';
    WriteFile(folder + "/lie.img", lie);
    listed = ListInChild({folder + "/lie.img"});
    EXPECT_EQ(listed.end, FsPassEnd::kDone) << listed.why;

    // A fuzzed FAT12 volume whose files' clusters lie past the image's end.
    const std::string claims = std::string(PICTAVO_FS_FIXTURES) + "/fat12-runs-past-the-end.img";
    listed = ListInChild({claims});
    EXPECT_EQ(listed.end, FsPassEnd::kDone) << listed.why;
    ASSERT_EQ(listed.volumes.size(), 1u);
    for (const FsFile& f : listed.files)
        for (const sPodRun& r : f.runs) {
            if (r.offset != kFsRunZeros) {
                EXPECT_LE(r.offset + r.length, listed.volumes[0].size) << f.path;
            }
        }
    EXPECT_FALSE(listed.logs.empty());

    // A superblock that makes the library ask for 3 GiB: the child's memory limit
    // fails the allocation, and the listing still ends.
    listed = ListInChild({std::string(PICTAVO_FS_FIXTURES) + "/ext2-inode-table-of-3-gib.img"});
    EXPECT_EQ(listed.end, FsPassEnd::kDone) << listed.why;
    ASSERT_EQ(listed.volumes.size(), 1u);
    EXPECT_EQ(listed.volumes[0].type, "ext2");
    Shell("rm -rf '" + folder + "'");
}

}  // namespace
