#include "fs_images.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fs/fs_image.h"
#include "fs_input_files.h"

namespace {

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The FUSE driver serving point: the process whose arguments end with it, or -1.
pid_t FuseDriverAt(const std::string& point) {
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        // Plain reads: a process may end while it is read (the read then fails).
        const int fd = open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string args;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) args.append(buf, static_cast<size_t>(n));
        close(fd);
        while (!args.empty() && args.back() == '\0') args.pop_back();
        const size_t last = args.rfind('\0');
        if (last != std::string::npos && args.compare(last + 1, std::string::npos, point) == 0) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

// Mounted through FUSE (and a loop device when the driver wants a block device);
// unmounted and detached however the test ends. The driver goes on after it is
// unmounted, letting the image go: Unmount waits for it to end (a pidfd is readable
// then), so the next mount of the image finds it free.
class Mounted {
public:
    Mounted(const std::string& image, const std::string& point, const std::string& driver, bool loop)
        : point_(point) {
        std::string source = image;
        if (loop) {
            char buf[64] = {};
            FILE* p = popen(("timeout 30 losetup -f --show " + Quote(image) + " 2>/dev/null").c_str(), "r");
            if (p) {
                if (fgets(buf, sizeof buf, p)) loop_ = buf;
                pclose(p);
            }
            while (!loop_.empty() && (loop_.back() == '\n')) loop_.pop_back();
            if (loop_.empty()) return;
            source = loop_;
        }
        mkdir(point.c_str(), 0755);
        ok_ = Shell("timeout 60 " + driver + " " + Quote(source) + " " + Quote(point) + " >/dev/null 2>&1") &&
              Shell("mountpoint -q " + Quote(point));
        const pid_t pid = ok_ ? FuseDriverAt(point) : -1;
        if (pid > 0) driver_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    ~Mounted() { Unmount(); }
    bool Unmount() {
        bool done = true;
        // Something else on the machine (a probe of every block device, a file's release
        // still on its way to the driver) may hold it a moment, and tells no one when it
        // lets go: a few tries, bounded.
        if (ok_)
            done = Shell("sync; for i in $(seq 1 20); do timeout 60 umount " + Quote(point_) +
                         " 2>/dev/null && exit 0; sleep 0.25; done; exit 1");
        ok_ = false;
        if (driver_ >= 0) {
            pollfd ended{driver_, POLLIN, 0};
            if (done && poll(&ended, 1, 30000) != 1) done = false;
            close(driver_);
            driver_ = -1;
        }
        // The driver's last writes on unmounting may still sit in the loop device's
        // own cache (a probe of the device can hold it open past the driver's close);
        // the next mount's loop device and the tests read the image file itself.
        if (!loop_.empty()) Shell("blockdev --flushbufs " + loop_ + "; timeout 30 losetup -d " + loop_);
        loop_.clear();
        return done;
    }
    bool ok() const { return ok_; }

private:
    std::string point_, loop_;
    bool ok_ = false;
    int driver_ = -1;  // a pidfd of the FUSE driver, or -1
};

class Collector : public FsListener {
public:
    explicit Collector(Listing* out) : out_(out) {}
    bool OnVolume(const FsVolume& v) override {
        out_->volumes.push_back(v);
        return true;
    }
    bool OnFile(const FsFile& f) override {
        out_->files.push_back(f);
        return true;
    }
    void OnLog(const std::string& line) override { out_->logs.push_back(line); }

private:
    Listing* out_;
};

// The tree every volume starts from; the makers add what their tools allow.
struct Tree {
    std::string a = Pattern(1, 3000), b = Pattern(2, 9000), c = Pattern(3, 20000), big = Pattern(4, 30000),
                gone = Pattern(5, 5000), keep = Pattern(6, 12000);
    const std::string long_name = "big file with a long name over sixty-four characters in total.bin";
};

// One mount of the volume through FUSE for work, which says whether it did its
// part; false (with the skip set) when it did not or this machine cannot mount
// it. Writing and deleting go in separate mounts: a file's release reaches the
// driver after close() returns, and a file deleted before that is only hidden
// under another name, its folder left in place.
template <typename Work>
bool OnFuse(MadeVolume* v, const std::string& mount_point, const std::string& driver, bool loop, Work work) {
    Mounted mounted(v->image, mount_point, driver, loop);
    if (!mounted.ok()) {
        v->skip = "cannot mount the " + v->type + " volume through FUSE here";
        return false;
    }
    if (!work(mount_point)) {
        v->skip = "could not change the " + v->type + " volume";
        return false;
    }
    if (!mounted.Unmount()) {
        v->skip = "cannot unmount the " + v->type + " volume";
        return false;
    }
    return true;
}

}  // namespace

std::string Pattern(uint32_t seed, size_t size) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

bool Shell(const std::string& command) { return system(command.c_str()) == 0; }

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FreshFolder(const std::string& name) {
    std::string folder = testing::TempDir() + "fs-" + name + "-" + std::to_string(getpid());
    Shell("rm -rf " + Quote(folder));
    mkdir(folder.c_str(), 0755);
    return folder;
}

bool MoveNextFreeClusterBack(const std::string& image, uint64_t volume_offset, uint32_t clusters) {
    // The hint is a 32-bit number at byte 492 of the volume's second sector.
    const std::streamoff at = static_cast<std::streamoff>(volume_offset) + 512 + 492;
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char b[4] = {};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(b), 4);
    uint32_t next = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (!file.good() || next == 0xffffffffu || next < clusters + 2) return false;
    next -= clusters;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(next >> (8 * i));
    file.seekp(at);
    file.write(reinterpret_cast<const char*>(b), 4);
    return file.good();
}

