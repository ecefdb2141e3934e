// Small volumes made by the real tools (mkfs.vfat with mtools, mkfs.exfat and
// mkfs.ntfs mounted through FUSE, mkfs.ext4 -d with debugfs), with folders, names
// with spaces and non-ASCII letters, a name over 64 characters, and deleted files
// and folders; and a listing of them through the sandboxed child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/fs_child.h"

// What a file on the volume holds and how the listing should show it.
struct ExpectedFile {
    std::string path;  // as listed
    std::string data;
    int32_t state;
};

struct MadeVolume {
    std::string image;          // the image file
    uint64_t volume_offset = 0; // where the file system starts in it
    std::string type, label;    // as listed
    std::vector<ExpectedFile> files;
    std::vector<std::string> deleted_folders;
    std::vector<std::string> fragmented;  // listed files that must come in more than one run
    std::vector<std::string> orphans;     // data of deleted files listed without a folder

    std::string skip;           // why this machine cannot make it ("" when made)
};

// Bytes that tell files apart: size bytes from seed.
std::string Pattern(uint32_t seed, size_t size);

// Each in folder (created); a failure to make one is a skip, with its reason.
MadeVolume MakeFat32Card(const std::string& folder);  // MBR partition table, as cards have
MadeVolume MakeExfat(const std::string& folder);
MadeVolume MakeNtfs(const std::string& folder);
// Deleted files whose clusters a later file took: one is listed partly overwritten.
MadeVolume MakeNtfsOverwritten(const std::string& folder);
MadeVolume MakeExt4(const std::string& folder);
// kind "fat12", "fat16", "fat32" or "exfat", formatted again over a folder tree
// (the old folders lost); behind_hole: the tree lies behind a hole of the sparse image.
MadeVolume MakeFormattedCard(const std::string& folder, const std::string& kind, bool behind_hole);

// Sets the FAT32 volume's hint where to look for free clusters back by clusters
// (the volume at volume_offset in image): the next file written starts there.
bool MoveNextFreeClusterBack(const std::string& image, uint64_t volume_offset, uint32_t clusters);
// Sets that hint to the volume's last clusters but count, from its boot sector's numbers.
bool SetNextFreeClusterNearTheEnd(const std::string& image, uint64_t volume_offset, uint32_t count);

// A fresh folder under the test temp folder.
std::string FreshFolder(const std::string& name);
// Runs a shell command with a time limit; true on status 0.
bool Shell(const std::string& command);
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);

struct Listing {
    std::vector<FsVolume> volumes;
    std::vector<FsFile> files;
    std::vector<std::string> logs;
    FsPassEnd end = FsPassEnd::kFailed;
    std::string why;
    const FsFile* Find(const std::string& path) const;
};

// Lists the image (raw, or an image format when the library sees one) in the child.
Listing ListInChild(const std::vector<std::string>& names, FsChildOptions options = {});
// A listed file's bytes, read from the raw image through its runs or resident data.
std::string DataOf(const std::string& image, uint64_t volume_offset, const FsFile& file);
