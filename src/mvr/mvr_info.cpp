// The service record, the bridge functions the worker calls, image import, the
// scan service and the copy of one found file.
#include "mvr/mvr_info.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mvr/mvr_catalogue.h"
#include "mvr/mvr_client_file.h"
#include "wire/pod_json.h"
#include "wire/stream_io.h"

namespace {

// Keeps the table of functions through which devices are listed, images imported, partitions
// scanned and found files copied. A listing builds a device tree, an import appends to it, and a
// scan takes one partition node from it, so the tree must stay alive until the scan ends. Nodes
// carry the descriptor opened when they were made, and scan and copy work from an open descriptor
// where they can, not from a name. The Bridge functions at the end check for a null service, then
// call through the table.
int InitDisk(MevrithService*) { return 1; }
void FreeDisk(MevrithService*) {}
void FreeRecoveryDirList(MevrithService*) {}

// The recovery type is ignored. The new root is returned and also noted in device_root; an earlier
// root is overwritten there, not freed, so whoever holds it must still free it. A failed listing
// sets device_root to null.
sPodDir* GetDeviceList(MevrithService* service, RecoveryType) {
    sPodDir* root = ListDevices(CatalogueRoots{});
    if (service) service->device_root = root;
    return root;
}

// Gives an image the same two levels as a listed disk, a device with a partition under it, so
// FindPartition and the scan treat both alike. The image is opened before any node is made, so a
// failed open leaves root unchanged.
sPodDir* AddDeviceAndPartition(sPodDir* root, const char* image_path, const ClientIdentity* client) {
    if (!root || !image_path || !*image_path) return nullptr;
    int error = 0;
    int fd = OpenImageAsClient(client, image_path, &error);
    if (fd < 0) {
        fprintf(stderr, "AddDeviceAndPartition: cannot open %s as the client: %s\n", LogText(image_path).c_str(),
                strerror(error));
        return nullptr;
    }
    struct stat st;
    uint64_t size = 0;
    if (fstat(fd, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            // For a block device st_size does not give the capacity, so the kernel is asked. If
            // that fails the size stays 0 and the entry is still added.
            if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        } else {
            size = static_cast<uint64_t>(st.st_size);
        }
    }
    std::string name = BaseName(image_path);
    sPodDir* device = NewPodDir(name.c_str(), nullptr, image_path);
    device->is_removable = 1;
    sPodDir* part = NewPodDir(name.c_str(), image_path, image_path);
    part->is_removable = 1;
    part->is_readonly = 1;
    part->block_size = 512;
    part->free_size = 0;
    part->file_type_name = PodStrDup("UNKNOW");
    part->size = size;
    // The descriptor stays open in the node: the scan later reads through it, with the access the
    // client had at import.
    part->read_fd = fd;
    AppendPodDir(device, part);
    AppendPodDir(root, device);
    return device;
}

void FreeDeviceList(sPodDir* root) { FreePodDir(root); }

void FreeSubPodDir(sPodDir* node) {
    if (node) FreePodDirChildren(node);
}

constexpr const char* kPictureTypes = "jpg,png,gif,bmp";
constexpr const char* kMediaTypes = "mpg,avi,wmv,mov,wav,vjpeg,rif";
constexpr const char* kDocumentTypes = "pdf,doc,htm,xls,ppt,cpp,sxw,sxc,sxi,wpd";

// The path must still name what was opened when the partition was listed or
// imported (as the client): an image swapped for a link to something else is not
// scanned.
bool PathStillNamesPartition(const sPodDir* partition) {
    struct stat held, named;
    // Without a usable descriptor there is nothing to compare with, and the scan goes by path.
    if (partition->read_fd < 0 || fstat(partition->read_fd, &held) != 0) return true;
    if (stat(partition->path, &named) != 0) return false;
    // A block device is known by its device number, since two different nodes in /dev can stand
    // for the same disk. A regular file needs both st_dev and st_ino, as inode numbers are unique
    // only within one file system.
    if (S_ISBLK(held.st_mode)) return S_ISBLK(named.st_mode) && held.st_rdev == named.st_rdev;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Turns the request into a command line for the engine and returns what search returns. A null
// partition, a missing path or a changed path gives 1 without a scan.
int SearchRecoveryFileList(MevrithService*, sPodDir* partition, int type_mask, ProgressCallback callback,
                           void* user_data) {
    if (!partition || !partition->path) return 1;
    if (!PathStillNamesPartition(partition)) {
        fprintf(stderr, "SearchRecoveryFileList: %s is no longer what was opened: not scanned\n",
                LogText(partition->path).c_str());
        return 1;
    }
    std::string types;
    auto add = [&](const char* list) {
        if (!types.empty()) types += ",";
        types += list;
    };
    // The bits combine: a mask of 5 joins the picture and document lists with a comma, giving
    // "jpg,png,gif,bmp,pdf,doc,...".
    if (type_mask & 1) add(kPictureTypes);
    if (type_mask & 2) add(kMediaTypes);
    if (type_mask & 4) add(kDocumentTypes);
    std::string input = partition->path;
    // The engine is handed the descriptor opened when the partition was listed or
    // imported (as the client), not the name: a name the client controls could be
    // pointed elsewhere between the check above and the engine's open.
    struct stat held;
    if (partition->read_fd >= 0 && fstat(partition->read_fd, &held) == 0 &&
        (S_ISREG(held.st_mode) || S_ISBLK(held.st_mode))) {
        std::string by_descriptor = "/proc/self/fd/" + std::to_string(partition->read_fd);
        // Descriptor 7 becomes "/proc/self/fd/7". Where that entry cannot be read, for example
        // with /proc not mounted, input keeps the partition's path.
        if (access(by_descriptor.c_str(), R_OK) == 0) input = by_descriptor;
    }
    char a0[] = "search", q[] = "-q", t[] = "-t", i[] = "-i";
    if (type_mask != 0) {
        printf("-t: %s\n", types.c_str());
        fflush(stdout);
        // The count leaves out the closing null. The arguments point into local strings and
        // arrays, so they are valid only until search returns.
        char* argv[] = {a0, q, t, types.data(), i, input.data(), nullptr};
        return search(6, argv, partition, callback, user_data);
    }
    // A mask of 0 leaves out -t altogether, so no type list is passed.
    char* argv[] = {a0, q, i, input.data(), nullptr};
    return search(4, argv, partition, callback, user_data);
}

// Where a copy must not land: the disk being read (every partition of it), or the
// image file itself and any file system mounted from it through a loop device.
TargetGuard GuardFor(int read_fd) {
    TargetGuard guard;
    struct stat st;
    if (read_fd < 0 || fstat(read_fd, &st) != 0) return guard;
    guard.forbidden_devices = FileSystemsOfInput(CatalogueRoots{}, st);
    // An image is recognised by device and inode, not by name, so a hard link or another path to
    // it is refused too. A block device needs no such entry, because the device list covers it.
    if (!S_ISBLK(st.st_mode)) {
        guard.has_forbidden_file = true;
        guard.forbidden_file_dev = st.st_dev;
        guard.forbidden_file_ino = st.st_ino;
    }
    return guard;
}

// Copies the file's byte range from read_fd in pieces of at most 1024 bytes. The result is 1
// however the copy ends; failures are told on stderr only. read_fd stays open and belongs to the
// caller.
int RecoveryFile(MevrithService*, const sPodFile* file, const char* target_path, int read_fd,
                 ProgressCallback callback, void* user_data, const ClientIdentity* client) {
    if (!file || !target_path) return 1;
    const std::string shown = LogText(target_path);
    if (read_fd < 0) {
        fprintf(stderr, "RecoveryFile: nothing scanned to copy %s from\n", shown.c_str());
        return 1;
    }
    // The guard must be ready before the target is opened, because creating the target empties a
    // file already there.
    TargetGuard guard = GuardFor(read_fd);
    int error = 0;
    int out = CreateTargetAsClient(client, target_path, &guard, &error);
    if (out < 0) {
        if (error == EXDEV)
            fprintf(stderr, "RecoveryFile: refused %s: it lies on the disk or image being scanned\n", shown.c_str());
        else
            fprintf(stderr, "RecoveryFile: cannot create %s as the client: %s\n", shown.c_str(), strerror(error));
        return 1;
    }
    // Every read starts on a 512-byte boundary (raw devices want that); the bytes
    // before the file's start are read and dropped.
    constexpr uint64_t kPiece = 1024;
    // For offset 1300 lead is 276: the first read starts at byte 1024 and its first 276 bytes are
    // dropped. One value serves the whole loop, since each full piece moves position by 1024, a
    // multiple of 512.
    const uint64_t lead = file->offset % 512;
    // lead is at most 511 and a piece at most 1024, so a read always fits.
    uint8_t buffer[kPiece + 512];
    uint64_t remaining = file->size;
    uint64_t position = file->offset;
    // A file of size 0 skips the loop and leaves an empty target.
    while (remaining > 0) {
        // Asked before each piece, with the total and the bytes still to go. A stop keeps what has
        // been written so far.
        if (callback && callback(file->size, remaining, const_cast<sPodFile*>(file), user_data) == kEngineStop)
            break;
        const uint64_t piece = remaining < kPiece ? remaining : kPiece;
        const uint64_t want = lead + piece;
        uint64_t got = 0;
        bool failed = false;
        while (got < want) {
            // pread may return less than asked, so the loop goes on from got. It leaves the
            // descriptor's own file position alone.
            ssize_t n = pread(read_fd, buffer + got, want - got, static_cast<off_t>(position - lead + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fprintf(stderr, "RecoveryFile: read error at byte %llu for %s: %s; keeping what was read\n",
                        static_cast<unsigned long long>(position - lead + got), shown.c_str(), strerror(errno));
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
        }
        // Nothing of the file itself was read. Leaving here also keeps the unsigned subtraction
        // below from wrapping.
        if (got <= lead) {
            if (!failed)
                fprintf(stderr, "RecoveryFile: data ends at byte %llu for %s\n",
                        static_cast<unsigned long long>(position), shown.c_str());
            break;
        }
        const uint64_t usable = got - lead;
        if (!WriteAll(out, buffer + lead, usable)) {
            fprintf(stderr, "RecoveryFile: cannot write %s: %s\n", shown.c_str(), strerror(errno));
            break;
        }
        remaining -= usable;
        position += usable;
        // piece shrinks to what remains, so a normal last piece does not count as short. With size
        // 3000 and data ending after 1500 bytes, the second piece yields 476 of 1024 and the
        // message says 1500 of 3000 were kept.
        if (usable < piece) {  // end of the data, or a read error reported above
            if (!failed)
                fprintf(stderr, "RecoveryFile: data ends at byte %llu for %s; kept %llu of %llu bytes\n",
                        static_cast<unsigned long long>(position), shown.c_str(),
                        static_cast<unsigned long long>(file->size - remaining),
                        static_cast<unsigned long long>(file->size));
            break;
        }
    }
    close(out);
    return 1;
}

}  // namespace

// calloc zeroes the record, so device_root starts as null. Release it with FreeMevrithService,
// which uses the matching free.
MevrithService* CreateMevrithService() {
    auto* service = static_cast<MevrithService*>(calloc(1, sizeof(MevrithService)));
    if (!service) return nullptr;
    service->InitDisk = InitDisk;
    service->FreeDisk = FreeDisk;
    service->reserved = nullptr;
    service->GetDeviceList = GetDeviceList;
    service->AddDeviceAndPartition = AddDeviceAndPartition;
    service->FreeDeviceList = FreeDeviceList;
    service->FreeSubPodDir = FreeSubPodDir;
    service->SearchRecoveryFileList = SearchRecoveryFileList;
    service->RecoveryFile = RecoveryFile;
    service->FreeRecoveryDirList = FreeRecoveryDirList;
    return service;
}

// Frees the record only. A tree still noted in device_root is not touched and has to be freed
// separately, while the service still exists.
void FreeMevrithService(MevrithService* service) { free(service); }

std::string LogText(const std::string& text) {
    std::string out = text;
    // A newline in a path becomes '?', which keeps each message on one line. The cast matters
    // where char is signed: bytes from 0x80 up, as in UTF-8 names, would be negative and be
    // replaced too.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

std::string LogText(const char* text) { return LogText(std::string(text ? text : "")); }

// Looks only at the children of devices, not at device nodes. If the same image was imported
// twice, the first entry is returned. The pointer is good only while the tree lives.
sPodDir* FindPartition(sPodDir* root, const char* path) {
    if (!root || !path) return nullptr;
    for (sPodDir* device = root->first_child; device; device = device->next_brother)
        for (sPodDir* part = device->first_child; part; part = part->next_brother)
            if (part->path && strcmp(part->path, path) == 0) return part;
    return nullptr;
}

MevrithService* BridgeCreateMevrithService() { return CreateMevrithService(); }

void BridgeFreeMevrithService(MevrithService* service) { FreeMevrithService(service); }

std::string BridgeGetDeviceList(MevrithService* service, const char* recovery_type, sPodDir** out_root) {
    // A null type means kRecoveryTypeAll; text that is not a number becomes 0.
    int type = recovery_type ? atoi(recovery_type) : kRecoveryTypeAll;
    sPodDir* root = service ? service->GetDeviceList(service, static_cast<RecoveryType>(type)) : nullptr;
    if (out_root) *out_root = root;
    return root ? ConvertPodDirToJson(root) : std::string();
}

std::string BridgeAddDeviceAndPartition(MevrithService* service, sPodDir* root, const char* image_path,
                                        const ClientIdentity* client) {
    if (!service) return std::string();
    sPodDir* device = service->AddDeviceAndPartition(root, image_path, client);
    return device ? ConvertPodDirToJson(device) : std::string();
}

void BridgeFreeDeviceList(MevrithService* service, sPodDir* root) {
    if (service && root) service->FreeDeviceList(root);
    // Forgets the root just freed, so device_root does not dangle. A different, newer root noted
    // there is kept.
    if (service && service->device_root == root) service->device_root = nullptr;
}

// A path that matches no partition does nothing.
void BridgeFreeSubPodDir(MevrithService* service, sPodDir* root, const char* partition_path) {
    sPodDir* part = FindPartition(root, partition_path);
    if (service && part) service->FreeSubPodDir(part);
}

int BridgeSearchRecoveryFileList(MevrithService* service, sPodDir* partition, int type_mask,
                                 ProgressCallback callback, void* user_data) {
    if (!service || !partition) return 1;
    return service->SearchRecoveryFileList(service, partition, type_mask, callback, user_data);
}

// read_fd must be open on the disk or image where file was found, because file->offset counts from
// its start.
int BridgeRecoveryFile(MevrithService* service, const sPodFile* file, const char* target_path, int read_fd,
                       ProgressCallback callback, void* user_data, const ClientIdentity* client) {
    // The target was created with the client's own credentials, so it already
    // belongs to the client: no change of owner by path afterwards.
    if (!service) return 1;
    return service->RecoveryFile(service, file, target_path, read_fd, callback, user_data, client);
}
