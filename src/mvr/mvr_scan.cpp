// The scan service: one scan of a partition's open data for the kinds of a mask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine_internal.h"
#include "mvr/mvr_file_system_pass.h"
#include "mvr/mvr_info.h"
#include "mvr/mvr_partition_data.h"
#include "wire/log_text.h"
#include "wire/scan_mask.h"

namespace {

// The path must still name what was opened when the partition was listed or
// imported (as the client): an image swapped for a link to something else is not
// scanned.
bool PathStillNamesPartition(const sPodDir* partition) {
    struct stat held, named;
    if (partition->read_fd < 0 || fstat(partition->read_fd, &held) != 0) return true;
    const PartitionData* data = FindPartitionData(partition);
    const char* path = data && !data->image_path.empty() ? data->image_path.c_str() : partition->path;
    if (stat(path, &named) != 0) return false;
    if (S_ISBLK(held.st_mode)) return S_ISBLK(named.st_mode) && held.st_rdev == named.st_rdev;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

int ScanOpenInput(const EngineInput& input, int type_mask, sPodDir* partition, ProgressCallback callback,
                  void* user_data) {
    const char* shown = input.name ? input.name : "";
    const auto mask = static_cast<uint32_t>(type_mask);
    const int kinds = static_cast<int>(ScanKindsOf(mask));
    const bool deep = ScanIsDeep(mask);
    std::vector<ScanType> types = scan_types_of_kinds(kinds);
    if (types.empty()) {
        fprintf(stderr, "scan of %s: mask %d names no file type\n", LogText(shown).c_str(), type_mask);
        return kSearchUnknownType;
    }
    if (kinds != 0) printf("-t: %s\n", type_names_of_kinds(kinds).c_str());
    if (deep) printf("every byte: %s\n", LogText(shown).c_str());
    fflush(stdout);
    return search_input(input, types.data(), types.size(), !deep, partition, callback, user_data);
}

int SearchRecoveryFileList(sPodDir* partition, int type_mask, ProgressCallback callback, void* user_data,
                           const ClientIdentity* client, uint64_t* carved_to) {
    if (!partition || !partition->path) return kSearchNoPartition;
    if (!PathStillNamesPartition(partition)) {
        fprintf(stderr, "SearchRecoveryFileList: %s is no longer what was opened: not scanned\n",
                LogText(partition->path).c_str());
        return kSearchNoInput;
    }
    const auto mask = static_cast<uint32_t>(type_mask);
    if (scan_types_of_kinds(static_cast<int>(ScanKindsOf(mask))).empty()) {
        fprintf(stderr, "SearchRecoveryFileList: mask %d names no file type\n", type_mask);
        return kSearchUnknownType;
    }
    // What the file system lists comes first; the carving pass then reports only
    // what is not a listed file.
    ListedFiles listed;
    const bool list_files = !(mask & kScanNoFileSystem);
    if (list_files && RunFileSystemPass(partition, static_cast<int>(ScanKindsOf(mask)), client, callback, user_data,
                                        &listed) == PassEnd::kStopped)
        return kSearchDone;
    if (mask & kScanFileSystemOnly) {
        if (listed.OfferHeld(callback, user_data) == ListedFiles::End::kStopped) return kSearchDone;
        if (callback) callback(100, 100, nullptr, user_data);
        return kSearchDone;
    }
    CarvingPassFilter filter{callback, user_data, &listed, list_files, carved_to};
    // The engine reads the descriptor opened when the partition was listed or
    // imported (as the client), never the name: a name the client controls could be
    // pointed elsewhere meanwhile. A partition inside an image is read through its
    // reader; a partition listed without a descriptor is opened here.
    EngineInput input{partition->read_fd, partition->path};
    int opened = -1;
    if (!PartitionIsPlain(partition)) {
        input.read = EngineReadPartition;
        input.read_ctx = partition;
        input.size = partition->size;
    } else if (input.fd < 0) {
        input.fd = opened = open(partition->path, O_RDONLY | O_CLOEXEC);
        if (opened < 0) {
            fprintf(stderr, "SearchRecoveryFileList: cannot open %s: %s\n", LogText(partition->path).c_str(),
                    strerror(errno));
            return kSearchNoInput;
        }
    }
    int result = ScanOpenInput(input, type_mask, partition, CarvingPassCallback, &filter);
    if (opened >= 0) close(opened);
    // The deleted files whose data breaks their format, where carving found nothing
    // whole in their place.
    if (result == kSearchDone) listed.OfferHeld(callback, user_data);
    return result;
}
