// The device catalogue's entry points, image import, the scan service and the
// copy of one found file.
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
#include <vector>

#include "engine/engine_internal.h"
#include "mvr/mvr_catalogue.h"
#include "mvr/mvr_client_file.h"
#include "wire/log_text.h"
#include "wire/scan_mask.h"
#include "wire/stream_io.h"

namespace {

// The path must still name what was opened when the partition was listed or
// imported (as the client): an image swapped for a link to something else is not
// scanned.
bool PathStillNamesPartition(const sPodDir* partition) {
    struct stat held, named;
    if (partition->read_fd < 0 || fstat(partition->read_fd, &held) != 0) return true;
    if (stat(partition->path, &named) != 0) return false;
    if (S_ISBLK(held.st_mode)) return S_ISBLK(named.st_mode) && held.st_rdev == named.st_rdev;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Where a copy must not land: the disk being read (every partition of it), or the
// image file itself and any file system mounted from it through a loop device.
TargetGuard GuardFor(int read_fd) {
    TargetGuard guard;
    struct stat st;
    if (read_fd < 0 || fstat(read_fd, &st) != 0) return guard;
    guard.forbidden_devices = FileSystemsOfInput(CatalogueRoots{}, st);
    if (!S_ISBLK(st.st_mode)) {
        guard.has_forbidden_file = true;
        guard.forbidden_file_dev = st.st_dev;
        guard.forbidden_file_ino = st.st_ino;
    }
    return guard;
}

}  // namespace

sPodDir* GetDeviceList() { return ListDevices(CatalogueRoots{}); }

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
    part->read_fd = fd;
    AppendPodDir(device, part);
    AppendPodDir(root, device);
    return device;
}

void FreeDeviceList(sPodDir* root) { FreePodDir(root); }

void FreeSubPodDir(sPodDir* root, const char* partition_path) {
    if (sPodDir* partition = FindPartition(root, partition_path)) FreePodDirChildren(partition);
}

sPodDir* FindPartition(sPodDir* root, const char* path) {
    if (!root || !path) return nullptr;
    for (sPodDir* device = root->first_child; device; device = device->next_brother)
        for (sPodDir* part = device->first_child; part; part = part->next_brother)
            if (part->path && strcmp(part->path, path) == 0) return part;
    return nullptr;
}

int SearchRecoveryFileList(sPodDir* partition, int type_mask, ProgressCallback callback, void* user_data) {
    if (!partition || !partition->path) return kSearchNoPartition;
    if (!PathStillNamesPartition(partition)) {
        fprintf(stderr, "SearchRecoveryFileList: %s is no longer what was opened: not scanned\n",
                LogText(partition->path).c_str());
        return kSearchNoInput;
    }
    const auto mask = static_cast<uint32_t>(type_mask);
    const int kinds = static_cast<int>(ScanKindsOf(mask));
    const bool deep = ScanIsDeep(mask);
    std::vector<ScanType> types = scan_types_of_kinds(kinds);
    if (types.empty()) {
        fprintf(stderr, "SearchRecoveryFileList: mask %d names no file type\n", type_mask);
        return kSearchUnknownType;
    }
    if (kinds != 0) printf("-t: %s\n", type_names_of_kinds(kinds).c_str());
    if (deep) printf("every byte: %s\n", LogText(partition->path).c_str());
    fflush(stdout);
    // The engine reads the descriptor opened when the partition was listed or
    // imported (as the client), never the name: a name the client controls could be
    // pointed elsewhere meanwhile. A partition listed without one is opened here.
    int fd = partition->read_fd;
    int opened = -1;
    if (fd < 0) fd = opened = open(partition->path, O_RDONLY | O_CLOEXEC);
    int result = search_input(EngineInput{fd, partition->path}, types.data(), types.size(), !deep, partition,
                              callback, user_data);
    if (opened >= 0) close(opened);
    return result;
}

namespace {

// Copies length bytes at offset of read_fd to out; returns how many were copied (fewer
// at the data's end, on a read or write error, said on standard error, or on a stop).
// remaining counts what is left of the whole file, for the progress callback.
uint64_t CopyPiece(int read_fd, int out, uint64_t offset, uint64_t length, const sPodFile* file, uint64_t remaining,
                   const std::string& shown, ProgressCallback callback, void* user_data) {
    // Every read starts on a 512-byte boundary (raw devices want that); the bytes
    // before the piece's start are read and dropped.
    constexpr uint64_t kPiece = 1024;
    const uint64_t lead = offset % 512;
    uint8_t buffer[kPiece + 512];
    uint64_t done = 0;
    uint64_t position = offset;
    while (done < length) {
        if (callback && callback(file->size, remaining - done, const_cast<sPodFile*>(file), user_data) == kEngineStop)
            break;
        const uint64_t piece = length - done < kPiece ? length - done : kPiece;
        const uint64_t want = lead + piece;
        uint64_t got = 0;
        bool failed = false;
        while (got < want) {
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
        done += usable;
        position += usable;
        if (usable < piece) {  // end of the data, or a read error reported above
            if (!failed)
                fprintf(stderr, "RecoveryFile: data ends at byte %llu for %s; kept %llu of %llu bytes\n",
                        static_cast<unsigned long long>(position), shown.c_str(),
                        static_cast<unsigned long long>(file->size - remaining + done),
                        static_cast<unsigned long long>(file->size));
            break;
        }
    }
    return done;
}

}  // namespace

int RecoveryFile(const sPodFile* file, const char* target_path, int read_fd,
                 ProgressCallback callback, void* user_data, const ClientIdentity* client) {
    if (!file || !target_path) return 1;
    const std::string shown = LogText(target_path);
    if (read_fd < 0) {
        fprintf(stderr, "RecoveryFile: nothing scanned to copy %s from\n", shown.c_str());
        return 1;
    }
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
    // The data is its pieces when the record has them (a file in pieces, or a find whose
    // pointer blocks were left out), else the one piece at its offset.
    const sPodRun whole{file->offset, file->size};
    const sPodRun* pieces = file->run_count > 0 ? file->runs : &whole;
    const uint32_t piece_count = file->run_count > 0 ? file->run_count : 1;
    uint64_t remaining = file->size;
    for (uint32_t k = 0; k < piece_count && remaining > 0; ++k) {
        const uint64_t length = pieces[k].length < remaining ? pieces[k].length : remaining;
        const uint64_t copied = CopyPiece(read_fd, out, pieces[k].offset, length, file, remaining, shown, callback,
                                          user_data);
        remaining -= copied;
        if (copied < length) break;
    }
    close(out);
    return 1;
}

