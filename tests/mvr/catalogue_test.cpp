// The device catalogue read from a mount table and a sysfs tree built by the
// test: grouping by disk through sysfs, names, types, removable media, unmounted
// partitions and whole-disk entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mvr/mvr_catalogue.h"
#include "disks/disks_linux_sysfs.h"
#include "mvr/mvr_info.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent directories first, so callers can write an attribute at any depth without
// preparing the tree. The stream is a temporary, so the text is flushed and the file closed when
// the statement ends. An existing file is overwritten.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A fake /sys, /dev and mount table under a temporary directory.
class FakeSystem {
public:
    // mkdtemp writes the unique suffix into the template itself, so this has to be a writable
    // array and not a pointer to a literal. The directories are made up front because AddDisk
    // places symbolic links in them, and creating a link does not create its parent directory.
    FakeSystem() {
        char tmpl[] = "/tmp/mvr_catalogue_XXXXXX";
        base_ = mkdtemp(tmpl);
        fs::create_directories(base_ / "sys/dev/block");
        fs::create_directories(base_ / "sys/block");
        fs::create_directories(base_ / "dev");
    }
    // Symbolic links are removed as links and not followed, so each disk directory under
    // sys/devices is deleted once although several links lead to it.
    ~FakeSystem() { fs::remove_all(base_); }

