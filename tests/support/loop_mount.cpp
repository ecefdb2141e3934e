/*
 * Builds a 2 MiB image, attaches it to a loop device and mounts it, all in the constructor, trying
 * vfat and then ext2. Success sets mounted_; otherwise why_ holds the reason. The destructor
 * undoes the mount first and the device second.
 */
#include "loop_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Returns the output, not the exit status, which is why callers append "&& echo ok" to learn of
// success.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

LoopMount::LoopMount(const std::string& folder)
    : image_(folder + "/card.img"), mount_point_(folder + "/mounted card") {
    if (geteuid() != 0) {
        why_ = "needs root for a loop device";
        return;
    }
    for (const char* tool : {"losetup", "mkfs.vfat", "mkfs.ext2", "mount"})
        if (Shell(std::string("command -v ") + tool).empty()) {
            why_ = std::string(tool) + " is missing";
            return;
        }
    mkdir(mount_point_.c_str(), 0755);
    const std::string makers[] = {"mkfs.vfat -C '" + image_ + "' 2048", "mkfs.ext2 -q -F '" + image_ + "' 2048"};
    for (const std::string& make : makers) {
        // mkfs.vfat -C creates the image itself and refuses an existing one; ext2 also starts
        // without the remains of the vfat attempt.
        unlink(image_.c_str());
        if (Shell(make + " >/dev/null 2>&1 && echo ok") != "ok") continue;
        device_ = Shell("losetup -f --show '" + image_ + "' 2>/dev/null");
        if (device_.rfind("/dev/loop", 0) != 0) {
            device_.clear();
            why_ = "no loop device available";
            return;
        }
        if (Shell("mount '" + device_ + "' '" + mount_point_ + "' 2>/dev/null && echo ok") == "ok") {
            mounted_ = true;
            return;
        }
        // Frees the device before the next file system is tried, and the cleared name keeps the
        // destructor from detaching it again.
        Shell("losetup -d " + device_);
        device_.clear();
    }
    why_ = "the kernel mounts neither vfat nor ext2 here";
}

LoopMount::~LoopMount() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    if (!device_.empty()) Shell("losetup -d " + device_);
}
