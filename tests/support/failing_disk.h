// A real block device every read of which fails with an I/O error, as a dying
// card's does: a loop device over a file that a file system in this process
// (FUSE, spoken over /dev/fuse directly) serves with EIO for every read. Needs
// root; ok() is false, with why(), where the machine cannot make one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class FailingDisk {
public:
    // Mounts the file system at folder/failing and attaches a loop device of
    // size bytes over its one file.
    FailingDisk(const std::string& folder, uint64_t size);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    bool ok() const { return !device_.empty(); }
    const std::string& why() const { return why_; }
    const std::string& device() const { return device_; }
    // Reads the file system answered with EIO so far.
    int failed_reads() const { return failed_reads_.load(); }

private:
    void Serve();

    const uint64_t size_;
    std::string mount_point_, device_, why_;
    int fuse_fd_ = -1;
    bool mounted_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> failed_reads_{0};
    std::thread server_;
};
