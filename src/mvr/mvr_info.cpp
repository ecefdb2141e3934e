// The device catalogue's entry points, image import and the copy of one found file.
#include "mvr/mvr_info.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mvr/mvr_catalogue.h"
#include "mvr/mvr_client_file.h"
#include "mvr/mvr_file_systems.h"
#include "mvr/mvr_partition_data.h"
#include "wire/copy_answer.h"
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
    // An image is recognised by device and inode, not by name, so a hard link or another path to
    // it is refused too. A block device needs no such entry, because the device list covers it.
    if (!S_ISBLK(st.st_mode)) {
        guard.has_forbidden_file = true;
        guard.forbidden_file_dev = st.st_dev;
        guard.forbidden_file_ino = st.st_ino;
    }
    return guard;
}

}  // namespace

sPodDir* GetDeviceList() { return ListDevices(CatalogueRoots{}); }

namespace {

std::string TypeName(const FsVolume* volume) {
    if (!volume || volume->type.empty()) return "UNKNOW";
    std::string upper = volume->type;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return upper;
}

sPodDir* NewImagePartition(const char* name, const char* image_path, const char* path, uint64_t size,
                           const FsVolume* volume, int fd, const ImportedImage& imported) {
    sPodDir* part = NewPodDir(name, image_path, path);
    part->is_removable = 1;
    part->is_readonly = 1;
    part->block_size = 512;
    part->free_size = 0;
    part->file_type_name = PodStrDup(TypeName(volume).c_str());
    part->size = size;
    part->read_fd = fd;
    PartitionData* data = PartitionDataOf(part);
    data->offset = volume ? volume->offset : 0;
    data->image = imported.image;
    data->image_path = image_path;
    return part;
}

}  // namespace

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
    ImportedImage imported;
    InspectImage(fd, image_path, client, &imported);
    std::string name = BaseName(image_path);
    sPodDir* device = NewPodDir(name.c_str(), nullptr, image_path);
    device->is_removable = 1;
    const std::vector<FsVolume>& volumes = imported.volumes;
    const bool table = volumes.size() > 1 || (volumes.size() == 1 && volumes[0].offset > 0);
    if (!table) {
        // The whole image is one volume (or nothing the library reads).
        AppendPodDir(device, NewImagePartition(name.c_str(), image_path, image_path, imported.size,
                                               volumes.empty() ? nullptr : &volumes[0], fd, imported));
    } else {
        // One partition per entry of its table, each named by its label or number; the
        // path tells the partitions of one image apart.
        for (const FsVolume& v : volumes) {
            const std::string number = std::to_string(v.index + 1);
            const std::string shown = v.label.empty() ? name + " " + number : v.label;
            const std::string path = std::string(image_path) + "#" + number;
            AppendPodDir(device, NewImagePartition(shown.c_str(), image_path, path.c_str(), v.size, &v,
                                                   fcntl(fd, F_DUPFD_CLOEXEC, 0), imported));
        }
        close(fd);
    }
    AppendPodDir(root, device);
    return device;
}

void FreeDeviceList(sPodDir* root) { FreePodDir(root); }

void FreeSubPodDir(sPodDir* root, const char* partition_path) {
    if (sPodDir* partition = FindPartition(root, partition_path)) FreePodDirChildren(partition);
}

// Looks only at the children of devices, not at device nodes. If the same image was imported
// twice, the first entry is returned. The pointer is good only while the tree lives.
sPodDir* FindPartition(sPodDir* root, const char* path) {
    if (!root || !path) return nullptr;
    for (sPodDir* device = root->first_child; device; device = device->next_brother)
        for (sPodDir* part = device->first_child; part; part = part->next_brother)
            if (part->path && strcmp(part->path, path) == 0) return part;
    return nullptr;
}

