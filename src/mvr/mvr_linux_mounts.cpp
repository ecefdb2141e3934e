// The Linux device catalogue. Mounted volumes come from the mount table; each is
// tied to its disk through sysfs (disks/disks_linux_sysfs.h). Unmounted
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
#include <string>
#include <vector>

#include "disks/disks_linux_sysfs.h"

namespace {

std::string UpperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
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


