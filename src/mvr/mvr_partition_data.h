// What the helper knows of a partition's bytes beyond its plain descriptor: where
// it starts within what the descriptor reads (a partition of an imported image),
// the image-format reader an image's partitions share (E01, VMDK, VHD, AFF, split
// raw), and file data kept inside file-system metadata (small NTFS files, ext4
// inline data), which has no place of its own to copy from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "fs/fs_image.h"
#include "wire/pod.h"

// An image format's (or split raw set's) segment files, opened as the client, and
// the library's reader over them; shared by the image's partitions.
struct ImageSet {
    std::vector<int> fds;
    std::vector<std::string> names;  // the paths they were opened by
    std::unique_ptr<HeldImage> held;
    ImageSet() = default;
    ImageSet(const ImageSet&) = delete;
    ImageSet& operator=(const ImageSet&) = delete;
    ~ImageSet();
};

struct PartitionData {
    uint64_t offset = 0;               // bytes from the start of what read_fd (or the image) reads
    std::shared_ptr<ImageSet> image;   // null: read_fd itself
    std::string image_path;            // what the partition was imported from ("" for a disk)
    // Listed files whose data is kept in metadata, by the record's offset.
    std::unordered_map<uint64_t, std::string> resident;
};

// The partition's data record, made (and owned by the node) on first use.
PartitionData* PartitionDataOf(sPodDir* partition);
// Null when the partition has none.
const PartitionData* FindPartitionData(const sPodDir* partition);

// Read straight from read_fd at offset 0: today's mapped and read-ahead paths.
bool PartitionIsPlain(const sPodDir* partition);

// pread over the partition's own bytes (offset from its start): count, 0 at the
// end, -1 with errno.
long ReadPartition(const sPodDir* partition, void* buffer, size_t length, uint64_t offset);

// The engine's reader over a partition: ctx is the sPodDir.
long EngineReadPartition(int fd, void* buffer, size_t length, uint64_t offset, void* ctx);
