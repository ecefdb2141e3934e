// The Linux device catalogue: mounted volumes, their disks, unmounted partitions
// and whole disks, read from the mount table, sysfs and the devices themselves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wire/pod.h"

// Where the catalogue looks. Tests point these at a tree they build.
struct CatalogueRoots {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys = "/sys";   // holds dev/block/M:m and block/<disk>
    std::string dev = "/dev";   // where device nodes are opened and probed
};

// Builds a new root with one device per disk and its partition entries; null when
// the mount table cannot be read.
sPodDir* ListDevices(const CatalogueRoots& roots);

// Undoes the octal escapes (\040 and friends) the mount table uses for blanks,
// tabs, newlines and backslashes.
std::string UnescapeMountField(const std::string& field);

// Device numbers (as st_dev shows them) of everything that keeps its data on the
// disk holding dev: the disk, its partitions, devices stacked on them, and file
// systems mounted from any of these. Empty when dev is not a block device known
// to sysfs.
std::vector<dev_t> FileSystemsOnDisk(const CatalogueRoots& roots, dev_t dev);

// The same for an image file (st_dev, st_ino): everything on the loop devices it
// backs. Empty when no loop device reads from it.
std::vector<dev_t> FileSystemsOnImage(const CatalogueRoots& roots, dev_t dev, ino_t ino);
