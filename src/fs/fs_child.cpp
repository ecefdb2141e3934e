#include "fs/fs_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs/fs_image.h"
#include "fs/fs_linux_sandbox.h"
#include "fs/fs_records.h"

namespace {

constexpr int kFirstInputFd = 3;
constexpr unsigned kMaxImageFiles = 64;
constexpr uint32_t kMaxVolumes = 1024;

// Where the child's records go: the pipe it was started with on standard output, then
// a descriptor of its own (see MoveRecordsOffStdout).
int gRecordFd = STDOUT_FILENO;

// Plain writes: the filter lets no socket call through, and the pipe is no socket.
bool WriteFrame(const std::string& frame) {
    const char* at = frame.data();
    size_t left = frame.size();
    while (left > 0) {
        ssize_t n = write(gRecordFd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// ---- The child ----

class PipeListener : public FsListener {
public:
    bool OnVolume(const FsVolume& volume) override { return Send(EncodeVolume(volume)); }
    bool OnFile(const FsFile& file) override {
        ++files_;
        return Send(EncodeFile(file));
    }
    void OnLog(const std::string& line) override { Send(EncodeLog(line)); }
    uint64_t files() const { return files_; }

private:
    bool Send(const std::string& frame) { return WriteFrame(frame); }
    uint64_t files_ = 0;
};

bool ParseNumber(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || *end || text[0] == '-') return false;
    *out = v;
    return true;
}

int ChildFails(const std::string& why) {
    WriteFrame(EncodeLog("the file-system reader could not start: " + why));
    return 2;
}

// The records move to a descriptor past the inputs, and standard output becomes
// standard input's /dev/null (read-only, so a write there fails): nothing the library
// or a carving extractor prints can fall among the records.
bool MoveRecordsOffStdout(int first_free_fd, std::string* why) {
    const int records = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, first_free_fd);
    if (records < 0 || dup2(STDIN_FILENO, STDOUT_FILENO) < 0) {
        *why = std::string("the records' pipe cannot be moved: ") + strerror(errno);
        return false;
    }
    gRecordFd = records;
    return true;
}

// argv: program, kFsChildArgument, "raw"|"image", descriptor count, raw size,
// sector size, uid, gid, memory, cpu seconds, "files"|"volumes", max files, max
// runs, then one file name per descriptor (image only).
int RunChild(int argc, char** argv) {
    if (argc < 13) return ChildFails("wrong arguments");
    uint64_t n[10];
    for (int i = 0; i < 10; ++i)
        if (i != 7 && !ParseNumber(argv[3 + i], &n[i])) return ChildFails("wrong arguments");
    const bool raw = strcmp(argv[2], "raw") == 0;
    const uint64_t fds = n[0], raw_size = n[1], sector = n[2], uid = n[3], gid = n[4], memory = n[5],
                   cpu = n[6], max_files = n[8], max_runs = n[9];
    const bool volumes_only = strcmp(argv[10], "volumes") == 0;
    if (fds == 0 || fds > kMaxImageFiles || (raw && fds != 1) || max_runs > kPodFileMaxRuns ||
        static_cast<uint64_t>(argc) != 13 + (raw ? 0 : fds))
        return ChildFails("wrong arguments");
    std::string why;
    if (!MoveRecordsOffStdout(kFirstInputFd + static_cast<int>(fds), &why)) return ChildFails(why);
    // A format's library opens each of its files once more, beside the descriptors held
    // (and the records' own).
    const uint64_t max_fds = kFirstInputFd + (raw ? fds : 2 * fds) + 9;
    if (!LimitChild(memory, static_cast<unsigned>(cpu), static_cast<unsigned>(max_fds), &why) ||
        !ForbidNewPrivileges(&why))
        return ChildFails(why);
    TSK_IMG_INFO* image = nullptr;
    std::unique_ptr<HeldImage> held;
    if (raw) {
        image = OpenRawImage(kFirstInputFd, raw_size, static_cast<unsigned>(sector));
        if (!image) why = "the raw input cannot be read";
    } else {
        // The format's library opens its files by name, and by name again checks
        // their permissions: it opens them before the user is dropped (the helper
        // opened them as the client, whose groups may be what lets them be read).
        std::vector<int> held_fds;
        std::vector<std::string> names;
        for (uint64_t i = 0; i < fds; ++i) {
            held_fds.push_back(kFirstInputFd + static_cast<int>(i));
            names.push_back(argv[13 + i]);
        }
        held = OpenHeldImage(held_fds, names, &why);
        if (held) image = held->image;
    }
    if (!image) return ChildFails(why);
    if (!DropPrivileges(static_cast<uid_t>(uid), static_cast<gid_t>(gid), &why)) return ChildFails(why);
    if (!FilterSystemCalls(&why)) return ChildFails(why);

    PipeListener listener;
    FsListLimits limits;
    limits.max_files = max_files;
    limits.max_runs = static_cast<uint32_t>(max_runs);
    const int label_fd = raw ? kFirstInputFd : -1;
    bool whole = volumes_only ? ListVolumes(image, label_fd, &listener) : ListImage(image, label_fd, limits, &listener);
    if (!held) CloseImage(image);
    held.reset();
    if (!whole) return 3;
    return WriteFrame(EncodeEnd(listener.files())) ? 0 : 3;
}

// ---- The parent ----

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Checks a record against what the child announced before handing it on.
class Checker {
public:
    explicit Checker(FsListener* listener) : listener_(listener) {}

    // False when the record does not fit (the pass then fails); *stop when the
    // listener ended the listing.
    bool Take(const FsRecord& r, bool* stop, std::string* why) {
        switch (r.kind) {
        case FsRecord::kVolume:
            if (r.volume.index != volumes_.size() || volumes_.size() >= kMaxVolumes) {
                *why = "a volume out of order";
                return false;
            }
            volumes_.push_back(r.volume);
            *stop = !listener_->OnVolume(r.volume);
            return true;
        case FsRecord::kFile:
            if (!FitsVolume(r.file)) {
                *why = "a file whose data lies outside its volume";
                return false;
            }
            *stop = !listener_->OnFile(r.file);
            return true;
        case FsRecord::kLog: listener_->OnLog(r.log); return true;
        case FsRecord::kEnd: ended_ = true; return true;
        }
        return false;
    }
    bool ended() const { return ended_; }

private:
    bool FitsVolume(const FsFile& f) const {
        if (f.volume >= volumes_.size() || !volumes_[f.volume].readable) return false;
        const uint64_t size = volumes_[f.volume].size;
        for (const sPodRun& run : f.runs)
            if (run.offset != kFsRunZeros && (run.offset > size || run.length > size - run.offset)) return false;
        return true;
    }

    FsListener* listener_;
    std::vector<FsVolume> volumes_;
    bool ended_ = false;
};

std::string DescribeExit(int status) {
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::string text = "was killed by signal " + std::to_string(sig);
        if (sig == SIGXCPU) text += " (its CPU time ran out)";
        if (sig == SIGSYS) text += " (a forbidden system call)";
        return text;
    }
    return "ended";
}

}  // namespace