    // A disk under bus_path (e.g. "pci0000:00/usb1/1-1"), size in sectors.
    void AddDisk(const std::string& bus_path, const std::string& name, const std::string& dev,
                 const std::string& removable = "0", const std::string& sectors = "2048") {
        // The real directory lies under sys/devices, and the two lookup directories hold links to
        // it. Resolving such a link therefore yields the whole bus path, such as
        // ".../usb1/1-1/.../block/sdb", which shows how the disk is attached.
        fs::path dir = base_ / "sys/devices" / bus_path / "block" / name;
        WriteFile(dir / "dev", dev + "\n");
        WriteFile(dir / "removable", removable + "\n");
        WriteFile(dir / "size", sectors + "\n");
        disk_dirs_[name] = dir;
        fs::create_symlink(dir, base_ / "sys/block" / name);
        // The link is named by device number, for example "8:16". A mount table line carries the
        // same kind of number in its third field, so a mount can be led to its sysfs directory
        // without trusting the source name.
        fs::create_symlink(dir, base_ / "sys/dev/block" / dev);
        // An empty regular file takes the place of the device node. It can be opened without
        // privileges, and a read from it ends at once.
        WriteFile(base_ / "dev" / name, "");
    }
    // The disk must have been added before, because at() throws for an unknown name. The
    // partition's directory is made inside the disk's directory, which is what makes the disk the
    // parent once the link in sys/dev/block is resolved.
    void AddPartition(const std::string& disk, const std::string& name, const std::string& dev, int number,
                      const std::string& sectors = "1024") {
        fs::path dir = disk_dirs_.at(disk) / name;
        WriteFile(dir / "dev", dev + "\n");
        // AddDisk and AddHolder write no such attribute, so its presence sets a partition apart
        // from a whole disk. The number is passed in separately, so nothing here has to parse it
        // from a name such as "nvme0n1p1".
        WriteFile(dir / "partition", std::to_string(number) + "\n");
        WriteFile(dir / "size", sectors + "\n");
        fs::create_symlink(dir, base_ / "sys/dev/block" / dev);
        WriteFile(base_ / "dev" / name, "");
        part_dirs_[name] = dir;
    }
    // A device stacked on another (device mapper, RAID), as sysfs shows it.
    void AddHolder(const std::string& below, const std::string& name, const std::string& dev) {
        fs::path dir = base_ / "sys/devices/virtual/block" / name;
        WriteFile(dir / "dev", dev + "\n");
        WriteFile(dir / "size", "100\n");
        // Partitions and earlier holders are looked up first, then disks. As each holder is itself
        // entered in part_dirs_, stacks can be built step by step: dm-0 on sdb2, then dm-1 on
        // dm-0. A name added nowhere makes at() throw.
        fs::path below_dir = part_dirs_.count(below) ? part_dirs_.at(below) : disk_dirs_.at(below);
        fs::create_directories(below_dir / "holders");
        // The link sits in the lower device and points to the upper one, so a walk starting at a
        // disk can climb to what is stacked on it.
        fs::create_symlink(dir, below_dir / "holders" / name);
        fs::create_symlink(dir, base_ / "sys/dev/block" / dev);
        part_dirs_[name] = dir;
    }
    // A loop device reading from backing (a file or a block device node).
    void AddLoop(const std::string& name, const std::string& dev, const std::string& backing) {
        // A loop device is a plain disk with one more attribute. AddDisk has to run first, since
        // it enters the directory that the next line looks up.
        AddDisk("virtual", name, dev);
        WriteFile(disk_dirs_.at(name) / "loop/backing_file", backing + "\n");
    }
    // Writes the mount table anew from the lines gathered so far. Mounts added after this call are
    // not in the file until the next call, whereas the sysfs tree is changed directly and shows
    // later additions at once.
    CatalogueRoots Roots() {
        WriteFile(base_ / "mountinfo", mountinfo_);
        CatalogueRoots roots;
        roots.mountinfo = (base_ / "mountinfo").string();
        roots.sys = (base_ / "sys").string();
        roots.dev = (base_ / "dev").string();
        return roots;
    }
    // A mount point directory (escaped as the mount table does) and its line.
    std::string AddMount(const std::string& dev, const std::string& dir_name, const std::string& type,
                         const std::string& source, const std::string& root = "/") {
        fs::path point = base_ / "mnt" / dir_name;
        fs::create_directories(point);
        std::string escaped;
        // Only the space is escaped, which is enough for the directory names used in these tests.
        // The returned path stays unescaped, so a test can compare it directly with what the
        // catalogue reports.
        for (char c : point.string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        // The first line made this way reads like "21 1 8:17 / /tmp/.../mnt/card rw,relatime
        // shared:1 - vfat /dev/sdb1 rw". The id is raised before use, so numbering starts at 21. A
        // root other than "/" makes the line a bind mount of a subdirectory.
        mountinfo_ += std::to_string(++mount_id_) + " 1 " + dev + " " + root + " " + escaped +
                      " rw,relatime shared:1 - " + type + " " + source + " rw\n";
        return point.string();
    }
    // Takes the line as it stands and makes no directory, which suits mounts without a disk in the
    // fake tree and malformed lines.
    void AddRawMountLine(const std::string& line) { mountinfo_ += line + "\n"; }
    fs::path DevPath(const std::string& name) const { return base_ / "dev" / name; }
    fs::path Base() const { return base_; }

    // Writes the mount table and lists in one step. The caller owns the returned tree and has to
    // free it; the tests hand it to Tree for that.
    sPodDir* List() { return ListDevices(Roots()); }

private:
    fs::path base_;
    std::map<std::string, fs::path> disk_dirs_;
    std::map<std::string, fs::path> part_dirs_;
    std::string mountinfo_;
    int mount_id_ = 20;
};

// Owns a listing for the length of a test. A failed ASSERT returns early from the test body, and
// the destructor still frees the tree. Node pointers taken from it are valid only while this
// object lives.
struct Tree {
    sPodDir* root;
    explicit Tree(sPodDir* r) : root(r) {}
    ~Tree() { FreePodDir(root); }
};

// Frees through the catalogue, as the helper does.
void FreeDeviceListHelper(sPodDir* root) { FreeDeviceList(root); }

// Walks the children of the root and returns nullptr when no device has that name. The result
// points into the tree and must not be freed on its own.
sPodDir* Device(sPodDir* root, const std::string& name) {
    for (sPodDir* d = root->first_child; d; d = d->next_brother)
        if (name == d->name) return d;
    return nullptr;
}

// Keeps the order of the sibling list, so comparing the result with a vector checks the order of
// the entries as well as their presence. Each node needs a path, because a string is built from
// the pointer.
std::vector<std::string> PartitionPaths(sPodDir* device) {
    std::vector<std::string> paths;
    for (sPodDir* p = device->first_child; p; p = p->next_brother) paths.push_back(p->path);
    return paths;
}

// Turns a null pointer into an empty string, so a comparison fails with a readable message. Null
// and empty cannot be told apart afterwards.
std::string Str(const char* s) { return s ? s : ""; }

}  // namespace

