// The file-system pass runs in a child process: file systems on a disk are outside
// input, and the library that reads them is large. The helper re-executes itself
// (so no second program needs installing) with kFsChildArgument; the child holds
// only the input's read-only descriptors and the write end of a pipe, takes memory
// and CPU limits, opens an image format's files through its descriptors, then takes
// an unprivileged uid and a system-call filter before it reads a byte of the file
// systems, and sends bounded records (fs_records.h). The parent checks every record
// against the volumes the child announced, so a child that went wrong can at worst
// lose its own listing; the parent never stops for it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/fs_listing.h"

constexpr const char* kFsChildArgument = "--pictavo-list-file-systems";

struct FsInput {
    // A raw input (file or device) read through its descriptor, or the segment
    // files of an image format (split raw, E01, VMDK, VHD, AFF) in order. The
    // descriptors stay the caller's.
    int raw_fd = -1;
    uint64_t raw_size = 0;
    unsigned sector_size = 512;
    std::vector<int> image_fds;
    // Their names as the user gave them: only the extensions are used (the format's
    // library finds a set's segments by them).
    std::vector<std::string> image_names;
};

// The program the child runs: a program whose main calls FileSystemChildMain first
// names itself here ("/proc/self/exe"). Empty until then, and no pass runs: any
// other program re-executed with the child's argument would do who knows what.
void SetFileSystemChildProgram(const std::string& program);
const std::string& FileSystemChildProgram();

struct FsChildOptions {
    std::string program = FileSystemChildProgram();
    // Whom the child runs as when started by root: an unprivileged user (nobody,
    // 65534, or the client, who could open the input).
    uid_t uid = 65534;
    gid_t gid = 65534;
    uint64_t memory_bytes = uint64_t{2} << 30;
    unsigned cpu_seconds = 300;
    unsigned wall_seconds = 900;
    bool volumes_only = false;  // list the volumes, no files
    FsListLimits limits;
    // Asked now and then while the child runs; true ends the pass (the child is killed).
    std::function<bool()> should_stop;
};

enum class FsPassEnd {
    kDone,     // the child listed everything and ended well
    kStopped,  // the listener or should_stop ended it
    kFailed,   // the child could not start, died, hit a limit or sent a record that does not fit
};

// Runs the listing of input in a sandboxed child and hands each checked record to
// listener, in the child's order, on the calling thread. *why says what went wrong
// for kFailed (what was received before is kept).
FsPassEnd ListFileSystemsInChild(const FsInput& input, const FsChildOptions& options, FsListener* listener,
                                 std::string* why);

// The child's side: when argv[1] is kFsChildArgument, runs the listing and returns
// the exit status (*handled true); otherwise does nothing. A program's main calls it first.
int FileSystemChildMain(int argc, char** argv, bool* handled);
