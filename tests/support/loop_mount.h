// A small disk image with a file system of its own, on a loop device and mounted:
// the place recovered files must never go while that image or device is scanned.
// Needs root; ok() is false, with why(), where the machine cannot make one.
#pragma once

#include <string>

class LoopMount {
public:
    // Makes folder/card.img (vfat, else ext2: some kernels mount only ext2) and
    // mounts it at folder/"mounted card".
    explicit LoopMount(const std::string& folder);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& image() const { return image_; }
    const std::string& device() const { return device_; }
    const std::string& mount_point() const { return mount_point_; }

private:
    std::string image_, device_, mount_point_, why_;
    bool mounted_ = false;
};