TEST(MountTable, UnescapesOctalEscapes) {
    EXPECT_EQ(UnescapeMountField("/media/My\\040Card"), "/media/My Card");
    EXPECT_EQ(UnescapeMountField("a\\011b\\012c\\134d"), "a\tb\nc\\d");
    // An escape needs three octal digits. With two digits before the end of the text, or with a 9
    // among them as in the next check, the characters stay as they are.
    EXPECT_EQ(UnescapeMountField("trailing\\04"), "trailing\\04");
    EXPECT_EQ(UnescapeMountField("\\999"), "\\999");
}

// One mounted partition per kind of disk naming: the disk is always the sysfs
// parent, never the name without its trailing digits.
struct MountCase {
    const char* bus;
    const char* disk;
    const char* disk_dev;
    const char* part;
    const char* part_dev;
    const char* fs_type;
    // This is the raw sysfs attribute, which is not the whole answer: the sdb case writes "0" but
    // lies on a USB path and expects 1, while the sda case on ATA expects 1 because the attribute
    // says so.
    const char* removable_attr;
    const char* expect_type;
    int expect_removable;
};

// Empty because each case builds its own FakeSystem inside the test body; the class just carries
// the parameter type.
class MountedPartition : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountedPartition, GroupsUnderItsDiskWithTypeAndRemovable) {
    const MountCase& c = GetParam();
    FakeSystem sys;
    sys.AddDisk(c.bus, c.disk, c.disk_dev, c.removable_attr);
    sys.AddPartition(c.disk, c.part, c.part_dev, 1);
    // The directory name holds a space on purpose. It goes into the mount table as \040, so each
    // case also checks that the catalogue turns the mount point back into the real path.
    std::string point = sys.AddMount(c.part_dev, std::string("vol ") + c.part, c.fs_type,
                                     std::string("/dev/") + c.part);
    Tree tree(sys.List());
    ASSERT_NE(tree.root, nullptr);
    EXPECT_STREQ(tree.root->name, "root");
    ASSERT_NE(tree.root->first_child, nullptr);
    EXPECT_EQ(tree.root->first_child, tree.root->last_child) << "one disk, one device";
    sPodDir* device = tree.root->first_child;
    EXPECT_STREQ(device->name, c.disk);
    EXPECT_STREQ(device->dir, "/dev/");
    // The reported path starts with /dev/ although the fake nodes lie under the temporary
    // directory. The configured root must not leak into the names shown to the client.
    EXPECT_EQ(Str(device->path), std::string("/dev/") + c.disk);
    EXPECT_EQ(device->is_removable, c.expect_removable);

    sPodDir* part = device->first_child;
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(Str(part->path), std::string("/dev/") + c.part);
    EXPECT_EQ(Str(part->dir), point);
    EXPECT_EQ(Str(part->name), std::string("vol ") + c.part) << "no label: the mount point's last component";
    EXPECT_STREQ(part->file_type_name, c.expect_type);
    EXPECT_EQ(part->is_removable, c.expect_removable);
    EXPECT_GT(part->size, 0u);
    EXPECT_GT(part->block_size, 0u);
    EXPECT_GE(part->read_fd, 0) << "device node opened read-only";
    EXPECT_EQ(PartitionPaths(device),
              (std::vector<std::string>{std::string("/dev/") + c.part, std::string("/dev/") + c.disk}))
        << "mounted partition, then the whole disk";
}

