// The Linux device catalogue. Mounted volumes come from the mount table; each is
// tied to its disk through sysfs (a `partition` attribute means the parent
// directory is the disk), never by trimming digits off a name. Unmounted
// partitions and every disk as a whole follow, since a card whose file system is
// damaged is mounted nowhere.
#include "mvr/mvr_catalogue.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string root;
    std::string mount_point;
    std::string fs_type;
    std::string source;
};

// Splits one mountinfo line; false when it is malformed.
bool ParseMountLine(const std::string& line, MountEntry* entry) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    size_t dash = 0;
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

std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    if (!in || !std::getline(in, value)) return "";
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    return value;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string UpperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// What sysfs says about one block device.
struct BlockInfo {
    std::string name;        // kernel name: sdb1, nvme0n1p1, loop0
    std::string disk_name;   // kernel name of the whole disk: sdb, nvme0n1, loop0
    std::string disk_dir;    // sysfs directory of the disk (resolved)
    bool is_partition = false;
};

bool ResolveBlock(const std::string& sys_root, unsigned major, unsigned minor, BlockInfo* info) {
    std::string link = sys_root + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved)) return false;
    std::string dir(resolved);
    info->name = BaseName(dir);
    info->is_partition = Exists(dir + "/partition");
    info->disk_dir = info->is_partition ? DirName(dir) : dir;
    info->disk_name = BaseName(info->disk_dir);
    return !info->name.empty() && !info->disk_name.empty();
}

bool DiskIsRemovable(const std::string& disk_dir, const std::string& disk_name) {
    if (ReadAttribute(disk_dir + "/removable") == "1") return true;
    // Card readers and USB sticks often say 0; their connection tells.
    if (disk_dir.find("/usb") != std::string::npos) return true;
    if (disk_dir.find("/mmc") != std::string::npos) return true;
    return disk_name.rfind("mmcblk", 0) == 0;
}

struct Probe {
    std::string label;
    std::string type;            // file system, e.g. "vfat"
    std::string partition_table; // on a whole disk, e.g. "dos", "gpt"
};

Probe ProbeDevice(int fd) {
    Probe result;
    if (fd < 0) return result;
    blkid_probe pr = blkid_new_probe();
    if (!pr) return result;
    if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
        blkid_probe_enable_partitions(pr, 1);
        if (blkid_do_safeprobe(pr) == 0) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value) result.label = value;
            if (blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0 && value) result.type = value;
            if (blkid_probe_lookup_value(pr, "PTTYPE", &value, nullptr) == 0 && value)
                result.partition_table = value;
        }
    }
    blkid_free_probe(pr);
    return result;
}

// What the entry shows as its type: the mount's own type, else what the device's
// first bytes say (a file system, or on a whole disk its partition table), else
// "UNKNOW" when nothing there is recognised.
std::string TypeName(const std::string& fs_type, const Probe& probe) {
    if (fs_type == "hfsplus") return "HFS+";
    if (fs_type == "fuseblk" || fs_type.empty()) {
        if (!probe.type.empty()) return UpperAscii(probe.type);
        if (!probe.partition_table.empty()) return UpperAscii(probe.partition_table) + " partition table";
        return "UNKNOW";
    }
    return UpperAscii(fs_type);
}

uint64_t SysfsBytes(const std::string& sysfs_dir) {
    return strtoull(ReadAttribute(sysfs_dir + "/size").c_str(), nullptr, 10) * 512;
}

struct Catalogue {
    const CatalogueRoots& roots;
    sPodDir* root;
    std::map<std::string, sPodDir*> devices;  // disk name -> device node
    std::set<std::string> paths;               // partition paths already listed

    sPodDir* DeviceFor(const BlockInfo& block) {
        auto it = devices.find(block.disk_name);
        if (it != devices.end()) return it->second;
        std::string path = "/dev/" + block.disk_name;
        sPodDir* device = NewPodDir(block.disk_name.c_str(), "/dev/", path.c_str());
        device->size = SysfsBytes(block.disk_dir);
        device->is_removable = DiskIsRemovable(block.disk_dir, block.disk_name) ? 1 : 0;
        AppendPodDir(root, device);
        devices[block.disk_name] = device;
        return device;
    }

    int OpenDevice(const std::string& kernel_name) {
        std::string path = roots.dev + "/" + kernel_name;
        return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }

    void AddMounted(const MountEntry& entry, const BlockInfo& block) {
        std::string path = "/dev/" + block.name;
        sPodDir* device = DeviceFor(block);
        int fd = OpenDevice(block.name);
        Probe probe = ProbeDevice(fd);
        std::string name = probe.label;
        if (name.empty()) name = BaseName(entry.mount_point);
        if (name.empty()) name = entry.mount_point;
        sPodDir* part = NewPodDir(name.c_str(), entry.mount_point.c_str(), path.c_str());
        struct statvfs vfs;
        if (statvfs(entry.mount_point.c_str(), &vfs) == 0) {
            part->size = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_blocks;
            part->free_size = static_cast<uint64_t>(vfs.f_frsize) * vfs.f_bfree;
            part->block_size = vfs.f_frsize;
            part->is_readonly = (vfs.f_flag & ST_RDONLY) ? 1 : 0;
        }
        part->file_type_name = PodStrDup(TypeName(entry.fs_type, probe).c_str());
        part->is_removable = device->is_removable;
        part->read_fd = fd;
        AppendPodDir(device, part);
        paths.insert(path);
    }

