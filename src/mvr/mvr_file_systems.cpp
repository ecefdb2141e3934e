/*
 * Prepares what the sandboxed child reads, and the user it runs as, for imported images and for
 * partitions already in the tree. For an import it first tries the image layer over all segments
 * that open, falls back to plain bytes, and then has the child list the volumes of whichever input
 * was chosen.
 */
#include "mvr/mvr_file_systems.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "mvr/mvr_client_file.h"
#include "mvr/mvr_info.h"
#include "mvr/mvr_partition_data.h"
#include "wire/log_text.h"

namespace {

class VolumeCollector : public FsListener {
public:
    explicit VolumeCollector(std::vector<FsVolume>* out) : out_(out) {}
    bool OnVolume(const FsVolume& volume) override {
        out_->push_back(volume);
        return true;
    }
    bool OnFile(const FsFile&) override { return true; }
    void OnLog(const std::string& line) override { fprintf(stderr, "file systems: %s\n", LogText(line).c_str()); }

private:
    std::vector<FsVolume>* out_;
};

// A block device has no useful st_size, so the kernel is asked for its length. A failure gives 0,
// the same as an empty file.
uint64_t SizeOf(int fd) {
    struct stat st;
    uint64_t size = 0;
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) return ioctl(fd, BLKGETSIZE64, &size) == 0 ? size : 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

FsChildOptions ChildOptionsFor(const ClientIdentity* client) {
    FsChildOptions options;
    if (client && client->uid != 0) {
        options.uid = client->uid;
        options.gid = client->gid;
    }
    return options;
}

// Descriptors are passed on without being duplicated, so the input is good only while the
// partition keeps its own open.
FsInput FsInputOf(const sPodDir* partition) {
    FsInput input;
    const PartitionData* data = FindPartitionData(partition);
    if (data && data->image) {
        input.image_fds = data->image->fds;
        input.image_names = data->image->names;
    } else {
        input.raw_fd = partition->read_fd;
        input.raw_size = SizeOf(partition->read_fd);
    }
    return input;
}

void InspectImage(int first_fd, const char* path, const ClientIdentity* client, ImportedImage* out) {
    out->size = SizeOf(first_fd);
    struct stat st;
    if (fstat(first_fd, &st) != 0) return;
    FsInput input;
    input.raw_fd = first_fd;
    input.raw_size = out->size;
    if (S_ISREG(st.st_mode)) {
        auto set = std::make_shared<ImageSet>();
        // The set gets its own duplicate, because first_fd stays the caller's to close.
        set->fds = {fcntl(first_fd, F_DUPFD_CLOEXEC, 0)};
        set->names = {path};
        const std::vector<std::string> names = ImageSegments(path);
        // Segment 0 is already open. Stopping at the first failure keeps fds and names in step and
        // without a gap: if the third of five cannot be opened, the set holds two.
        for (size_t i = 1; i < names.size() && set->fds[0] >= 0; ++i) {
            int error = 0;
            int fd = OpenImageAsClient(client, names[i].c_str(), &error);
            if (fd < 0) break;
            set->fds.push_back(fd);
            set->names.push_back(names[i]);
        }
        std::string why;
        if (set->fds[0] >= 0) set->held = OpenHeldImage(set->fds, set->names, &why);
        // A single file in no known format stays raw: the set is dropped and out->image remains
        // null. Otherwise the size becomes that of the data inside, which can differ from the
        // file's own.
        if (set->held && (set->held->IsFormat() || set->fds.size() > 1)) {
            out->size = ImageSize(set->held->image);
            input = FsInput{};
            // Clears the raw descriptor and size, so that the input names the segments alone. The
            // set is moved away last, after its lists have been copied.
            input.image_fds = set->fds;
            input.image_names = set->names;
            out->image = std::move(set);
        }
    }
    FsChildOptions options = ChildOptionsFor(client);
    options.volumes_only = true;
    options.wall_seconds = 60;
    VolumeCollector collector(&out->volumes);
    std::string why;
    if (ListFileSystemsInChild(input, options, &collector, &why) != FsPassEnd::kDone) {
        fprintf(stderr, "AddDeviceAndPartition: the partitions of %s cannot be listed: %s\n", LogText(path).c_str(),
                why.c_str());
        // A partial list would pass for the whole partition table. Emptied, it makes
        // AddDeviceAndPartition offer the image as one partition.
        out->volumes.clear();
    }
}
