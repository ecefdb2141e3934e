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

// The whole disk holding the block device dev (itself when it is a disk), found
// through sys_root/dev/block/M:m; 0 when dev is not a block device known to sysfs.
dev_t WholeDiskOf(const std::string& sys_root, dev_t dev);

// The disk holding dev and every partition of that disk, as device numbers; empty
// when dev is not a block device known to sysfs.
std::vector<dev_t> DevicesOfSameDisk(const std::string& sys_root, dev_t dev);