bool SetNextFreeClusterNearTheEnd(const std::string& image, uint64_t volume_offset, uint32_t count) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char boot[512] = {};
    file.seekg(static_cast<std::streamoff>(volume_offset));
    file.read(reinterpret_cast<char*>(boot), sizeof boot);
    auto u16 = [&](int at) { return static_cast<uint32_t>(boot[at] | boot[at + 1] << 8); };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    const uint32_t per_cluster = boot[13], reserved = u16(14), fats = boot[16], fat_size = u32(36), total = u32(32);
    if (!file.good() || per_cluster == 0 || total <= reserved + fats * fat_size) return false;
    const uint32_t last_cluster = (total - reserved - fats * fat_size) / per_cluster + 1;
    const uint32_t next = last_cluster + 1 - count;
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(next >> (8 * i));
    file.seekp(static_cast<std::streamoff>(volume_offset) + 512 + 492);
    file.write(reinterpret_cast<const char*>(b), 4);
    return file.good();
}

const FsFile* Listing::Find(const std::string& path) const {
    for (const FsFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

MadeVolume MakeFat32Card(const std::string& folder) {
    MadeVolume v;
    Tree t;
    v.image = folder + "/card.img";
    v.volume_offset = 1 << 20;
    v.type = "fat32";
    v.label = "CARD";
    const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
    const std::string img = " -i " + Quote(v.image + "@@1048576") + " ";
    for (auto& [name, data] : {std::pair{"a", t.a}, {"b", t.b}, {"c", t.c}, {"big", t.big}, {"gone", t.gone}})
        WriteFile(folder + "/" + name, data);
    const bool made =
        Shell("truncate -s 48M " + Quote(v.image)) &&
        Shell("printf 'start=2048, type=c\\n' | timeout 60 sfdisk -q " + Quote(v.image)) &&
        Shell("timeout 60 mkfs.vfat -F 32 -s 1 -n CARD --offset 2048 " + Quote(v.image) + " 47104 >/dev/null 2>&1") &&
        Shell(at + "mmd" + img + "::/DCIM '::/DCIM/Ferien Sommer' ::/Café ::/Trash") &&
        Shell(at + "mcopy" + img + Quote(folder + "/a") + " ::/DCIM/a.bin") &&
        Shell(at + "mcopy" + img + Quote(folder + "/b") + " '::/DCIM/Ferien Sommer/b.bin'") &&
        Shell(at + "mcopy" + img + Quote(folder + "/c") + " ::/Café/c.bin") &&
        Shell(at + "mcopy" + img + Quote(folder + "/gone") + " ::/Trash/gone.bin") &&
        Shell(at + "mdel" + img + "'::/DCIM/Ferien Sommer/b.bin'") &&
        Shell(at + "mcopy" + img + Quote(folder + "/big") + " " + Quote("::/DCIM/" + t.long_name)) &&
        Shell(at + "mdeltree" + img + "::/Trash");
    if (!made) v.skip = "mkfs.vfat or mtools could not make the card";
    // A deleted short name has lost its first letter; the library shows "_" there.
    v.files = {{"DCIM/a.bin", t.a, kPodFileLive},
               {"Café/c.bin", t.c, kPodFileLive},
               {"DCIM/" + t.long_name, t.big, kPodFileLive},
               {"DCIM/Ferien Sommer/_.bin", t.b, kPodFileDeleted},
               {"Trash/_one.bin", t.gone, kPodFileDeleted}};
    v.deleted_folders = {"Trash"};
    return v;
}

MadeVolume MakeExfat(const std::string& folder) {
    MadeVolume v;
    Tree t;
    v.image = folder + "/exfat.img";
    v.type = "exfat";
    v.label = "STICK";
    if (!Shell("truncate -s 32M " + Quote(v.image)) ||
        !Shell("timeout 60 mkfs.exfat -L STICK " + Quote(v.image) + " >/dev/null")) {
        v.skip = "mkfs.exfat failed";
        return v;
    }
    const std::string m = folder + "/mnt";
    const bool made = OnFuse(&v, m, "mount.exfat-fuse", true,
                             [&](const std::string& m) {
                                 bool ok = Shell("mkdir -p " + Quote(m + "/DCIM/Ferien Sommer") + " " +
                                                 Quote(m + "/Trash") + " " + Quote(m + "/Café"));
                                 WriteFile(m + "/a.bin", t.a);
                                 WriteFile(m + "/DCIM/Ferien Sommer/b.bin", t.b);
                                 WriteFile(m + "/Café/" + t.long_name, t.big);
                                 WriteFile(m + "/Trash/gone.bin", t.gone);
                                 WriteFile(m + "/DCIM/keep.bin", t.keep);
                                 return ok;
                             }) &&
                      OnFuse(&v, m, "mount.exfat-fuse", true, [&](const std::string& m) {
                          return Shell("rm " + Quote(m + "/DCIM/Ferien Sommer/b.bin") + " && rm -r " +
                                       Quote(m + "/Trash"));
                      });
    if (!made) return v;
    v.files = {{"a.bin", t.a, kPodFileLive},
               {"Café/" + t.long_name, t.big, kPodFileLive},
               {"DCIM/keep.bin", t.keep, kPodFileLive},
               {"DCIM/Ferien Sommer/b.bin", t.b, kPodFileDeleted},
               {"Trash/gone.bin", t.gone, kPodFileDeleted}};
    v.deleted_folders = {"Trash"};
    return v;
}

// A card formatted again over a folder tree: the old folders' entries are left in
// clusters nothing owns, and come back only through the search for lost folders.
// The image is sparse where nothing was written; with a filler, 24 MiB of zeros
// written before the folders and made holes again afterwards, the folders lie
// behind a hole.
MadeVolume MakeFormattedCard(const std::string& folder, const std::string& kind, bool behind_hole) {
    MadeVolume v;
    Tree t;
    v.image = folder + "/" + kind + (behind_hole ? "-hole" : "") + ".img";
    v.type = kind;
    v.label = "CARD";
    WriteFile(folder + "/a", t.a);
    WriteFile(folder + "/b", t.b);
    const std::string img = Quote(v.image);
    const std::string format = kind == "exfat" ? "timeout 60 mkfs.exfat -L CARD " + img + " >/dev/null"
                                               : "timeout 60 mkfs.vfat -F " + kind.substr(3) + " -n CARD " + img +
                                                     " >/dev/null 2>&1";
    if (!Shell("rm -f " + img + " && truncate -s " + (kind == "fat12" ? "16M" : "1G") + " " + img) ||
        !Shell(format)) {
        v.skip = "cannot format the card";
        return v;
    }
    const std::string filler = behind_hole ? "head -c 8M /dev/zero > " : "true > ";
    if (kind == "exfat") {
        const std::string m = folder + "/mnt-" + kind;
        Mounted mounted(v.image, m, "mount.exfat-fuse", true);
        if (!mounted.ok()) {
            v.skip = "cannot mount exFAT through FUSE on a loop device here";
            return v;
        }
        Shell(filler + Quote(m + "/filler"));
        Shell("mkdir -p " + Quote(m + "/Old Photos/TRIP"));
        WriteFile(m + "/Old Photos/a.bin", t.a);
        WriteFile(m + "/Old Photos/TRIP/b.bin", t.b);
        if (!mounted.Unmount()) v.skip = "cannot unmount the exFAT volume";
    } else {
        const std::string at = "MTOOLS_SKIP_CHECK=1 timeout 60 ";
        Shell(filler + Quote(folder + "/filler"));
        const bool made = Shell(at + "mcopy -i " + img + " " + Quote(folder + "/filler") + " ::/filler") &&
                          Shell(at + "mmd -i " + img + " '::/Old Photos' '::/Old Photos/TRIP'") &&
                          Shell(at + "mcopy -i " + img + " " + Quote(folder + "/a") + " '::/Old Photos/a.bin'") &&
                          Shell(at + "mcopy -i " + img + " " + Quote(folder + "/b") +
                                " '::/Old Photos/TRIP/b.bin'");
        if (!made) v.skip = "mtools could not fill the card";
    }
    if (!Shell(format) || (behind_hole && !Shell("fallocate --dig-holes " + img))) v.skip = "cannot format again";
    // The lost folder itself is gone with the old root; its entries remain (a lost
    // folder is named by its short entry, hence a short name here).
    v.files = {{"$OrphanFiles/a.bin", t.a, kPodFileDeleted},
               {"$OrphanFiles/TRIP/b.bin", t.b, kPodFileDeleted}};
    return v;
}

namespace {

bool MakeNtfsImage(MadeVolume* v, const std::string& image) {
    v->image = image;
    v->type = "ntfs";
    v->label = "DISK";
    if (!Shell("truncate -s 32M " + Quote(image)) ||
        !Shell("timeout 60 mkfs.ntfs -F -q -L DISK " + Quote(image) + " >/dev/null 2>&1")) {
        v->skip = "mkfs.ntfs failed";
        return false;
    }
    return true;
}

}  // namespace

MadeVolume MakeNtfs(const std::string& folder) {
    MadeVolume v;
    Tree t;
    if (!MakeNtfsImage(&v, folder + "/ntfs.img")) return v;
    const std::string m = folder + "/mnt";
    const std::string tiny = Pattern(7, 300), small = Pattern(8, 200);
    const std::string first = Pattern(9, 100000), second = Pattern(10, 100000), third = Pattern(11, 100000),
                      fourth = Pattern(15, 100000);
    const std::string apart = Pattern(12, 180000);
    // Files in a row and the rest of the volume filled; two of them deleted and a
    // longer one written: only the two holes are free, so it lies in two pieces.
    // Nothing is written after the last deletions: every deleted file is whole.
    const bool made = OnFuse(&v, m, "ntfs-3g", false,
                             [&](const std::string& m) {
                                 Shell("mkdir -p " + Quote(m + "/DCIM/Café") + " " + Quote(m + "/Trash"));
                                 WriteFile(m + "/tiny.txt", tiny);
                                 WriteFile(m + "/DCIM/Café/" + t.long_name, t.big);
                                 WriteFile(m + "/Trash/small.txt", small);
                                 WriteFile(m + "/Trash/gone.bin", t.gone);
                                 WriteFile(m + "/first.bin", first);
                                 WriteFile(m + "/second.bin", second);
                                 WriteFile(m + "/third.bin", third);
                                 WriteFile(m + "/fourth.bin", fourth);
                                 WriteFile(m + "/fifth.bin", Pattern(16, 100000));
                                 // Fills the volume, so dd ends with an error.
                                 Shell("dd if=/dev/zero of=" + Quote(m + "/filler") + " bs=64k >/dev/null 2>&1");
                                 return true;
                             }) &&
                      OnFuse(&v, m, "ntfs-3g", false, [&](const std::string& m) {
                          return Shell("rm " + Quote(m + "/second.bin") + " " + Quote(m + "/fourth.bin"));
                      }) &&
                      OnFuse(&v, m, "ntfs-3g", false, [&](const std::string& m) {
                          WriteFile(m + "/apart.bin", apart);
                          return true;
                      }) &&
                      OnFuse(&v, m, "ntfs-3g", false, [&](const std::string& m) {
                          return Shell("rm " + Quote(m + "/apart.bin") + " && rm -r " + Quote(m + "/Trash"));
                      });
    if (!made) return v;
    v.files = {{"tiny.txt", tiny, kPodFileLive},
               {"DCIM/Café/" + t.long_name, t.big, kPodFileLive},
               {"first.bin", first, kPodFileLive},
               {"third.bin", third, kPodFileLive},
               {"Trash/small.txt", small, kPodFileDeleted},
               {"Trash/gone.bin", t.gone, kPodFileDeleted},
               {"apart.bin", apart, kPodFileDeleted}};
    v.deleted_folders = {"Trash"};
    v.fragmented = {"apart.bin"};
    return v;
}

MadeVolume MakeNtfsOverwritten(const std::string& folder) {
    MadeVolume v;
    if (!MakeNtfsImage(&v, folder + "/over.img")) return v;
    const std::string m = folder + "/mnt";
    const std::string a = Pattern(20, 100000), b = Pattern(21, 100000), c = Pattern(22, 150000);
    // Two deleted, then a longer one written: it reuses the first's entry and runs
    // on into the second's clusters; the second stays listed, partly overwritten.
    const bool made = OnFuse(&v, m, "ntfs-3g", false,
                             [&](const std::string& m) {
                                 WriteFile(m + "/A.bin", a);
                                 WriteFile(m + "/B.bin", b);
                                 return true;
                             }) &&
                      OnFuse(&v, m, "ntfs-3g", false, [&](const std::string& m) {
                          return Shell("rm " + Quote(m + "/A.bin") + " " + Quote(m + "/B.bin"));
                      }) &&
                      OnFuse(&v, m, "ntfs-3g", false, [&](const std::string& m) {
                          WriteFile(m + "/C.bin", c);
                          return true;
                      });
    if (!made) return v;
    v.files = {{"C.bin", c, kPodFileLive}, {"B.bin", "", kPodFilePartlyOverwritten}};
    return v;
}

MadeVolume MakeExt4(const std::string& folder) {
    MadeVolume v;
    Tree t;
    v.image = folder + "/ext4.img";
    v.type = "ext4";
    v.label = "LINUX";
    const std::string src = folder + "/tree";
    const std::string tiny = Pattern(14, 40);
    Shell("mkdir -p " + Quote(src + "/DCIM/Ferien Sommer") + " " + Quote(src + "/Trash") + " " + Quote(src + "/Café"));
    WriteFile(src + "/tiny.txt", tiny);
    WriteFile(src + "/DCIM/Ferien Sommer/b.bin", t.b);
    WriteFile(src + "/Café/" + t.long_name, t.big);
    WriteFile(src + "/Trash/gone.bin", t.gone);
    // debugfs frees the blocks and the inode but leaves the extents, unlike the
    // kernel: the inode is then an orphan the library still reads.
    if (!Shell("truncate -s 32M " + Quote(v.image)) ||
        !Shell("timeout 60 mkfs.ext4 -q -F -L LINUX -O inline_data -d " + Quote(src) + " " + Quote(v.image)) ||
        !Shell("timeout 60 debugfs -w -R 'rm Trash/gone.bin' " + Quote(v.image) + " >/dev/null 2>&1")) {
        v.skip = "mkfs.ext4 -d or debugfs failed";
        return v;
    }
    v.files = {{"tiny.txt", tiny, kPodFileLive},
               {"DCIM/Ferien Sommer/b.bin", t.b, kPodFileLive},
               {"Café/" + t.long_name, t.big, kPodFileLive}};
    v.orphans = {t.gone};
    return v;
}

Listing ListInChild(const std::vector<std::string>& names, FsChildOptions options) {
    Listing out;
    std::vector<int> fds;
    FsInput input = InputFromFiles(names, &fds);
    Collector collector(&out);
    out.end = ListFileSystemsInChild(input, options, &collector, &out.why);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return out;
}

std::string DataOf(const std::string& image, uint64_t volume_offset, const FsFile& file) {
    if (!file.resident.empty()) return file.resident;
    std::string out;
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    for (const sPodRun& run : file.runs) {
        std::string piece(run.length, '\0');
        if (run.offset != kFsRunZeros &&
            pread(fd, piece.data(), run.length, static_cast<off_t>(volume_offset + run.offset)) !=
                static_cast<ssize_t>(run.length))
            piece = "(short read)";
        out += piece;
    }
    close(fd);
    return out;
}
