#include "serve/rotating_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string Numbered(const std::string& base, int n) { return n == 0 ? base : base + "." + std::to_string(n); }

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool OthersCanWrite(const struct stat& st) {
    if (st.st_uid != geteuid()) return true;  // its owner can always make it writable
    if (st.st_mode & S_IWOTH) return true;
    return (st.st_mode & S_IWGRP) && st.st_gid != getegid();
}

// The file this process writes must be its own regular file with no other name:
// a planted hard link to another file would have that file's owner or a second name.
bool OwnSingleFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

}  // namespace

bool LogFolderIsSafe(int folder_fd, const std::string& base, int keep, std::string* why) {
    struct stat st;
    if (fstat(folder_fd, &st) != 0) {
        *why = Errno("cannot look at the folder");
        return false;
    }
    if (!OthersCanWrite(st)) return true;
    if (!(st.st_mode & S_ISVTX)) {
        *why = "another user can write to the folder, and it is not sticky";
        return false;
    }
    for (int n = 0; n <= keep; ++n) {
        struct stat file;
        std::string name = Numbered(base, n);
        if (fstatat(folder_fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            *why = Errno("cannot look at " + name);
            return false;
        }
        if (!OwnSingleFile(file)) {
            *why = "the folder is shared with other users, and " + name + " is not this user's own file";
            return false;
        }
    }
    return true;
}

RotatingLog::RotatingLog(std::string folder, std::string base, uint64_t max_bytes, int keep)
    : folder_(std::move(folder)), base_(std::move(base)), max_bytes_(max_bytes), keep_(keep < 1 ? 1 : keep) {}

RotatingLog::~RotatingLog() {
    if (fd_ >= 0) close(fd_);
    if (folder_fd_ >= 0) close(folder_fd_);
}

bool RotatingLog::Open(std::string* why) {
    if (folder_fd_ < 0) {
        folder_fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd_ < 0) {
            *why = Errno("cannot open the folder " + folder_);
            return false;
        }
    }
    if (!LogFolderIsSafe(folder_fd_, base_, keep_, why)) return false;
    // O_NONBLOCK: a FIFO in the file's place must not hold the writer; it is refused below.
    int fd = openat(folder_fd_, base_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0640);
    if (fd < 0) {
        *why = errno == ELOOP ? base_ + " is a symbolic link" : Errno("cannot open " + base_);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !OwnSingleFile(st)) {
        close(fd);
        *why = base_ + " is not this user's own regular file with one name";
        return false;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool RotatingLog::Rotate(std::string* why) {
    // Oldest first, so no kept file is overwritten; rename never follows a link.
    for (int n = keep_; n >= 1; --n) {
        std::string from = Numbered(base_, n - 1), to = Numbered(base_, n);
        if (renameat(folder_fd_, from.c_str(), folder_fd_, to.c_str()) != 0 && errno != ENOENT) {
            *why = Errno("cannot rename " + from + " to " + to);
            return false;
        }
    }
    return Open(why);
}

bool RotatingLog::Append(const char* bytes, size_t length, std::string* why) {
    if (fd_ < 0 && !Open(why)) return false;
    while (length > 0) {
        if (size_ > 0 && length > max_bytes_ - std::min(size_, max_bytes_) && !Rotate(why)) {
            // Without a rotation the file is emptied: the limit holds, the newest
            // lines are kept, and *why says what happened.
            if (ftruncate(fd_, 0) != 0) return false;
            size_ = 0;
        }
        // More than a whole file takes: cut after the last line that fits, if any.
        size_t take = std::min<uint64_t>(length, max_bytes_ - std::min(size_, max_bytes_));
        if (take < length) {
            const void* line_end = memrchr(bytes, '\n', take);
            if (line_end) take = static_cast<size_t>(static_cast<const char*>(line_end) - bytes) + 1;
        }
        ssize_t n = write(fd_, bytes, take);
        if (n < 0) {
            if (errno == EINTR) continue;
            *why = Errno("cannot write " + base_);
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
    return true;
}
