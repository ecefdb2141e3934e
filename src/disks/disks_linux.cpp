// Which file systems lie on a disk or image: the disk and its partitions come from
// sysfs (a `partition` attribute means the parent directory is the disk), never
// by trimming digits off a name; what is stacked on them, mounted from them or
// looped over a file on them is followed until nothing new turns up.
#include "disks/disks_linux.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disks/disks_linux_sysfs.h"

namespace {

// "/x/sda/sda1" gives "/x/sda"; a text without a slash gives "".
std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

// Splits at blanks first and undoes the escapes afterwards, so a mount point with a blank in its
// name stays one field. In "36 35 8:1 / /mnt rw - ext4 /dev/sda1 rw" the dash is field 6, the
// device is 8:1, and the type and source are the two fields after the dash. The entry is to be
// used only when the result is true.
bool ParseMountLine(const std::string& line, MountEntry* entry) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    size_t dash = 0;
    // The number of optional fields before the dash varies, so it has to be searched for. Field 6
    // is the earliest place it can have, which leaves 0 free to mean "not found".
    for (size_t i = 6; i < fields.size(); ++i)
        if (fields[i] == "-") {
            dash = i;
            break;
        }
    if (dash == 0 || fields.size() < dash + 3) return false;
    if (sscanf(fields[2].c_str(), "%u:%u", &entry->major, &entry->minor) != 2) return false;
    entry->root = UnescapeMountField(fields[3]);
    entry->mount_point = UnescapeMountField(fields[4]);
    entry->fs_type = UnescapeMountField(fields[dash + 1]);
    entry->source = UnescapeMountField(fields[dash + 2]);
    return true;
}

std::string UnescapeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: "\040" gives 0 * 64 + 4 * 8
        // + 0 = 32, a blank. A backslash that starts no such group is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            // Skips the three digits; the loop's own step passes the backslash.
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Returns the first line without trailing white space. A missing attribute and an empty one both
// give "", so callers can't tell them apart.
std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    if (!in || !std::getline(in, value)) return "";
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return value;
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ResolveBlock(const std::string& sys_root, unsigned major, unsigned minor, BlockInfo* info) {
    std::string link = sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    // The entries of dev/block are links into the device tree, and only the resolved path shows
    // the parent. If 8:1 resolves to ".../block/sda/sda1", the name is sda1 and, as that folder
    // has a partition attribute, the disk is sda.
    if (!realpath(link.c_str(), resolved)) return false;
    std::string dir(resolved);
    info->name = BaseName(dir);
    info->is_partition = PathExists(dir + "/partition");
    info->disk_dir = info->is_partition ? DirName(dir) : dir;
    info->disk_name = BaseName(info->disk_dir);
    return !info->name.empty() && !info->disk_name.empty();
}

// Starts from the whole disk even when dev is one of its partitions, so the result covers the
// sibling partitions too. The result is empty when sysfs doesn't list dev.
std::vector<dev_t> FileSystemsOnDisk(const CatalogueRoots& roots, dev_t dev) {
    std::vector<dev_t> result;
    BlockInfo block;
    if (!ResolveBlock(roots.sys, major(dev), minor(dev), &block)) return result;
    std::set<std::string> names;   // kernel names of every device found so far
    std::vector<std::string> todo; // sysfs directories still to look into
    auto add = [&](const std::string& dir) {
        char resolved[PATH_MAX];
        if (!realpath(dir.c_str(), resolved)) return;
        std::string name = BaseName(resolved);
        unsigned ma, mi;
        // A device can be reached along several ways, such as a RAID held by two partitions of the
        // same disk. Only the first visit counts, which also keeps the search finite.
        if (!names.insert(name).second) return;
        if (sscanf(ReadAttribute(std::string(resolved) + "/dev").c_str(), "%u:%u", &ma, &mi) == 2)
            result.push_back(makedev(ma, mi));
        todo.push_back(resolved);
    };
    auto add_with_partitions = [&](const std::string& disk_dir) {
        add(disk_dir);
        if (DIR* d = opendir(disk_dir.c_str())) {
            while (struct dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                std::string sub = disk_dir + "/" + e->d_name;
                // Partitions are subfolders of the disk's folder, next to others such as queue and
                // holders; the partition attribute tells them apart.
                if (PathExists(sub + "/partition")) add(sub);
            }
            closedir(d);
        }
    };
    auto known = [&](dev_t d) { return std::find(result.begin(), result.end(), d) != result.end(); };
    add_with_partitions(block.disk_dir);
    // Until nothing more turns up: devices stacked on those found (device mapper,
    // software RAID), file systems whose device number is not a block device
    // (btrfs, for one) found through the mount table, and loop devices whose
    // backing file lives on any of them.
    for (size_t before = 0; before != result.size();) {
        // A later step can find a device that an earlier step would have built on, for instance a
        // loop device that has holders of its own. A pass that adds nothing to the result ends the
        // search.
        before = result.size();
        while (!todo.empty()) {
            std::string dir = todo.back();
            todo.pop_back();
            if (DIR* d = opendir((dir + "/holders").c_str())) {
                while (struct dirent* e = readdir(d))
                    if (e->d_name[0] != '.') add(dir + "/holders/" + e->d_name);
                closedir(d);
            }
        }
        // Read again in each pass, as names may have grown since and a line skipped before can
        // match now.
        std::ifstream in(roots.mountinfo);
        std::string line;
        while (std::getline(in, line)) {
            MountEntry entry;
            // Sources such as tmpfs or proc name no device node and can't lead back to the disk.
            if (!ParseMountLine(line, &entry) || entry.source.rfind("/dev/", 0) != 0) continue;
            char resolved[PATH_MAX];
            // A source like /dev/mapper/root is usually a link to a node such as /dev/dm-0, and
            // names holds the kernel's dm-0. Without resolving the link the two would not match.
            std::string source = realpath(entry.source.c_str(), resolved) ? std::string(resolved) : entry.source;
            dev_t mounted = makedev(entry.major, entry.minor);
            // The number taken is that of the mount, which can differ from the device's own. It
            // goes into result alone, where the loop step below can match it against a backing
            // file's st_dev.
            if (names.count(BaseName(source)) && !known(mounted)) result.push_back(mounted);
        }
        if (DIR* d = opendir((roots.sys + "/block").c_str())) {
            while (struct dirent* e = readdir(d)) {
                if (strncmp(e->d_name, "loop", 4) != 0 || names.count(e->d_name)) continue;
                std::string dir = roots.sys + "/block/" + e->d_name;
                std::string backing = ReadAttribute(dir + "/loop/backing_file");
                struct stat st;
                if (backing.empty() || stat(backing.c_str(), &st) != 0) continue;
                // Backed by a file on one of them, or by one of them directly.
                if (known(st.st_dev) || (S_ISBLK(st.st_mode) && known(st.st_rdev))) add_with_partitions(dir);
            }
            closedir(d);
        }
    }
    return result;
}

