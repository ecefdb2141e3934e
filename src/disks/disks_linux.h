// Which file systems keep their data on the disk or disk image being scanned, so
// that nothing recovered from it is written back onto it (where it would overwrite
// what is still to be found). Read from the mount table and sysfs; any user may
// ask.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Where the mount table and sysfs are read. Tests point these at a tree they build.
struct CatalogueRoots {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys = "/sys";   // holds dev/block/M:m and block/<disk>
    std::string dev = "/dev";   // where device nodes are opened and probed
};

// Device numbers (as st_dev shows them) of everything that keeps its data on the
// disk holding dev: the disk, its partitions, devices stacked on them, and file
// systems mounted from any of these. Empty when dev is not a block device known
// to sysfs.
std::vector<dev_t> FileSystemsOnDisk(const CatalogueRoots& roots, dev_t dev);

// The same for an image file (st_dev, st_ino): everything on the loop devices it
// backs. Empty when no loop device reads from it.
std::vector<dev_t> FileSystemsOnImage(const CatalogueRoots& roots, dev_t dev, ino_t ino);

// The same for a scanned input given by its stat: the disk's file systems for a
// block device (at least the device itself, even when sysfs does not know it), the
// image's for anything else.
std::vector<dev_t> FileSystemsOfInput(const CatalogueRoots& roots, const struct stat& input);

// path itself when it exists, else the nearest path above it that does (where
// it would be created); "." for a relative path none of whose parents exist.
std::string NearestExistingPath(const std::string& path);

// Whether NearestExistingPath(path) lies on one of devices.
bool LiesOnAny(const std::string& path, const std::vector<dev_t>& devices);

// The last component of path (all of it when it has no slash).
std::string BaseName(const std::string& path);