// The cases differ in how a partition is named after its disk. Cutting trailing digits turns sda2
// into sda, but nvme0n1p1 into nvme0n1p, which is no disk. The lambda names each test after its
// partition, so the partition names must differ between cases.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, MountedPartition,
    ::testing::Values(
        MountCase{"pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8:16", "sdb1",
                  "8:17", "vfat", "0", "VFAT", 1},
        MountCase{"pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "259:0", "nvme0n1p1", "259:1", "ext4", "0",
                  "EXT4", 0},
        MountCase{"platform/soc/mmc_host/mmc0/mmc0:0001", "mmcblk0", "179:0", "mmcblk0p1", "179:1", "exfat",
                  "0", "EXFAT", 1},
        MountCase{"virtual", "loop0", "7:0", "loop0p1", "259:5", "ext2", "0", "EXT2", 0},
        MountCase{"pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "sda", "8:0", "sda2", "8:2", "hfsplus", "1",
                  "HFS+", 1}),
    [](const auto& info) { return std::string(info.param.part); });

TEST(Catalogue, BindMountListedOnceAndForeignMountsLeftOut) {
    FakeSystem sys;
    sys.AddDisk("virtual", "sdb", "8:16");
    sys.AddPartition("sdb", "sdb1", "8:17", 1);
    // This bind mount comes first in the table but shows only /photos of the file system. Of the
    // two later mounts with root "/", the earlier one is expected to supply the directory, so
    // neither the first nor the last line simply wins.
    sys.AddMount("8:17", "bind of photos", "vfat", "/dev/sdb1", "/photos");
    std::string main_point = sys.AddMount("8:17", "card", "vfat", "/dev/sdb1");
    sys.AddMount("8:17", "again", "vfat", "/dev/sdb1");
    // The numbers 0:45 and 0:46 have no entry in the fake sys/dev/block, so these mounts lead to
    // no disk and must add no device.
    sys.AddRawMountLine("90 1 0:45 / /run/user rw - tmpfs tmpfs rw");
    sys.AddRawMountLine("91 1 0:46 / /mnt/share rw - nfs4 server:/export rw");
    // A line without the expected fields has to be passed over without ending the listing.
    sys.AddRawMountLine("garbage line");
    Tree tree(sys.List());
    ASSERT_NE(tree.root, nullptr);
    sPodDir* device = Device(tree.root, "sdb");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(tree.root->first_child, tree.root->last_child);
    EXPECT_EQ(PartitionPaths(device), (std::vector<std::string>{"/dev/sdb1", "/dev/sdb"}));
    EXPECT_EQ(Str(device->first_child->dir), main_point) << "the mount of the file system's own root wins";
}

TEST(Catalogue, UnmountedPartitionsWholeDisksAndNoPathTwice) {
    FakeSystem sys;
    sys.AddDisk("virtual", "sdb", "8:16");
    // Partitions are added as 10, 2, 1, so neither the order of creation nor the order of names as
    // text gives the expected listing.
    sys.AddPartition("sdb", "sdb10", "8:26", 10);
    sys.AddPartition("sdb", "sdb2", "8:18", 2, "4096");
    sys.AddPartition("sdb", "sdb1", "8:17", 1);
    sys.AddPartition("sdb", "sdb3", "8:19", 3, "0");  // an empty slot: nothing to read
    sys.AddDisk("virtual", "sdc", "8:32");             // file system on the whole disk
    sys.AddDisk("virtual", "loop7", "7:7", "0", "0");  // detached loop device
    // Unlike loop7 this disk has the default size of 2048 sectors, so an empty size cannot be what
    // keeps it out of the list.
    sys.AddDisk("virtual", "ram0", "1:0");
    sys.AddDisk("virtual", "mmcblk1", "179:8", "0", "8192");  // a card mounted nowhere
    sys.AddPartition("mmcblk1", "mmcblk1p1", "179:9", 1, "8000");
    sys.AddMount("8:32", "whole", "ext4", "/dev/sdc");
    sys.AddMount("8:17", "first", "vfat", "/dev/sdb1");
    Tree tree(sys.List());
    ASSERT_NE(tree.root, nullptr);

    std::vector<std::string> devices;
    for (sPodDir* d = tree.root->first_child; d; d = d->next_brother) devices.push_back(d->name);
    // The mounted disks come first, in the order of the mount table, where sdc was added before
    // sdb. The unmounted mmcblk1 follows. Neither loop7 nor ram0 appears.
    EXPECT_EQ(devices, (std::vector<std::string>{"sdc", "sdb", "mmcblk1"})) << "first-seen order";

    EXPECT_EQ(PartitionPaths(Device(tree.root, "sdc")), (std::vector<std::string>{"/dev/sdc"}))
        << "a file system on the whole disk: no second entry with the same path";
    sPodDir* sdb = Device(tree.root, "sdb");
    // The mounted sdb1 leads, the unmounted partitions follow by number with 2 before 10, and the
    // whole disk closes the list. The zero-sized sdb3 is left out.
    EXPECT_EQ(PartitionPaths(sdb), (std::vector<std::string>{"/dev/sdb1", "/dev/sdb2", "/dev/sdb10", "/dev/sdb"}));
    sPodDir* sdb2 = sdb->first_child->next_brother;
    EXPECT_STREQ(sdb2->name, "sdb2");
    EXPECT_STREQ(sdb2->file_type_name, "UNKNOW");
    // The sysfs size counts units of 512 bytes, so 4096 sectors must come out as 2097152 bytes.
    EXPECT_EQ(sdb2->size, 4096u * 512);
    EXPECT_EQ(Str(sdb2->dir), "");
    sPodDir* whole = sdb->last_child;
    EXPECT_STREQ(whole->name, "Whole disk sdb");
    EXPECT_EQ(whole->size, 2048u * 512);

    sPodDir* card = Device(tree.root, "mmcblk1");
    // The attribute was written as "0" and the path is merely "virtual", so neither of them can
    // account for the 1 expected here.
    EXPECT_EQ(card->is_removable, 1);
    EXPECT_EQ(PartitionPaths(card), (std::vector<std::string>{"/dev/mmcblk1p1", "/dev/mmcblk1"}));

    std::set<std::string> seen;
    // One set serves all devices, so a path that appears under two different disks is caught as
    // well as a repeat within one.
    for (sPodDir* d = tree.root->first_child; d; d = d->next_brother)
        for (sPodDir* p = d->first_child; p; p = p->next_brother)
            EXPECT_TRUE(seen.insert(p->path).second) << "listed twice: " << p->path;
}