// Looks for loop devices backed by this very file and gathers what lies on each. The file is
// recognised by device and inode, so another path or a hard link to it counts as well. The result
// is empty when no loop device uses the image.
std::vector<dev_t> FileSystemsOnImage(const CatalogueRoots& roots, dev_t dev, ino_t ino) {
    std::vector<dev_t> result;
    DIR* d = opendir((roots.sys + "/block").c_str());
    if (!d) return result;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "loop", 4) != 0) continue;
        std::string dir = roots.sys + "/block/" + e->d_name;
        std::string backing = ReadAttribute(dir + "/loop/backing_file");
        struct stat st;
        if (backing.empty() || stat(backing.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_dev != dev || st.st_ino != ino) continue;
        unsigned ma, mi;
        if (sscanf(ReadAttribute(dir + "/dev").c_str(), "%u:%u", &ma, &mi) != 2) continue;
        // Two loop devices over the same image can lead to the same file systems, hence the test
        // for duplicates.
        for (dev_t found : FileSystemsOnDisk(roots, makedev(ma, mi)))
            if (std::find(result.begin(), result.end(), found) == result.end()) result.push_back(found);
    }
    closedir(d);
    return result;
}

std::vector<dev_t> FileSystemsOfInput(const CatalogueRoots& roots, const struct stat& input) {
    // For a regular file st_dev and st_ino identify the file itself; for a block device node the
    // disk's number is in st_rdev, while st_dev belongs to the file system holding the node.
    if (!S_ISBLK(input.st_mode)) return FileSystemsOnImage(roots, input.st_dev, input.st_ino);
    std::vector<dev_t> devices = FileSystemsOnDisk(roots, input.st_rdev);
    // A device that sysfs doesn't resolve still stands for itself, so a block device never gives
    // an empty list.
    if (devices.empty()) devices.push_back(input.st_rdev);
    return devices;
}

// Drops the last part until stat succeeds: with only /mnt present, "/mnt/a/b" goes through
// "/mnt/a" to "/mnt". A relative path with no existing part ends at ".".
std::string NearestExistingPath(const std::string& path) {
    std::string at = path.empty() ? "." : path;
    struct stat st;
    while (stat(at.c_str(), &st) != 0) {
        size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) return ".";
        // A slash at position 0 has to stay, or "/a" would shrink to an empty path instead of the
        // root.
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return at;
}

// Compares the device of the nearest existing folder, so a path that is yet to be created is
// judged by where it would land. If even that can't be examined, the answer is false.
bool LiesOnAny(const std::string& path, const std::vector<dev_t>& devices) {
    struct stat st;
    if (stat(NearestExistingPath(path).c_str(), &st) != 0) return false;
    return std::find(devices.begin(), devices.end(), st.st_dev) != devices.end();
}