namespace {

// How the bytes of a copy are read: pread-like, at offsets within the partition.
using CopyReader = long (*)(const void* source, void* buffer, size_t length, uint64_t offset);

long ReadDescriptor(const void* source, void* buffer, size_t length, uint64_t offset) {
    return static_cast<long>(pread(*static_cast<const int*>(source), buffer, length, static_cast<off_t>(offset)));
}

long ReadOfPartition(const void* source, void* buffer, size_t length, uint64_t offset) {
    return ReadPartition(static_cast<const sPodDir*>(source), buffer, length, offset);
}

enum class PieceEnd { kWhole, kStopped, kFailed };

// Copies one piece [offset, offset + length) to out, in steps of 1024 bytes whose
// reads start on a 512-byte boundary (raw devices want that; the bytes before are
// read and dropped). A hole (kPodRunZeros) is written as zeros. *why says why a
// piece did not come whole.
PieceEnd CopyPiece(CopyReader read, const void* source, const sPodRun& piece, int out, const sPodFile* file,
                   uint64_t* remaining, ProgressCallback callback, void* user_data, const std::string& shown,
                   std::string* why) {
    constexpr uint64_t kStep = 1024;
    uint8_t buffer[kStep + 512];
    const bool zeros = piece.offset == kPodRunZeros;
    const uint64_t lead = zeros ? 0 : piece.offset % 512;
    uint64_t left = piece.length;
    uint64_t position = piece.offset;
    while (left > 0) {
        if (callback && callback(file->size, *remaining, const_cast<sPodFile*>(file), user_data) == kEngineStop) {
            *why = kCopyStoppedReason;
            return PieceEnd::kStopped;
        }
        const uint64_t step = left < kStep ? left : kStep;
        uint64_t got = 0;
        bool failed = false;
        if (zeros) {
            memset(buffer, 0, step);
            got = step;
        }
        const uint64_t want = lead + step;
        while (!zeros && got < want) {
            long n = read(source, buffer + got, want - got, position - lead + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                fprintf(stderr, "RecoveryFile: read error at byte %llu for %s: %s; keeping what was read\n",
                        static_cast<unsigned long long>(position - lead + got), shown.c_str(), strerror(error));
                *why = "read error at byte " + std::to_string(position - lead + got) + ": " + strerror(error);
                failed = true;
                break;
            }
            if (n == 0) break;
            got += static_cast<uint64_t>(n);
        }
        const uint64_t usable = zeros ? got : (got > lead ? got - lead : 0);
        if (usable > 0 && !WriteAll(out, buffer + (zeros ? 0 : lead), usable)) {
            const int error = errno;
            fprintf(stderr, "RecoveryFile: cannot write %s: %s\n", shown.c_str(), strerror(error));
            *why = std::string("cannot write the copy: ") + strerror(error);
            return PieceEnd::kFailed;
        }
        left -= usable;
        *remaining -= usable;
        if (!zeros) position += usable;
        if (usable < step) {  // end of the data, or a read error reported above
            if (!failed) {
                fprintf(stderr, "RecoveryFile: data ends at byte %llu for %s; kept %llu of %llu bytes\n",
                        static_cast<unsigned long long>(position), shown.c_str(),
                        static_cast<unsigned long long>(file->size - *remaining),
                        static_cast<unsigned long long>(file->size));
                *why = "the data ends at byte " + std::to_string(position) + "; kept " +
                       std::to_string(file->size - *remaining) + " of " + std::to_string(file->size) + " bytes";
            }
            return PieceEnd::kFailed;
        }
    }
    return PieceEnd::kWhole;
}

// The pieces a copy reads: the record's runs, or its one piece at offset. A record's
// runs come from the client: each must lie within the partition (or be a hole),
// none may be empty, they must add up to the size, and there may be no more than
// the cap. *why says what is wrong otherwise.
bool PiecesOf(const sPodFile* file, uint64_t partition_size, std::vector<sPodRun>* pieces, std::string* why) {
    if (file->run_count == 0) {
        pieces->push_back(sPodRun{file->offset, file->size});
        return true;
    }
    if (file->run_count > kPodFileMaxRuns || !file->runs) {
        *why = "it has more than " + std::to_string(kPodFileMaxRuns) + " runs";
        return false;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < file->run_count; ++i) {
        const sPodRun& run = file->runs[i];
        if (run.length == 0) {
            *why = "run " + std::to_string(i) + " is empty";
            return false;
        }
        if (run.offset != kPodRunZeros && (run.offset > partition_size || run.length > partition_size - run.offset)) {
            *why = "run " + std::to_string(i) + " does not lie within the partition";
            return false;
        }
        if (run.length > UINT64_MAX - total) {
            *why = "its runs add up to more than any size";
            return false;
        }
        total += run.length;
        pieces->push_back(run);
    }
    if (total != file->size) {
        *why = "its runs add up to " + std::to_string(total) + " bytes, not its size of " + std::to_string(file->size);
        return false;
    }
    return true;
}

// Some file systems report a failed write only when the file is closed (an
// interrupted close has closed it all the same).
void CloseCopy(int out, const std::string& shown, std::string* failure) {
    if (close(out) == 0 || errno == EINTR || !failure->empty()) return;
    const int error = errno;
    fprintf(stderr, "RecoveryFile: cannot write %s: %s\n", shown.c_str(), strerror(error));
    *failure = std::string("cannot write the copy: ") + strerror(error);
}

// *failure: why the copy is not whole (for the client: no path in it), or empty.
int CopyOut(const sPodFile* file, const char* target_path, int guard_fd, CopyReader read, const void* source,
            uint64_t partition_size, const std::string* resident, ProgressCallback callback, void* user_data,
            const ClientIdentity* client, std::string* failure) {
    const std::string shown = LogText(target_path);
    std::vector<sPodRun> pieces;
    std::string why;
    if (!resident && !PiecesOf(file, partition_size, &pieces, &why)) {
        // Nothing is created.
        fprintf(stderr, "RecoveryFile: refused %s: %s\n", shown.c_str(), why.c_str());
        *failure = "refused: " + why;
        return 1;
    }
    TargetGuard guard = GuardFor(guard_fd);
    int error = 0;
    int out = CreateTargetAsClient(client, target_path, &guard, &error);
    if (out < 0) {
        if (error == EXDEV) {
            fprintf(stderr, "RecoveryFile: refused %s: it lies on the disk or image being scanned\n", shown.c_str());
            *failure = "refused: it lies on the disk or image being scanned";
        } else {
            fprintf(stderr, "RecoveryFile: cannot create %s as the client: %s\n", shown.c_str(), strerror(error));
            *failure = std::string("cannot create the copy as you: ") + strerror(error);
        }
        return 1;
    }
    if (resident) {
        // Data the file system keeps in its metadata, as the listing read it.
        if (!WriteAll(out, resident->data(), resident->size())) {
            const int write_error = errno;
            fprintf(stderr, "RecoveryFile: cannot write %s: %s\n", shown.c_str(), strerror(write_error));
            *failure = std::string("cannot write the copy: ") + strerror(write_error);
        }
        CloseCopy(out, shown, failure);
        return 1;
    }
    uint64_t remaining = file->size;
    for (const sPodRun& piece : pieces)
        if (CopyPiece(read, source, piece, out, file, &remaining, callback, user_data, shown, failure) !=
            PieceEnd::kWhole)
            break;
    CloseCopy(out, shown, failure);
    return 1;
}

// Where the caller does not ask why, the reason goes here.
std::string* FailureOut(std::string* failure, std::string* unused) {
    std::string* out = failure ? failure : unused;
    out->clear();
    return out;
}

constexpr char kNothingScanned[] = "nothing scanned to copy it from";

}  // namespace