namespace {
std::string gChildProgram;
}  // namespace

void SetFileSystemChildProgram(const std::string& program) { gChildProgram = program; }
const std::string& FileSystemChildProgram() { return gChildProgram; }

int FileSystemChildMain(int argc, char** argv, bool* handled) {
    *handled = argc >= 2 && strcmp(argv[1], kFsChildArgument) == 0;
    return *handled ? RunChild(argc, argv) : 0;
}

FsPassEnd ListFileSystemsInChild(const FsInput& input, const FsChildOptions& options, FsListener* listener,
                                 std::string* why) {
    const bool raw = input.image_fds.empty();
    std::vector<int> sources = raw ? std::vector<int>{input.raw_fd} : input.image_fds;
    if (sources.empty() || sources.size() > kMaxImageFiles || (raw && input.raw_fd < 0)) {
        *why = "no input to read";
        return FsPassEnd::kFailed;
    }
    if (options.program.empty()) {
        *why = "this program has no file-system reader";
        return FsPassEnd::kFailed;
    }
    std::vector<std::string> args = {options.program,
                                     kFsChildArgument,
                                     raw ? "raw" : "image",
                                     std::to_string(sources.size()),
                                     std::to_string(input.raw_size),
                                     std::to_string(input.sector_size),
                                     std::to_string(options.uid),
                                     std::to_string(options.gid),
                                     std::to_string(options.memory_bytes),
                                     std::to_string(options.cpu_seconds),
                                     options.volumes_only ? "volumes" : "files",
                                     std::to_string(options.limits.max_files),
                                     std::to_string(options.limits.max_runs)};
    if (!raw) {
        // The child names its descriptors by these (a format tells a set's files by their names).
        for (size_t i = 0; i < sources.size(); ++i)
            args.push_back(i < input.image_names.size() ? input.image_names[i] : std::string());
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *why = std::string("no pipe: ") + strerror(errno);
        return FsPassEnd::kFailed;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        // Only system calls from here to exec (the parent may have threads). The
        // sources first go above every target, so no dup2 overwrites one not yet moved.
        const int high = 512;
        for (size_t i = 0; i < sources.size(); ++i)
            if (dup2(sources[i], high + static_cast<int>(i)) < 0) _exit(127);
        if (dup2(pipe_fds[1], STDOUT_FILENO) < 0) _exit(127);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        for (size_t i = 0; i < sources.size(); ++i)
            if (dup2(high + static_cast<int>(i), kFirstInputFd + static_cast<int>(i)) < 0) _exit(127);
        syscall(SYS_close_range, kFirstInputFd + sources.size(), ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    if (null_fd >= 0) close(null_fd);
    if (pid < 0) {
        close(pipe_fds[0]);
        *why = std::string("cannot start the file-system reader: ") + strerror(errno);
        return FsPassEnd::kFailed;
    }

    Checker checker(listener);
    FsFrameReader frames;
    FsPassEnd end = FsPassEnd::kDone;
    // The time limit counts the child's time only: time spent in the listener or in
    // should_stop (a paused scan waits there) moves the limit on.
    uint64_t deadline = NowMs() + uint64_t{options.wall_seconds} * 1000;
    bool killed = false;
    auto kill_child = [&] {
        if (!killed) kill(pid, SIGKILL);
        killed = true;
    };
    char buffer[65536];
    for (;;) {
        const uint64_t asked = NowMs();
        const bool stop_now = options.should_stop && options.should_stop();
        deadline += NowMs() - asked;
        if (stop_now) {
            end = FsPassEnd::kStopped;
            kill_child();
            break;
        }
        if (NowMs() > deadline) {
            *why = "the file-system reader ran out of time";
            end = FsPassEnd::kFailed;
            kill_child();
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        int ready = poll(&p, 1, 200);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        frames.Feed(buffer, static_cast<size_t>(n));
        const uint64_t handing = NowMs();
        std::string payload;
        bool stop = false;
        while (!stop && frames.Next(&payload)) {
            FsRecord record;
            if (!DecodeRecord(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &record)) {
                *why = "the file-system reader sent a record that does not fit";
                end = FsPassEnd::kFailed;
                stop = true;
            } else if (!checker.Take(record, &stop, why)) {
                *why = "the file-system reader sent " + *why;
                end = FsPassEnd::kFailed;
                stop = true;
            } else if (stop) {
                end = FsPassEnd::kStopped;
            }
        }
        deadline += NowMs() - handing;
        if (frames.failed()) {
            *why = "the file-system reader sent a frame over the limit";
            end = FsPassEnd::kFailed;
            stop = true;
        }
        if (stop) {
            kill_child();
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (end == FsPassEnd::kDone && (!checker.ended() || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        *why = "the file-system reader " + DescribeExit(status) + " before the end of its listing";
        end = FsPassEnd::kFailed;
    }
    return end;
}
