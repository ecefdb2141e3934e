/*
 * Makes a small image, attaches it to a loop device and mounts it, using shell tools. A step that
 * rules the mount out leaves its reason in why_. device_ and mounted_ record how far the
 * constructor got, and the destructor undoes just that, unmounting before it detaches.
 */
#include "loop_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "shell_output.h"

LoopMount::LoopMount(const std::string& folder)
    : image_(folder + "/card.img"), mount_point_(folder + "/mounted card") {
    if (geteuid() != 0) {
        why_ = "needs root for a loop device";
        return;
    }
    for (const char* tool : {"losetup", "mkfs.vfat", "mkfs.ext2", "mount"})
        if (ShellOutput(std::string("command -v ") + tool).empty()) {
            why_ = std::string(tool) + " is missing";
            return;
        }
    mkdir(mount_point_.c_str(), 0755);
    const std::string makers[] = {"mkfs.vfat -C '" + image_ + "' 2048", "mkfs.ext2 -q -F '" + image_ + "' 2048"};
    for (const std::string& make : makers) {
        // mkfs.vfat -C refuses a file that already exists, and the ext2 try should not start from
        // the vfat image.
        unlink(image_.c_str());
        if (ShellOutput(make + " >/dev/null 2>&1 && echo ok") != "ok") continue;
        device_ = ShellOutput("losetup -f --show '" + image_ + "' 2>/dev/null");
        if (device_.rfind("/dev/loop", 0) != 0) {
            device_.clear();
            why_ = "no loop device available";
            return;
        }
        if (ShellOutput("mount '" + device_ + "' '" + mount_point_ + "' 2>/dev/null && echo ok") == "ok") {
            mounted_ = true;
            return;
        }
        // Detached before the next try, which attaches a device of its own.
        ShellOutput("losetup -d " + device_);
        device_.clear();
    }
    why_ = "the kernel mounts neither vfat nor ext2 here";
}

LoopMount::~LoopMount() {
    // MNT_DETACH unmounts even while a file there is still open.
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    if (!device_.empty()) ShellOutput("losetup -d " + device_);
}
