/*
 * Moves bytes between a descriptor and the message splitter with blocking-style loops. WriteAll
 * repeats partial writes until everything is out, and ReceiveMessages hands over the messages of
 * each read before it reads again.
 */
#include "wire/stream_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; descriptors
        // that are not sockets fall back to write.
        ssize_t n = send(fd, at, length, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

bool MoreBytesWaiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout makes this a check that does not wait.
    return poll(&p, 1, 0) > 0;
}

}  // namespace

ReceiveEnd ReceiveMessages(int fd, MessageSplitter* splitter,
                           const std::function<bool(std::vector<std::string>* messages)>& deliver) {
    std::vector<std::string> messages;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReceiveEnd::kFailed;
        if (n == 0) return ReceiveEnd::kClosed;
        bool ok = splitter->Feed(buffer, static_cast<size_t>(n), &messages);
        if (ok && splitter->buffered() > 0 && !MoreBytesWaiting(fd)) splitter->FlushIdle(&messages);
        // Delivery comes before the checks below, so messages completed ahead of an oversized one
        // still arrive.
        bool go_on = messages.empty() || deliver(&messages);
        messages.clear();
        if (!ok) return ReceiveEnd::kTooLong;
        if (!go_on) return ReceiveEnd::kStopped;
    }
}
