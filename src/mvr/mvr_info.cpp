// The device catalogue's entry points, image import and the copy of one found file.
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
#include "wire/log_text.h"
#include "wire/scan_mask.h"
#include "wire/stream_io.h"

namespace {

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

sPodDir* AddDeviceAndPartition(sPodDir* root, const char* image_path, const ClientIdentity* client,
                               std::string* why) {
    if (!root || !image_path || !*image_path) {
        *why = !root ? "no device list yet" : "no image named";
        return nullptr;
    }
    int error = 0;
    int fd = OpenImageAsClient(client, image_path, &error);
    if (fd < 0) {
        *why = error == EINVAL ? "not a regular file or a block device"
                               : std::string("cannot be opened as the user: ") + strerror(error);
        fprintf(stderr, "AddDeviceAndPartition: %s: %s\n", LogText(image_path).c_str(), why->c_str());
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
    // Kernel files (/proc, /sys) say they are empty whatever they give when read,
    // and an empty file holds nothing to find.
    if (size == 0) {
        close(fd);
        *why = "it is empty: nothing to scan";
        fprintf(stderr, "AddDeviceAndPartition: %s: %s\n", LogText(image_path).c_str(), why->c_str());
        return nullptr;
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

