#include "bridge/bridge_linux_process_monitor.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

[[noreturn]] void EndHelper(pid_t pid) {
    std::fprintf(stdout, "monitor: client process %d is gone; helper exits\n", static_cast<int>(pid));
    std::fflush(stdout);
    std::fflush(stderr);
    // No static destructor may run under live threads.
    _exit(0);
}

}  // namespace

void* MonitorProcess(void* client_pid) {
    pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(client_pid));
    int pidfd = OpenPidfd(pid);
    if (pidfd < 0 && errno == ESRCH) EndHelper(pid);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        for (;;) {
            int ready = poll(&p, 1, -1);
            if (ready > 0) EndHelper(pid);
            if (ready < 0 && errno != EINTR) break;  // fall back to probing
        }
        close(pidfd);
    }
    for (;;) {
        if (kill(pid, 0) != 0 && errno == ESRCH) EndHelper(pid);
        usleep(500 * 1000);
    }
}
