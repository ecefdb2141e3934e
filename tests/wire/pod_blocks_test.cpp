// Found-file records made in their folder's blocks: list order, names and numbers
// across many blocks, and freeing with the folder (strings given later included).
#include <gtest/gtest.h>

#include <string>

#include "wire/pod.h"
#include "wire/pod_json.h"

TEST(PodBlocks, RecordsAcrossBlocksKeepOrderAndGoWithTheirFolder) {
    sPodDir* partition = NewPodDir("p", nullptr, nullptr);
    sPodDir* folder = NewPodDir("jpg", nullptr, nullptr);
    AppendPodDir(partition, folder);
    constexpr int kFiles = 5000;  // several blocks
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
    last->path = PodStrDup("/given/later");
    last->original_path = PodStrDup("DCIM/a.jpg");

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
    EXPECT_EQ(partition->first_child, nullptr);
    sPodDir* again = NewPodDir("gif", nullptr, nullptr);
    AppendPodDir(partition, again);
    ASSERT_NE(AppendNewPodFile(again, "1.gif"), nullptr);
    FreePodDir(partition);
}
