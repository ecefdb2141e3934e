// Found-file records made in their folder's blocks: list order, names and numbers
// across many blocks, and freeing with the folder (strings given later included);
// compact finds likewise.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire/pod.h"
#include "wire/pod_json.h"

// The folder hangs below a partition node because the end of the test frees the scan results while
// the partition itself stays in use.
TEST(PodBlocks, RecordsAcrossBlocksKeepOrderAndGoWithTheirFolder) {
    sPodDir* partition = NewPodDir("p", nullptr, nullptr);
    sPodDir* folder = NewPodDir("jpg", nullptr, nullptr);
    AppendPodDir(partition, folder);
    constexpr int kFiles = 5000;  // several blocks
    // Record i gets offset i * 512 and size 100 + i, so a record that is lost, doubled or out of
    // place shows in its numbers as well as in its name. Record 1, with offset 512 and size 101,
    // is the one whose JSON text is checked below.
    for (int i = 0; i < kFiles; ++i) {
        sPodFile* file = AppendNewPodFile(folder, (std::to_string(i) + ".jpg").c_str());
        ASSERT_NE(file, nullptr);
        file->offset = static_cast<uint64_t>(i) * 512;
        file->size = 100 + i;
        file->block_size = 512;
    }
    const std::string long_name(100000, 'n');  // longer than a block
    sPodFile* last = AppendNewPodFile(folder, long_name.c_str());
    ASSERT_NE(last, nullptr);
    // These two strings are separate allocations made after the record, so freeing the folder has
    // to release them besides its blocks. No assertion can see that; it takes a leak checker.
    last->path = PodStrDup("/given/later");
    last->original_path = PodStrDup("DCIM/a.jpg");

    // The walk stops at the long-named record instead of at null, so i ends as the count of
    // numbered records. The null check comes first in the body: a list that broke off early would
    // otherwise be dereferenced.
    int i = 0;
    const sPodFile* previous = nullptr;
    for (const sPodFile* file = folder->first_file; file != last; file = file->next_file, ++i) {
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(file->name, std::to_string(i) + ".jpg");
        EXPECT_EQ(file->offset, static_cast<uint64_t>(i) * 512);
        EXPECT_EQ(file->parent, folder);
        EXPECT_EQ(file->prev_file, previous);
        EXPECT_EQ(file->dir, nullptr);
        EXPECT_EQ(file->runs, nullptr);
        EXPECT_EQ(file->state, kPodFileCarved);
        previous = file;
    }
    EXPECT_EQ(i, kFiles);
    EXPECT_EQ(folder->last_file, last);
    EXPECT_EQ(last->name, long_name);
    EXPECT_EQ(ConvertPodFileToJson(folder->first_file->next_file),
              R"({"name":"1.jpg","dir":"","path":"","offset":512,"size":101,"block_size":512})");

    // The scan results go, the partition stays and takes new ones.
    FreePodDirChildren(partition);
    // From here folder, last and previous dangle. The partition must have forgotten its child, or
    // the next append would link to freed memory.
    EXPECT_EQ(partition->first_child, nullptr);
    sPodDir* again = NewPodDir("gif", nullptr, nullptr);
    AppendPodDir(partition, again);
    ASSERT_NE(AppendNewPodFile(again, "1.gif"), nullptr);
    FreePodDir(partition);
}

// Compact finds keep where a find lies, its extension and its mark, visited in the
// order made across many blocks.
TEST(PodBlocks, CompactFindsKeepWhereTheFindLiesAndGoWithTheirFolder) {
    // The two lengths add up to the size of 3072 used below, but the pieces leave a gap: the
    // second ends at 10240, while one piece from 4096 would end at 7168.
    const sPodRun pieces[] = {{4096, 1024}, {8192, 2048}};
    // The extension is what follows the last dot, cut to six characters: "verylongext" is kept as
    // "verylo", "archive.tar.gz" gives "gz", and a name without a dot gives an empty one.
    const struct {
        const char* name;
        const sPodRun* runs;
        uint32_t run_count;
        int32_t damaged;
        uint64_t end;
        const char* extension;
    } rows[] = {
        {"8.jpg", nullptr, 0, 0, 4096 + 3072, "jpg"},
        {"8.jpg", pieces, 2, 0, 8192 + 2048, "jpg"},  // in pieces: it reaches as far as its last
        {"8.sqlite", nullptr, 0, 1, 4096 + 3072, "sqlite"},
        {"8.verylongext", nullptr, 0, 0, 4096 + 3072, "verylo"},
        {"no-extension", nullptr, 0, 0, 4096 + 3072, ""},
        {"archive.tar.gz", nullptr, 0, 0, 4096 + 3072, "gz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sPodDir* folder = NewPodDir("jpg", nullptr, nullptr);
        sPodFile* file = NewPodFile(row.name);
        file->offset = 4096;
        file->size = 3072;
        file->possibly_damaged = row.damaged;
        ASSERT_TRUE(SetPodFileRuns(file, row.runs, row.run_count));
        // The find takes its values from the file, which stays the caller's: it is freed on its
        // own below, before the folder.
        const sPodFind* find = AppendNewPodFind(folder, file);
        ASSERT_NE(find, nullptr);
        EXPECT_EQ(find->offset, 4096u);
        EXPECT_EQ(find->size, 3072u);
        EXPECT_EQ(find->end, row.end);
        // An extension may fill the array with no zero after it, so the length is bounded by the
        // array's size.
        EXPECT_EQ(std::string(find->extension, strnlen(find->extension, sizeof(find->extension))), row.extension);
        EXPECT_EQ(find->possibly_damaged, row.damaged);
        EXPECT_EQ(folder->first_file, nullptr) << "no record is kept";
        EXPECT_EQ(AppendNewPodFile(folder, "9.jpg"), nullptr) << "its blocks hold finds, and no records among them";
        FreePodFile(file);
        FreePodDir(folder);
    }

    sPodDir* partition = NewPodDir("p", nullptr, nullptr);
    sPodDir* folder = NewPodDir("gif", nullptr, nullptr);
    AppendPodDir(partition, folder);
    constexpr uint64_t kFinds = 10000;  // several blocks
    // One file record serves for the whole loop. Changing its offset between calls must not alter
    // finds already made, which the check of the offsets at the end would show.
    sPodFile* file = NewPodFile("1.gif");
    for (uint64_t i = 0; i < kFinds; ++i) {
        file->offset = i * 512;
        file->size = 75;
        ASSERT_NE(AppendNewPodFind(folder, file), nullptr);
    }
    FreePodFile(file);
    std::vector<uint64_t> offsets;
    // The visitor captures nothing, so it can be passed as a plain function; the vector reaches it
    // through the untyped argument.
    ForEachPodFind(
        folder, [](sPodFind* find, void* seen) { static_cast<std::vector<uint64_t>*>(seen)->push_back(find->offset); },
        &offsets);
    // Stops the test on a wrong count, so that the loop below cannot index past the end of the
    // vector.
    ASSERT_EQ(offsets.size(), kFinds);
    for (uint64_t i = 0; i < kFinds; ++i) ASSERT_EQ(offsets[i], i * 512) << "in the order made";

    FreePodDir(partition);
}
