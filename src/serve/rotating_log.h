// A log file that serve-helper's helpers write through: appended to, rotated
// by size, and opened so that nobody else's file can be written in its place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Whether folder may hold the logs of a process running as this one's user: a
// folder another user can write (its owner is someone else, or it is writable by
// others, or by a group not this process's) is refused unless it is sticky, and
// then only while every log file named base (base, base.1 ...) in it is this
// user's own regular file. False with *why set when refused.
bool LogFolderIsSafe(int folder_fd, const std::string& base, int keep, std::string* why);

class RotatingLog {
public:
    // folder: where the file goes; base: its name; past max_bytes the file becomes
    // base.1 (base.1 becomes base.2 ... up to base.keep, the oldest dropped).
    RotatingLog(std::string folder, std::string base, uint64_t max_bytes, int keep);
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Checks the folder and opens the file (never through a symbolic link, never
    // a file that is not this user's own regular file with one name). False with
    // *why set when it may not be written.
    bool Open(std::string* why);
    // Appends bytes whole, rotating first when they would take the file past the
    // limit. False with *why set when the write fails; where the rotation fails,
    // the file is emptied instead, *why says why, and the bytes are written.
    bool Append(const char* bytes, size_t length, std::string* why);

private:
    bool Rotate(std::string* why);

    std::string folder_, base_;
    uint64_t max_bytes_;
    int keep_;
    int folder_fd_ = -1;
    int fd_ = -1;
    uint64_t size_ = 0;
};
