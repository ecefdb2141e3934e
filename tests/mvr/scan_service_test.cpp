// The scan service over an imported image: it reads the partition's own bytes,
// from the descriptor opened at import or, for a partition that starts inside its
// image, through the partition's reader, and names finds by offsets within it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mvr/mvr_info.h"
#include "mvr/mvr_partition_data.h"

namespace {

struct Find {
    uint64_t offset, size;
    bool operator==(const Find&) const = default;
};

int Collect(uint64_t, uint64_t, sPodFile* file, void* user_data) {
    if (file) static_cast<std::vector<Find>*>(user_data)->push_back({file->offset, file->size});
    return 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ScanService, ReadsThePartitionsOwnBytes) {
    char tmpl[] = "/tmp/mvr_scan_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string photo = ReadAll(std::string(PICTAVO_MVR_FIXTURES) + "/photo.jpg");
    ASSERT_FALSE(photo.empty());
    // A photo 512 bytes into a partition that starts 8192 bytes into the image.
    std::string bytes(65536, '\0');
    bytes.replace(8192 + 512, photo.size(), photo);
    const std::string image = dir + "/card.img";
    std::ofstream(image, std::ios::binary) << bytes;

    const ClientIdentity me{getuid(), getgid(), getpid(), {getgid()}};
    sPodDir* root = NewPodDir("root", nullptr, nullptr);
    std::string why;
    sPodDir* device = AddDeviceAndPartition(root, image.c_str(), &me, &why);
    ASSERT_NE(device, nullptr) << why;
    sPodDir* partition = device->first_child;

    std::vector<Find> whole;
    EXPECT_EQ(SearchRecoveryFileList(partition, 1, Collect, &whole), 0);
    EXPECT_EQ(whole, (std::vector<Find>{{8192 + 512, photo.size()}}));

    FreeSubPodDir(root, image.c_str());
    PartitionDataOf(partition)->offset = 8192;
    partition->size = bytes.size() - 8192;
    std::vector<Find> inner;
    EXPECT_EQ(SearchRecoveryFileList(partition, 1, Collect, &inner), 0);
    EXPECT_EQ(inner, (std::vector<Find>{{512, photo.size()}})) << "offsets are the partition's own";
    ASSERT_NE(partition->first_child, nullptr);
    EXPECT_STREQ(partition->first_child->first_file->name, "1.jpg");

    FreeDeviceList(root);
    std::system(("rm -rf '" + dir + "'").c_str());
}
