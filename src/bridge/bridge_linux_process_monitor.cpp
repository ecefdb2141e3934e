/*
 * Blocks its thread until the client process is gone, then ends the whole helper; the pid is
 * probed only when there is no pidfd or polling it fails.
 */
#include "bridge/bridge_linux_process_monitor.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

[[noreturn]] void EndHelper(pid_t pid) {
    std::fprintf(stdout, "monitor: client process %d is gone; helper exits\n", static_cast<int>(pid));
    // _exit does not flush stdio buffers, so pending log lines would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // No static destructor may run under live threads.
    _exit(0);
}

}  // namespace

void* MonitorProcess(void* client) {
    const auto* watched = static_cast<const MonitoredClient*>(client);
    pid_t pid = watched->pid;
    if (watched->pidfd >= 0) {
        pollfd p{watched->pidfd, POLLIN, 0};
        for (;;) {
            int ready = poll(&p, 1, -1);
            if (ready > 0) EndHelper(pid);
            if (ready < 0 && errno != EINTR) break;  // fall back to probing
        }
    }
    for (;;) {
        // Other errors, such as EPERM, do not mean the process is gone.
        if (kill(pid, 0) != 0 && errno == ESRCH) EndHelper(pid);
        usleep(500 * 1000);
    }
}