    // A partition or whole disk that is not mounted: size from sysfs, the rest
    // from what its first bytes say.
    void AddUnmounted(sPodDir* device, const std::string& kernel_name, const std::string& sysfs_dir,
                      bool whole_disk) {
        std::string path = "/dev/" + kernel_name;
        if (paths.count(path)) return;
        int fd = OpenDevice(kernel_name);
        // A stick formatted without a partition table keeps its file system on
        // the whole disk: that is probed too.
        Probe probe = ProbeDevice(fd);
        std::string name;
        if (whole_disk)
            name = probe.label.empty() ? "Whole disk " + kernel_name : probe.label + " (whole disk " + kernel_name + ")";
        else if (!probe.label.empty())
            name = probe.label;
        else
            name = kernel_name;
        sPodDir* part = NewPodDir(name.c_str(), "", path.c_str());
        part->size = SysfsBytes(sysfs_dir);
        part->block_size = 512;
        part->file_type_name = PodStrDup(TypeName("", probe).c_str());
        part->is_removable = device->is_removable;
        part->is_readonly = 1;
        part->read_fd = fd;
        AppendPodDir(device, part);
        paths.insert(path);
    }

    // Partitions of a disk in partition-number order.
    std::vector<std::pair<int, std::string>> PartitionsOf(const std::string& disk_dir) {
        std::vector<std::pair<int, std::string>> parts;
        DIR* d = opendir(disk_dir.c_str());
        if (!d) return parts;
        while (struct dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string sub = disk_dir + "/" + e->d_name;
            std::string number = ReadAttribute(sub + "/partition");
            if (number.empty()) continue;
            parts.emplace_back(atoi(number.c_str()), e->d_name);
        }
        closedir(d);
        std::sort(parts.begin(), parts.end());
        return parts;
    }

    void AddRestOfDisk(sPodDir* device, const std::string& disk_dir, const std::string& disk_name) {
        for (const auto& [number, name] : PartitionsOf(disk_dir)) {
            std::string sub = disk_dir + "/" + name;
            if (strtoull(ReadAttribute(sub + "/size").c_str(), nullptr, 10) == 0) continue;
            AddUnmounted(device, name, sub, false);
        }
        AddUnmounted(device, disk_name, disk_dir, true);
    }
};

}  // namespace

std::string UnescapeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

sPodDir* ListDevices(const CatalogueRoots& roots) {
    std::ifstream in(roots.mountinfo);
    if (!in) {
        fprintf(stderr, "GetDeviceList failed: cannot read %s\n", roots.mountinfo.c_str());
        return nullptr;
    }
    Catalogue cat{roots, NewPodDir("root", nullptr, nullptr), {}, {}};

    // Mounted volumes first, in mount order; a device mounted twice (bind mounts)
    // is listed once, at its first mount whose root is the file system's own.
    std::vector<std::pair<MountEntry, BlockInfo>> mounted;
    std::map<std::string, size_t> by_name;
    std::string line;
    while (std::getline(in, line)) {
        MountEntry entry;
        if (!ParseMountLine(line, &entry)) continue;
        BlockInfo block;
        if (!ResolveBlock(roots.sys, entry.major, entry.minor, &block)) continue;
        auto it = by_name.find(block.name);
        if (it == by_name.end()) {
            by_name[block.name] = mounted.size();
            mounted.emplace_back(entry, block);
        } else if (mounted[it->second].first.root != "/" && entry.root == "/") {
            mounted[it->second].first = entry;
        }
    }
    for (const auto& [entry, block] : mounted) cat.AddMounted(entry, block);

    // Then the rest of every disk: disks already seen first, then the others.
    std::vector<std::pair<std::string, std::string>> disks;  // name, sysfs dir
    std::set<std::string> seen;
    for (const auto& [entry, block] : mounted)
        if (seen.insert(block.disk_name).second) disks.emplace_back(block.disk_name, block.disk_dir);
    std::vector<std::string> others;
    if (DIR* d = opendir((roots.sys + "/block").c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') others.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(others.begin(), others.end());
    for (const std::string& name : others) {
        if (seen.count(name)) continue;
        char resolved[PATH_MAX];
        if (!realpath((roots.sys + "/block/" + name).c_str(), resolved)) continue;
        std::string dir(resolved);
        if (strtoull(ReadAttribute(dir + "/size").c_str(), nullptr, 10) == 0) continue;
        // RAM disks hold nothing to recover.
        if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) continue;
        seen.insert(name);
        disks.emplace_back(name, dir);
    }
    for (const auto& [name, dir] : disks) {
        BlockInfo block;
        block.name = block.disk_name = name;
        block.disk_dir = dir;
        cat.AddRestOfDisk(cat.DeviceFor(block), dir, name);
    }
    return cat.root;
}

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
                if (Exists(sub + "/partition")) add(sub);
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
        std::ifstream in(roots.mountinfo);
        std::string line;
        while (std::getline(in, line)) {
            MountEntry entry;
            if (!ParseMountLine(line, &entry) || entry.source.rfind("/dev/", 0) != 0) continue;
            char resolved[PATH_MAX];
            std::string source = realpath(entry.source.c_str(), resolved) ? std::string(resolved) : entry.source;
            dev_t mounted = makedev(entry.major, entry.minor);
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
        for (dev_t found : FileSystemsOnDisk(roots, makedev(ma, mi)))
            if (std::find(result.begin(), result.end(), found) == result.end()) result.push_back(found);
    }
    closedir(d);
    return result;
}
