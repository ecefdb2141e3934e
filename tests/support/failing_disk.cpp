/*
 * Serves a tiny read-only file system from a thread of this process and puts a loop device over
 * its single file, so that reads of the device end in EIO. The constructor works in stages: open
 * /dev/fuse, mount, start Serve, attach the loop device. It stops at the first stage that fails,
 * leaving the reason in why_ and device_ empty. The destructor undoes whatever stages were
 * reached, in an order that keeps Serve answering while the device is detached. The two threads
 * share stop_ and failed_reads_, which are atomic.
 */
#include "failing_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "shell_output.h"

namespace {

constexpr uint64_t kRootNode = FUSE_ROOT_ID;
constexpr uint64_t kFileNode = 2;
constexpr char kFileName[] = "disk";

// Only the file carries a size. Its block count is rounded up: 1000 bytes give (1000 + 511) / 512
// = 2 blocks.
void FillAttr(fuse_attr* attr, uint64_t node, uint64_t size) {
    *attr = fuse_attr{};
    attr->ino = node;
    attr->nlink = 1;
    attr->blksize = 512;
    if (node == kRootNode) {
        attr->mode = S_IFDIR | 0755;
    } else {
        attr->mode = S_IFREG | 0444;
        attr->size = size;
        attr->blocks = (size + 511) / 512;
    }
}

// One reply: the header (error as a negative errno, 0 for none) and its body.
void Reply(int fd, uint64_t unique, int error, const void* body = nullptr, size_t length = 0) {
    fuse_out_header head{};
    head.len = static_cast<uint32_t>(sizeof head + length);
    head.error = error;
    head.unique = unique;
    // The kernel takes each write to /dev/fuse as one complete reply, so header and body must go
    // out together, with len counting both.
    std::vector<char> out(sizeof head + length);
    std::memcpy(out.data(), &head, sizeof head);
    if (length) std::memcpy(out.data() + sizeof head, body, length);
    (void)!write(fd, out.data(), out.size());
}


}  // namespace

FailingDisk::FailingDisk(const std::string& folder, uint64_t size) : size_(size) {
    if (geteuid() != 0) {
        why_ = "needs root";
        return;
    }
    mount_point_ = folder + "/failing";
    // A folder left by an earlier disk in the same place is used again.
    if (mkdir(mount_point_.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = "mkdir: " + std::string(std::strerror(errno));
        return;
    }
    fuse_fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse_fd_ < 0) {
        why_ = "/dev/fuse: " + std::string(std::strerror(errno));
        return;
    }
    // The fd number ties the mount to the connection opened above, and rootmode is octal for a
    // directory.
    const std::string options =
        "fd=" + std::to_string(fuse_fd_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (mount("pictavo-failing", mount_point_.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_RDONLY,
              options.c_str()) != 0) {
        why_ = "mount fuse: " + std::string(std::strerror(errno));
        return;
    }
    mounted_ = true;
    // Serve must be running before losetup, whose lookup and open of the file wait for its
    // replies. Without the thread the constructor would hang on the next call.
    server_ = std::thread([this] { Serve(); });
    const std::string device = ShellOutput("losetup -r -f --show '" + mount_point_ + "/" + kFileName + "' 2>&1");
    // Error text arrives in the same string as the device name, so only output that begins with
    // /dev/loop counts as success.
    if (device.rfind("/dev/loop", 0) != 0) {
        why_ = "losetup: " + device;
        return;
    }
    device_ = device;
}

// Runs after a partly failed construction too, hence a check for each stage.
FailingDisk::~FailingDisk() {
    if (!device_.empty()) ShellOutput("losetup -d '" + device_ + "' 2>&1");
    // A device still held (a probe) lets go of the file later; the lazy unmount
    // and the closed connection end the file system then without us.
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    // Serve sees this within one poll timeout, about 100 ms. The descriptor is closed only after
    // the join, because Serve still reads from it until then.
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (fuse_fd_ >= 0) close(fuse_fd_);
    if (!mount_point_.empty()) rmdir(mount_point_.c_str());
}

void FailingDisk::Serve() {
    // A read from /dev/fuse fails if the buffer cannot hold a whole request, so this has to stay
    // larger than the max_write announced in FUSE_INIT plus the headers.
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    while (!stop_) {
        pollfd p{fuse_fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fuse_fd_, buffer.data(), buffer.size());
        // These errors concern one read only, such as a request withdrawn before it was fetched
        // (ENOENT), so the loop goes on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
        if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted (ENODEV) or broken
        const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
        const char* arg = buffer.data() + sizeof(fuse_in_header);
        switch (in->opcode) {
            case FUSE_INIT: {
                const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init->max_readahead;
                out.max_write = 1 << 16;
                Reply(fuse_fd_, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                if (in->nodeid != kRootNode || std::strcmp(arg, kFileName) != 0) {
                    Reply(fuse_fd_, in->unique, -ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = kFileNode;
                // The kernel may keep the name and attributes for 3600 seconds, which suits a file
                // whose size never changes.
                out.entry_valid = out.attr_valid = 3600;
                FillAttr(&out.attr, kFileNode, size_);
                Reply(fuse_fd_, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr_valid = 3600;
                FillAttr(&out.attr, in->nodeid == kFileNode ? kFileNode : kRootNode, size_);
                Reply(fuse_fd_, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                // No state is kept per open, so every open gets the same handle.
                out.fh = 1;
                Reply(fuse_fd_, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ:
                // Counted before the reply, so a reader that has seen its error finds it in
                // failed_reads() already.
                ++failed_reads_;
                Reply(fuse_fd_, in->unique, -EIO);
                break;
            case FUSE_READDIR:
                // An empty body means the end of the folder: a listing shows nothing, although a
                // lookup of the file by name succeeds.
                Reply(fuse_fd_, in->unique, 0);
                break;
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.bsize = out.st.frsize = 512;
                out.st.namelen = 255;
                Reply(fuse_fd_, in->unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_ACCESS:
                Reply(fuse_fd_, in->unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;  // never answered
            case FUSE_DESTROY:
                Reply(fuse_fd_, in->unique, 0);
                return;
            default:
                // Requests not handled above still need a reply, or their caller would wait for
                // one.
                Reply(fuse_fd_, in->unique, -ENOSYS);
                break;
        }
    }
}