TEST(Catalogue, LabelAndFuseblkTypeComeFromTheDevice) {
    if (system("command -v mkfs.vfat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.vfat not installed";
    FakeSystem sys;
    sys.AddDisk("virtual", "sdb", "8:16");
    sys.AddPartition("sdb", "sdb1", "8:17", 1);
    sys.AddPartition("sdb", "sdb2", "8:18", 2);
    for (const char* name : {"sdb1", "sdb2"}) {
        std::string path = sys.DevPath(name).string();
        unlink(path.c_str());
        std::string cmd = "mkfs.vfat -C -n HOLIDAY '" + path + "' 1024 >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The type "fuseblk" does not say which file system lies beneath, so the VFAT expected below
    // has to come from the contents of the node. The label likewise has to win over the directory
    // name "mountpoint".
    sys.AddMount("8:17", "mountpoint", "fuseblk", "/dev/sdb1");
    Tree tree(sys.List());
    ASSERT_NE(tree.root, nullptr);
    sPodDir* sdb = Device(tree.root, "sdb");
    ASSERT_NE(sdb, nullptr);
    sPodDir* mounted = sdb->first_child;
    EXPECT_STREQ(mounted->name, "HOLIDAY");
    EXPECT_STREQ(mounted->file_type_name, "VFAT");
    sPodDir* unmounted = mounted->next_brother;
    EXPECT_STREQ(unmounted->path, "/dev/sdb2");
    EXPECT_STREQ(unmounted->name, "HOLIDAY");
    EXPECT_STREQ(unmounted->file_type_name, "VFAT");
}

// A disk mounted nowhere still says what it holds: a stick formatted without a
// partition table shows its file system and label on the whole-disk entry, a
// partitioned disk its table; every device node carries its disk's size.
TEST(Catalogue, WholeDisksShowWhatTheyHoldAndTheirSize) {
    if (system("command -v mkfs.vfat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.vfat not installed";
    FakeSystem sys;
    // The 2048 sectors make 1 MiB, the same size as the image that mkfs.vfat creates for this disk
    // below.
    sys.AddDisk("virtual", "sdd", "8:48", "1", "2048");
    sys.AddDisk("virtual", "sde", "8:64", "0", "4096");
    sys.AddDisk("virtual", "sdf", "8:80", "0", "2048");  // nothing recognisable
    std::string stick = sys.DevPath("sdd").string();
    unlink(stick.c_str());
    ASSERT_EQ(system(("mkfs.vfat -C -n STICK '" + stick + "' 1024 >/dev/null 2>&1").c_str()), 0);
    // Without sfdisk the test still runs and leaves out just the checks on sde.
    bool partitioned = system("command -v sfdisk >/dev/null 2>&1") == 0;
    if (partitioned) {
        std::string disk = sys.DevPath("sde").string();
        // The node is an empty file, and sfdisk needs room to lay out a partition. Extending it to
        // 4096 * 512 bytes, 2 MiB, also matches the size written to sysfs.
        ASSERT_EQ(truncate(disk.c_str(), 4096 * 512), 0);
        ASSERT_EQ(system(("echo ',,83' | sfdisk -q --label dos '" + disk + "' >/dev/null 2>&1").c_str()), 0);
    }
    Tree tree(sys.List());
    ASSERT_NE(tree.root, nullptr);

    sPodDir* sdd = Device(tree.root, "sdd");
    ASSERT_NE(sdd, nullptr);
    EXPECT_EQ(sdd->size, 2048u * 512);
    // The whole-disk entry is the last child. With a label the name is built from both parts;
    // without one it is the plain "Whole disk sde" form checked below.
    EXPECT_STREQ(sdd->last_child->name, "STICK (whole disk sdd)");
    EXPECT_STREQ(sdd->last_child->file_type_name, "VFAT");
    if (partitioned) {
        sPodDir* sde = Device(tree.root, "sde");
        ASSERT_NE(sde, nullptr);
        EXPECT_EQ(sde->size, 4096u * 512);
        EXPECT_STREQ(sde->last_child->name, "Whole disk sde");
        EXPECT_STREQ(sde->last_child->file_type_name, "DOS partition table");
    }
    sPodDir* sdf = Device(tree.root, "sdf");
    ASSERT_NE(sdf, nullptr);
    EXPECT_STREQ(sdf->last_child->file_type_name, "UNKNOW");
}

TEST(Catalogue, UnreadableMountTableGivesNoRoot) {
    CatalogueRoots roots;
    roots.mountinfo = "/nonexistent/mountinfo";
    // A null root marks the failure, so a caller can tell it from a tree that merely has no disks.
    EXPECT_EQ(ListDevices(roots), nullptr);
}

// Default roots read the real system, so the test can claim only what holds on any machine: a root
// exists, devices lie in /dev/, and no path comes twice.
TEST(Catalogue, ThisMachineListsNoPathTwice) {
    sPodDir* root = ListDevices(CatalogueRoots{});
    ASSERT_NE(root, nullptr);
    std::set<std::string> seen;
    for (sPodDir* d = root->first_child; d; d = d->next_brother) {
        EXPECT_STREQ(d->dir, "/dev/");
        for (sPodDir* p = d->first_child; p; p = p->next_brother)
            EXPECT_TRUE(seen.insert(p->path).second) << p->path;
    }
    FreeDeviceListHelper(root);
}

// Where a copy must not go while a disk is scanned: any file system that keeps its
// data on that disk, however it is stacked or numbered.
TEST(Catalogue, FileSystemsOnTheScannedDisk) {
    FakeSystem sys;
    sys.AddDisk("virtual", "sdb", "8:16");
    sys.AddPartition("sdb", "sdb1", "8:17", 1);
    sys.AddPartition("sdb", "sdb2", "8:18", 2);
    sys.AddHolder("sdb2", "dm-0", "252:0");  // an encrypted volume on sdb2
    sys.AddHolder("dm-0", "dm-1", "252:1");  // a logical volume inside it
    sys.AddDisk("virtual", "sdc", "8:32");
    sys.AddPartition("sdc", "sdc1", "8:33", 1);
    // 0:45 has no sysfs entry, so only the source field, /dev/sdb1, ties this mount to the disk.
    // Its neighbour 0:46 names sdc1 and must stay out of the result for sdb.
    sys.AddRawMountLine("30 1 0:45 / /home rw - btrfs /dev/sdb1 rw");      // numbered apart
    sys.AddRawMountLine("31 1 0:46 / /other rw - btrfs /dev/sdc1 rw");     // another disk
    sys.AddRawMountLine("32 1 252:1 / /srv rw - ext4 /dev/dm-1 rw");
    CatalogueRoots roots = sys.Roots();
    // The disk, its two partitions, both stacked volumes and the separately numbered file system.
    // dm-1 can be reached through the holders and through its mount line, which is why the size is
    // compared as well.
    std::set<dev_t> expected = {makedev(8, 16), makedev(8, 17), makedev(8, 18),
                                makedev(252, 0), makedev(252, 1), makedev(0, 45)};
    // Naming either partition must give the same set as naming the disk: writing to sdb2 also
    // touches the disk on which sdb1 is being scanned.
    for (dev_t scanned : {makedev(8, 16), makedev(8, 17), makedev(8, 18)}) {
        std::vector<dev_t> found = FileSystemsOnDisk(roots, scanned);
        EXPECT_EQ(std::set<dev_t>(found.begin(), found.end()), expected) << major(scanned) << ":" << minor(scanned);
        EXPECT_EQ(found.size(), expected.size()) << "each once";
    }
    std::vector<dev_t> other = FileSystemsOnDisk(roots, makedev(8, 33));
    EXPECT_EQ(std::set<dev_t>(other.begin(), other.end()),
              (std::set<dev_t>{makedev(8, 32), makedev(8, 33), makedev(0, 46)}));
    // A number absent from sysfs yields an empty list, without even the number asked for.
    EXPECT_TRUE(FileSystemsOnDisk(roots, makedev(9, 9)).empty());
}

// Loop devices: one backed by a partition of the scanned disk itself, one backed
// by an image file that is scanned.
TEST(Catalogue, FileSystemsOnLoopDevices) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a block device node";
    FakeSystem sys;
    sys.AddDisk("virtual", "sdb", "8:16");
    sys.AddPartition("sdb", "sdb1", "8:17", 1);
    fs::path node = sys.Base() / "node-sdb1";
    // The node must be a real block device, because the loop device is tied to sdb by the number
    // 8:17 that the node carries. A regular file would have no such number.
    ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, makedev(8, 17)), 0);
    sys.AddLoop("loop3", "7:3", node.string());
    fs::path image = sys.Base() / "card.img";
    WriteFile(image, "image");
    sys.AddLoop("loop4", "7:4", image.string());
    sys.AddPartition("loop4", "loop4p1", "259:8", 1);
    sys.AddRawMountLine("40 1 259:8 / /media/card rw - vfat /dev/loop4p1 rw");
    // The backing file of loop5 does not exist. It must match neither query and must not upset the
    // lookup of the other loop devices.
    sys.AddLoop("loop5", "7:5", (sys.Base() / "elsewhere.img").string());
    CatalogueRoots roots = sys.Roots();

    std::vector<dev_t> disk = FileSystemsOnDisk(roots, makedev(8, 16));
    // loop3 counts as part of sdb through its backing node. loop4 reads from a regular file and
    // stays out.
    EXPECT_EQ(std::set<dev_t>(disk.begin(), disk.end()),
              (std::set<dev_t>{makedev(8, 16), makedev(8, 17), makedev(7, 3)}));

    struct stat st;
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    // The image is identified by device and inode number, not by its path. The partition on loop4
    // is found through its loop device and again through its mount line, yet is to be listed once.
    std::vector<dev_t> on_image = FileSystemsOnImage(roots, st.st_dev, st.st_ino);
    EXPECT_EQ(std::set<dev_t>(on_image.begin(), on_image.end()),
              (std::set<dev_t>{makedev(7, 4), makedev(259, 8)}));
    EXPECT_EQ(on_image.size(), 2u) << "each once";
    // The file system is the same but the inode differs, so a match on the device number alone
    // would show up here.
    EXPECT_TRUE(FileSystemsOnImage(roots, st.st_dev, st.st_ino + 1).empty());
}
