/*
 * Fills a buffer from a socket by alternating poll and recv until it is full, the stream ends, an
 * error occurs or the time runs out.
 */
#include "bridge/bridge_socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

size_t ReadExactly(int fd, void* buffer, size_t len, int timeout_ms) {
    // Fixed once, so slow partial reads cannot extend the wait: with 5000 ms, bytes arriving after
    // 3000 ms leave at most 2000 for the rest.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < len) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) break;
        ssize_t n = recv(fd, out + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}
