/*
 * Narrows what the calling process may do through resource limits, user ids and a seccomp filter.
 * The steps share only the process itself, and each returns false with a reason in *why when it
 * fails, leaving earlier steps in force. The filter has to come last, since it refuses the limit,
 * id and prctl calls that the other steps make.
 */
#include "fs/fs_linux_sandbox.h"

#include <grp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Soft and hard limit get the same value, so an unprivileged process cannot raise it again.
bool SetLimit(int resource, rlim_t value, const char* what, std::string* why) {
    struct rlimit limit {value, value};
    if (setrlimit(resource, &limit) == 0) return true;
    *why = std::string("cannot limit ") + what + ": " + strerror(errno);
    return false;
}

}  // namespace

bool LimitChild(uint64_t memory_bytes, unsigned cpu_seconds, unsigned max_fds, std::string* why) {
    // The chain stops at the first refusal, so *why names that limit. With max_fds 16, new
    // descriptors are numbered 0 to 15; higher ones already open stay open.
    return SetLimit(RLIMIT_AS, memory_bytes, "memory", why) && SetLimit(RLIMIT_CPU, cpu_seconds, "CPU time", why) &&
           SetLimit(RLIMIT_FSIZE, 0, "file size", why) && SetLimit(RLIMIT_CORE, 0, "core dumps", why) &&
           SetLimit(RLIMIT_NOFILE, max_fds, "descriptors", why);
}

bool ForbidNewPrivileges(std::string* why) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) return true;
    *why = std::string("cannot forbid new privileges: ") + strerror(errno);
    return false;
}

bool DropPrivileges(uid_t uid, gid_t gid, std::string* why) {
    if (geteuid() == 0) {
        // Groups and gid go first, because changing them needs the root rights that setresuid
        // gives up.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            *why = std::string("cannot take the unprivileged user: ") + strerror(errno);
            return false;
        }
        // Tried rather than assumed; uid 0 is exempt, as setuid(0) would then succeed.
        if (uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
            *why = "root could be taken back";
            return false;
        }
    }
    return ForbidNewPrivileges(why);
}

bool FilterSystemCalls(std::string* why) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) {
        *why = "cannot make the system-call filter";
        return false;
    }
    // No call that starts a thread is listed, so threads cannot be created once the filter is
    // loaded.
    static const int kAllowed[] = {
        SCMP_SYS(read),       SCMP_SYS(pread64),       SCMP_SYS(readv),        SCMP_SYS(write),
        SCMP_SYS(writev),     SCMP_SYS(lseek),         SCMP_SYS(close),        SCMP_SYS(fstat),
        SCMP_SYS(newfstatat), SCMP_SYS(mmap),          SCMP_SYS(munmap),       SCMP_SYS(mremap),
        SCMP_SYS(mprotect),   SCMP_SYS(brk),           SCMP_SYS(madvise),      SCMP_SYS(futex),
        SCMP_SYS(exit),       SCMP_SYS(exit_group),    SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday), SCMP_SYS(getrandom), SCMP_SYS(getpid),
        SCMP_SYS(gettid),     SCMP_SYS(sched_yield),   SCMP_SYS(fcntl),        SCMP_SYS(getuid),
        SCMP_SYS(geteuid),    SCMP_SYS(getgid),        SCMP_SYS(getegid),
    };
    bool ok = true;
    for (int call : kAllowed) ok = ok && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    // Libraries that look for a file on their own are told it cannot be read.
    ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 0) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 0) == 0;
    ok = ok && seccomp_load(filter) == 0;
    // Frees only the library's copy; a loaded filter stays in the kernel.
    seccomp_release(filter);
    if (!ok) *why = "cannot load the system-call filter";
    return ok;
}
