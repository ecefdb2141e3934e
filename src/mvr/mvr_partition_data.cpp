/*
 * Reads a partition's bytes whether they come from its own descriptor, a stretch of an imported
 * image, or an image-format reader. The facts this needs hang off the node's extra pointer:
 * PartitionDataOf creates them on demand, while FindPartitionData only looks, so reading never
 * allocates a record.
 */
#include "mvr/mvr_partition_data.h"

#include <unistd.h>

#include <cerrno>

namespace {

void FreePartitionData(void* extra) { delete static_cast<PartitionData*>(extra); }

}  // namespace

ImageSet::~ImageSet() {
    // The reader goes first, while the segment descriptors are still open; left to member
    // destruction, it would outlive them.
    held.reset();
    for (int fd : fds) close(fd);
}

PartitionData* PartitionDataOf(sPodDir* partition) {
    if (!partition->extra) {
        partition->extra = new PartitionData();
        partition->free_extra = FreePartitionData;
    }
    return static_cast<PartitionData*>(partition->extra);
}

const PartitionData* FindPartitionData(const sPodDir* partition) {
    return partition ? static_cast<const PartitionData*>(partition->extra) : nullptr;
}

bool PartitionIsPlain(const sPodDir* partition) {
    const PartitionData* data = FindPartitionData(partition);
    return !data || (data->offset == 0 && !data->image);
}

long ReadPartition(const sPodDir* partition, void* buffer, size_t length, uint64_t offset) {
    const PartitionData* data = FindPartitionData(partition);
    const uint64_t start = data ? data->offset : 0;
    // Nothing past the partition's end (the next partition's bytes are not its).
    if (partition->size && !PartitionIsPlain(partition)) {
        if (offset >= partition->size) return 0;
        // With size 1000, a read of 200 at 900 is cut to 100. Subtracting cannot wrap, as offset
        // is already known to be below size.
        if (length > partition->size - offset) length = static_cast<size_t>(partition->size - offset);
    }
    if (data && data->image) return ReadImage(data->image->held->image, start + offset, buffer, length);
    if (partition->read_fd < 0) {
        errno = EBADF;
        return -1;
    }
    return static_cast<long>(pread(partition->read_fd, buffer, length, static_cast<off_t>(start + offset)));
}

long EngineReadPartition(int, void* buffer, size_t length, uint64_t offset, void* ctx) {
    return ReadPartition(static_cast<const sPodDir*>(ctx), buffer, length, offset);
}