int RecoveryFile(const sPodFile* file, const char* target_path, int read_fd, ProgressCallback callback,
                 void* user_data, const ClientIdentity* client, std::string* failure) {
    std::string unused;
    failure = FailureOut(failure, &unused);
    if (!file || !target_path) {
        *failure = "no file or target given";
        return 1;
    }
    if (read_fd < 0) {
        fprintf(stderr, "RecoveryFile: nothing scanned to copy %s from\n", LogText(target_path).c_str());
        *failure = kNothingScanned;
        return 1;
    }
    return CopyOut(file, target_path, read_fd, ReadDescriptor, &read_fd, UINT64_MAX, nullptr, callback, user_data,
                   client, failure);
}

int RecoveryFileFromPartition(const sPodFile* file, const char* target_path, const sPodDir* partition,
                              ProgressCallback callback, void* user_data, const ClientIdentity* client,
                              std::string* failure) {
    std::string unused;
    failure = FailureOut(failure, &unused);
    if (!file || !target_path) {
        *failure = "no file or target given";
        return 1;
    }
    if (!partition || (partition->read_fd < 0 && PartitionIsPlain(partition))) {
        fprintf(stderr, "RecoveryFile: nothing scanned to copy %s from\n", LogText(target_path).c_str());
        *failure = kNothingScanned;
        return 1;
    }
    const std::string* resident = nullptr;
    if (const PartitionData* data = FindPartitionData(partition)) {
        auto it = data->resident.find(file->offset);
        if (file->state != kPodFileCarved && file->run_count == 0 && it != data->resident.end() &&
            it->second.size() == file->size)
            resident = &it->second;
    }
    return CopyOut(file, target_path, partition->read_fd, ReadOfPartition, partition,
                   partition->size ? partition->size : UINT64_MAX, resident, callback, user_data, client, failure);
}
