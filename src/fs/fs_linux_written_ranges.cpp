// Holes as Linux reports them: lseek with SEEK_DATA and SEEK_HOLE. A device or a
// file system that does not know holes reports everything as data.
#include "fs/fs_written_ranges.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::vector<ByteRange> WrittenRanges(int fd, uint64_t offset, uint64_t length, size_t max_ranges) {
    const std::vector<ByteRange> whole{ByteRange{offset, length}};
    if (fd < 0 || length == 0 || offset > static_cast<uint64_t>(INT64_MAX) ||
        length > static_cast<uint64_t>(INT64_MAX) - offset)
        return whole;
    const uint64_t end = offset + length;
    std::vector<ByteRange> ranges;
    uint64_t at = offset;
    while (at < end) {
        const off_t data = lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // nothing but a hole from here to the end of the file
            return whole;
        }
        if (static_cast<uint64_t>(data) >= end) break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return whole;
        const uint64_t stop = std::min<uint64_t>(static_cast<uint64_t>(hole), end);
        if (stop <= static_cast<uint64_t>(data)) return whole;  // a file that changes under us
        if (ranges.size() + 1 >= max_ranges) {
            ranges.push_back(ByteRange{static_cast<uint64_t>(data), end - static_cast<uint64_t>(data)});
            return ranges;
        }
        ranges.push_back(ByteRange{static_cast<uint64_t>(data), stop - static_cast<uint64_t>(data)});
        at = stop;
    }
    return ranges;
}
