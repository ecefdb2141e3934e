/*
 * Collects the listening sockets passed in by the service manager and waits on them for one
 * connection. ListenToLaunchdSockets filters the descriptors by name and socket kind, and its
 * result is what AcceptOneConnection polls. The listeners are not closed here, even after a
 * connection is accepted.
 */
#include "bridge/bridge_linux_socket_activation.h"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char kListenerName[] = "Listener";
}

std::vector<int> ListenToLaunchdSockets() {
    std::vector<int> listeners;
    char** names = nullptr;
    // The 1 removes the activation variables from the environment, so child processes do not see
    // them and a second call finds no descriptors. A negative count is an errno value with its
    // sign changed.
    int count = sd_listen_fds_with_names(1, &names);
    if (count < 0) {
        std::fprintf(stderr, "socket activation: cannot read the passed descriptors: %s\n",
                     std::strerror(-count));
        return listeners;
    }
    for (int i = 0; i < count; ++i) {
        // Passed descriptors are consecutive, starting at 3: a count of 2 means 3 and 4.
        int fd = SD_LISTEN_FDS_START + i;
        const char* name = names ? names[i] : nullptr;
        if (name && std::strcmp(name, kListenerName) == 0 &&
            sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) {
            listeners.push_back(fd);
        } else {
            std::fprintf(stderr, "socket activation: ignoring descriptor %d named \"%s\"\n", fd,
                         name ? name : "");
        }
    }
    // The library allocates both the array and each string, and leaves freeing them to the caller.
    if (names) {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    if (listeners.empty())
        std::fprintf(stderr, "socket activation: no listening stream socket named \"%s\"\n",
                     kListenerName);
    return listeners;
}

int AcceptOneConnection(const std::vector<int>& listeners) {
    if (listeners.empty()) return -1;
    std::vector<pollfd> fds;
    for (int fd : listeners) fds.push_back(pollfd{fd, POLLIN, 0});
    for (;;) {
        int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "socket activation: waiting for a connection failed: %s\n",
                         std::strerror(errno));
            return -1;
        }
        for (const pollfd& p : fds) {
            // Polling again would report the same condition at once, so the wait ends instead of
            // spinning.
            if (p.revents & (POLLERR | POLLNVAL)) {
                std::fprintf(stderr, "socket activation: listening descriptor %d failed\n", p.fd);
                return -1;
            }
            if (!(p.revents & POLLIN)) continue;
            int conn = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) return conn;
            // The client may have gone between poll and accept; the next listener is tried, then
            // poll waits again.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "socket activation: accept on descriptor %d failed: %s\n", p.fd,
                         std::strerror(errno));
            return -1;
        }
    }
}
