// The file-system layer over any bytes as a disk: volumes, then every file of every
// file system the library reads there (orphans left out: see below). Whatever it lists must fit the records' bounds
// and lie within its volume.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs_image.h"
#include "fs/fs_listing.h"
#include "fs/fs_records.h"

namespace {

class Checker : public FsListener {
public:
    bool OnVolume(const FsVolume& v) override {
        volumes_.push_back(v);
        return true;
    }
    bool OnFile(const FsFile& f) override {
        if (f.volume >= volumes_.size() || f.path.empty() || f.path.size() > kFsMaxPath) __builtin_trap();
        uint64_t total = 0;
        for (const sPodRun& r : f.runs) {
            if (r.offset != kFsRunZeros && r.offset + r.length > volumes_[f.volume].size) __builtin_trap();
            total += r.length;
        }
        if (!f.is_folder && f.resident.empty() && total != f.size) __builtin_trap();
        FsRecord back;
        const std::string frame = EncodeFile(f);
        if (!DecodeRecord(reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &back)) __builtin_trap();
        return ++files_ < 10000;
    }
    void OnLog(const std::string&) override {}

private:
    std::vector<FsVolume> volumes_;
    size_t files_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("disk", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    if (TSK_IMG_INFO* image = OpenRawImage(fd, size, 512)) {
        Checker checker;
        FsListLimits limits;
        limits.max_files = 10000;
        // The orphan search reads every metadata place a superblock claims, which
        // in-process has no bound but the run's; the real child's limits bound it.
        limits.orphans = false;
        ListImage(image, fd, limits, &checker);
        CloseImage(image);
    }
    close(fd);
    return 0;
}
