// PictavoHelper: takes the one connection the service manager hands over, checks
// who is calling, then reads commands (main thread), dispatches them (worker) and
// ends when the client's process is gone (monitor).
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_linux_authorization.h"
#include "bridge/bridge_linux_peer_credentials.h"
#include "bridge/bridge_linux_process_monitor.h"
#include "bridge/bridge_linux_socket_activation.h"
#include "bridge/bridge_server_dispatch.h"
#include "bridge/bridge_socket_io.h"
#include "bridge/bridge_thread_data.h"
#include "mvr/mvr_info.h"
#include "wire/framing.h"
#include "wire/helper_label.h"
#include "wire/stream_io.h"

namespace {

// The handshake is sent right after connecting; a client that has not sent all of
// it by then is not going to.
constexpr int kHandshakeWaitMs = 5000;
constexpr size_t kHandshakeBytes = kHandshakeRightBytes + 12;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s; helper exits\n", what);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

uint32_t ReadU32(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));  // native byte order, as the client wrote it
    return value;
}

// Reads and checks the handshake against the kernel's view of the peer and the
// right's policy. Returns only when the client is accepted.
ClientIdentity CheckHandshake(int fd) {
    ClientIdentity peer;
    if (!ReadPeerIdentity(fd, &peer)) Fail("handshake: the kernel gives no credentials for the connection");

    unsigned char bytes[kHandshakeBytes];
    size_t got = ReadExactly(fd, bytes, sizeof(bytes), kHandshakeWaitMs);
    char line[256];
    if (got != sizeof(bytes)) {
        std::snprintf(line, sizeof(line), "handshake: only %zu of %zu bytes from pid %d (uid %u) in time: refused",
                      got, sizeof(bytes), static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid));
        Fail(line);
    }

    char expected[kHandshakeRightBytes] = {};
    std::memcpy(expected, kHelperRightName, std::strlen(kHelperRightName));
    if (std::memcmp(bytes, expected, sizeof(expected)) != 0) {
        std::snprintf(line, sizeof(line), "handshake: pid %d (uid %u) did not name the right %s: refused",
                      static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), kHelperRightName);
        Fail(line);
    }

    uint32_t uid = ReadU32(bytes + kHandshakeRightBytes);
    uint32_t gid = ReadU32(bytes + kHandshakeRightBytes + 4);
    uint32_t pid = ReadU32(bytes + kHandshakeRightBytes + 8);
    if (uid != peer.uid || gid != peer.gid || pid != static_cast<uint32_t>(peer.pid)) {
        std::snprintf(line, sizeof(line),
                      "handshake: claimed uid %u gid %u pid %u, but the peer is uid %u gid %u pid %d: refused",
                      uid, gid, pid, static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid),
                      static_cast<int>(peer.pid));
        Fail(line);
    }

    if (!ClientHoldsRight(peer)) {
        std::snprintf(line, sizeof(line), "handshake: pid %d (uid %u) does not hold %s: refused",
                      static_cast<int>(peer.pid), static_cast<unsigned>(peer.uid), kHelperRightName);
        Fail(line);
    }
    std::fprintf(stdout, "handshake: accepted pid %d (uid %u, gid %u)\n", static_cast<int>(peer.pid),
                 static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid));
    return peer;
}

void QueueReceived(DhThreadData* data, std::vector<std::string>* messages) {
    for (std::string& text : *messages) {
        auto* message = new MessageInfo;
        message->text = std::move(text);
        message->owner = data;
        message->kind = kMessageReceived;
        QueueMessage(data, message);
    }
    messages->clear();
}

// The only reader of the socket: frames whole messages and queues them, oldest
// first. Stops at end of stream, on an error, or when a message outgrows the cap.
void ReceiveLoop(DhThreadData* data) {
    MessageSplitter splitter(MessageSplitter::kHelperMessageCap);
    ReceiveEnd end = ReceiveMessages(data->socket_fd, &splitter, [data](std::vector<std::string>* messages) {
        QueueReceived(data, messages);
        return true;
    });
    switch (end) {
        case ReceiveEnd::kFailed:
            std::fprintf(stderr, "reader: reading from the client failed: %s; reading stopped\n",
                         std::strerror(errno));
            return;
        case ReceiveEnd::kClosed:
            std::fprintf(stdout, "reader: the client closed the connection; waiting for its process to end\n");
            return;
        case ReceiveEnd::kTooLong:
            std::fprintf(stderr, "reader: a message from the client is over %zu bytes; reading stopped\n",
                         splitter.max_message());
            return;
        case ReceiveEnd::kStopped:
            return;
    }
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<int> listeners = ListenToLaunchdSockets();
    if (listeners.empty()) Fail("start-up: no listening socket from the service manager");
    int fd = AcceptOneConnection(listeners);
    if (fd < 0) Fail("start-up: no connection accepted");

    ClientIdentity client = CheckHandshake(fd);

    MevrithService* service = BridgeCreateMevrithService();
    if (!service) Fail("start-up: the device service could not be created");

    auto* data = new DhThreadData;
    data->service = service;
    data->socket_fd = fd;
    data->client = client;

    pthread_t worker;
    pthread_t monitor;
    if (pthread_create(&worker, nullptr, DoTask, data) != 0) Fail("start-up: cannot start the worker thread");
    pthread_detach(worker);
    if (pthread_create(&monitor, nullptr, MonitorProcess,
                       reinterpret_cast<void*>(static_cast<intptr_t>(client.pid))) != 0)
        Fail("start-up: cannot start the monitor thread");
    pthread_detach(monitor);

    ReceiveLoop(data);
    // The helper's life is bound to the client's process, not to the connection.
    for (;;) pause();
}
