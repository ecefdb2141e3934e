/*
 * Runs the client's end of the helper's wire protocol over a Unix stream socket. ReadSome is the
 * one place that reads the socket: it feeds bytes to splitter_ and queues the finished messages in
 * pending_, from which ReadMessage hands them out in order of arrival. WaitForPrefix and
 * CollectUntilFinish are built on ReadMessage, while WaitForClose drives ReadSome itself and
 * leaves the queue alone. closed_ records that the stream can give no more, but fd_ stays open
 * until Close. The waits turn their timeout into a deadline once and pass on what is left of it.
 */
#include "protocol_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "wire/commands.h"
#include "wire/helper_label.h"
#include "wire/stream_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shifts make the order independent of the host's: 1000 goes out as e8 03 00 00.
void PutLe32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Clamped at 0 because poll takes a negative timeout as "wait without limit".
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Handshake Handshake::ForThisProcess() {
    Handshake h;
    h.right = kHelperRightName;
    h.uid = static_cast<uint32_t>(getuid());
    h.gid = static_cast<uint32_t>(getgid());
    h.pid = static_cast<uint32_t>(getpid());
    return h;
}

// The name is cut by substr or padded by resize, so the three ids start at the same offset
// whatever its length.
std::string Handshake::Bytes() const {
    std::string bytes = right.substr(0, kHandshakeRightBytes);
    bytes.resize(kHandshakeRightBytes, '\0');
    PutLe32(&bytes, uid);
    PutLe32(&bytes, gid);
    PutLe32(&bytes, pid);
    return bytes;
}

ProtocolClient::ProtocolClient(size_t max_message) : splitter_(max_message) {}

ProtocolClient::~ProtocolClient() { Close(); }

// Leaves closed_ and pending_ as they are, so messages already queued can still be read; Connect
// is what clears them.
void ProtocolClient::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ProtocolClient::Connect(const std::string& socket_path, std::chrono::milliseconds timeout) {
    Close();
    closed_ = false;
    bytes_received_ = 0;
    splitter_.Reset();
    pending_.clear();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, since the copy below includes the
    // terminating zero.
    if (socket_path.size() >= sizeof(addr.sun_path)) return false;
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Each attempt gets a new socket, as the state of one whose connect failed is not
        // specified.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            fd_ = fd;
            return true;
        }
        // Saved first, because close may overwrite errno.
        int e = errno;
        close(fd);
        // Only errors that a server still starting up can cause are retried; others fail at once.
        // The deadline is checked after an attempt, so even a zero timeout makes one try.
        if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN) || Clock::now() >= deadline) {
            errno = e;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ProtocolClient::SendHandshake(const Handshake& handshake) {
    return SendRaw(handshake.Bytes());
}

bool ProtocolClient::SendRaw(std::string_view bytes) { return fd_ >= 0 && WriteAll(fd_, bytes.data(), bytes.size()); }

// Does one poll and at most one read. True means the connection is still usable, not that a
// message came, so callers look at pending_ and closed_ instead of the result.
bool ProtocolClient::ReadSome(std::chrono::milliseconds timeout) {
    if (fd_ < 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) return true;
    if (r <= 0) return false;
    // Reads of 4096 bytes, as the programs read, so messages cross read boundaries.
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // End of stream and hard errors end the same way: the unfinished message in the splitter is
    // dropped, while whole ones in pending_ stay.
    if (n <= 0) {
        closed_ = true;
        splitter_.Reset();
        return false;
    }
    bytes_received_ += static_cast<size_t>(n);
    std::vector<std::string> messages;
    bool ok = splitter_.Feed(buffer, static_cast<size_t>(n), &messages);
    if (ok) {
        // The splitter may hold a text whose braces never balance. It is told to hand that on only
        // when no more bytes are waiting; doing so earlier would cut a long message at the
        // 4096-byte read boundary.
        pollfd more{fd_, POLLIN, 0};
        if (poll(&more, 1, 0) == 0) splitter_.FlushIdle(&messages);
    }
    // Queued before the failure is handled, so what Feed delivered ahead of an oversized message
    // is not lost.
    for (std::string& m : messages) pending_.push_back(std::move(m));
    if (!ok) {
        fprintf(stderr, "protocol client: a message from the helper exceeds %zu bytes\n",
                splitter_.max_message());
        closed_ = true;
        return false;
    }
    return true;
}

std::optional<std::string> ProtocolClient::ReadMessage(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The queue comes before the closed_ check, so messages received before the helper hung up
        // are still delivered.
        if (!pending_.empty()) {
            std::string m = std::move(pending_.front());
            pending_.pop_front();
            return m;
        }
        if (closed_ || fd_ < 0) return std::nullopt;
        ReadSome(std::chrono::milliseconds(Remaining(deadline)));
        // Checked after the read, so a zero timeout still picks up what has already arrived.
        if (pending_.empty() && Remaining(deadline) == 0) return std::nullopt;
    }
}

std::optional<std::string> ProtocolClient::WaitForPrefix(std::string_view prefix,
                                                         std::chrono::milliseconds timeout,
                                                         std::vector<std::string>* skipped) {
    // One deadline covers the whole search instead of starting anew for each message. Messages
    // passed over are consumed, and without skipped they are gone.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::optional<std::string> m = ReadMessage(std::chrono::milliseconds(Remaining(deadline)));
        if (!m) return std::nullopt;
        if (std::string_view(*m).starts_with(prefix)) return m;
        if (skipped) skipped->push_back(std::move(*m));
    }
}

std::vector<std::string> ProtocolClient::CollectUntilFinish(std::chrono::milliseconds timeout,
                                                            bool* finished) {
    std::vector<std::string> all;
    // The messages before the finish land in all through the skipped argument, so on a timeout or
    // close the caller still gets what came.
    std::optional<std::string> last =
        WaitForPrefix(BuildScanProgressMessage(kScanSubFinish, ""), timeout, &all);
    if (last) all.push_back(std::move(*last));
    if (finished) *finished = last.has_value();
    return all;
}

bool ProtocolClient::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && fd_ >= 0) {
        int left = Remaining(deadline);
        if (left == 0) return false;
        ReadSome(std::chrono::milliseconds(left));
    }
    return closed_;
}
