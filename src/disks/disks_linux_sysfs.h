// The mount-table and sysfs readers behind disks_linux.h, shared with the
// helper's device catalogue, which lists the same devices.
#pragma once

#include <string>

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string root;
    std::string mount_point;
    std::string fs_type;
    std::string source;
};

// Splits one mountinfo line; false when it is malformed.
bool ParseMountLine(const std::string& line, MountEntry* entry);

// Undoes the octal escapes (\040 and friends) the mount table uses for blanks,
// tabs, newlines and backslashes.
std::string UnescapeMountField(const std::string& field);

// The first line of a sysfs attribute without trailing blanks; "" when unreadable.
std::string ReadAttribute(const std::string& path);

bool PathExists(const std::string& path);

// What sysfs says about one block device.
struct BlockInfo {
    std::string name;        // kernel name: sdb1, nvme0n1p1, loop0
    std::string disk_name;   // kernel name of the whole disk: sdb, nvme0n1, loop0
    std::string disk_dir;    // sysfs directory of the disk (resolved)
    bool is_partition = false;
};

// Looks up major:minor under sys_root; a `partition` attribute means the parent
// directory is the disk. False when sysfs does not know the device.
bool ResolveBlock(const std::string& sys_root, unsigned major, unsigned minor, BlockInfo* info);
