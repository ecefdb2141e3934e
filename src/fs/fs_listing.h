// What the file systems on an input still know: its volume system (partitions
// with offset, size, file-system type, label) and, for every file system the
// library reads, every file, live and deleted, orphans included, with its folder
// path, size, times, state and data runs. Runs on hostile data: only in the
// sandboxed child (fs_child.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/pod.h"

struct TSK_IMG_INFO;

// A run whose offset is this is no place on the disk but zeros (a hole in a
// sparse file).
constexpr uint64_t kFsRunZeros = kPodRunZeros;

struct FsVolume {
    uint32_t index = 0;      // in listing order, from 0
    uint64_t offset = 0;     // bytes from the start of the input
    uint64_t size = 0;       // bytes
    std::string type;        // file-system type the library read ("fat32", "ntfs", ...), or blkid's name, or ""
    std::string label;       // volume label, or ""
    std::string description; // the partition table's text for the entry ("Linux (0x83)"), or ""
    bool readable = false;   // the library reads a file system here
};

struct FsFile {
    uint32_t volume = 0;
    std::string path;          // folder path and name, '/'-separated, relative to the volume root
    uint64_t size = 0;
    int64_t modified_time = 0;  // seconds since the epoch, UTC; 0 unknown
    int64_t created_time = 0;
    int32_t state = kPodFileLive;  // live, deleted or partly overwritten
    bool is_folder = false;        // a folder (no data of its own)
    // The data: pieces in file order, bytes within the volume, adding up to size
    // (kFsRunZeros for holes). Empty for resident data or an empty file.
    std::vector<sPodRun> runs;
    std::string resident;  // data kept inside the metadata (small NTFS files, ext4 inline data)
};

// Limits on what one listing may produce; past them the listing stops with a log line.
struct FsListLimits {
    uint64_t max_files = 20'000'000;
    uint32_t max_runs = kPodFileMaxRuns;   // a file with more is listed without its data
    uint32_t max_path_bytes = 4096;
    uint32_t max_resident_bytes = 64 * 1024;
    // Also look for files no folder names any more (lost folders' files). On FAT and
    // exFAT only the written parts of the input are searched (a sparse image's holes
    // hold no folder entries); elsewhere the library reads every metadata place the
    // volume claims. The child's CPU and time limits bound it.
    bool orphans = true;
};

class FsListener {
public:
    virtual ~FsListener() = default;
    // Each returns false to end the listing.
    virtual bool OnVolume(const FsVolume& volume) = 0;
    virtual bool OnFile(const FsFile& file) = 0;
    // One line on what went wrong with a volume or a file, without the data's bytes.
    virtual void OnLog(const std::string& line) = 0;
};

// Lists image: its volumes first (one volume for the whole input when it has no
// partition table), then the files of each readable volume. label_fd, when not -1,
// is a raw descriptor on the same bytes for reading labels (-1 for image formats).
// False when the listener ended it.
bool ListImage(TSK_IMG_INFO* image, int label_fd, const FsListLimits& limits, FsListener* listener);

// Only the volumes of image, as ListImage reports them, without their files.
bool ListVolumes(TSK_IMG_INFO* image, int label_fd, FsListener* listener);
