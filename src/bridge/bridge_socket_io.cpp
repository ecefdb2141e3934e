#include "bridge/bridge_socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

WriteEnd WriteUnlessStalled(int fd, const void* data, size_t length, int stall_ms) {
    using Clock = std::chrono::steady_clock;
    const char* bytes = static_cast<const char*>(data);
    auto stalled_at = Clock::now() + std::chrono::milliseconds(stall_ms);
    while (length > 0) {
        ssize_t n = send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
            stalled_at = Clock::now() + std::chrono::milliseconds(stall_ms);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return WriteEnd::kFailed;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stalled_at - Clock::now()).count();
        if (left <= 0) return WriteEnd::kStalled;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) < 0 && errno != EINTR) return WriteEnd::kFailed;
    }
    return WriteEnd::kWritten;
}
