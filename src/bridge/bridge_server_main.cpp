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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_command.h"
#include "bridge/bridge_log_limiter.h"
#include "bridge/bridge_pending_handshakes.h"
#include "bridge/bridge_linux_process_monitor.h"
#include "bridge/bridge_linux_socket_activation.h"
#include "bridge/bridge_server_dispatch.h"
#include "bridge/bridge_stall_limit.h"
#include "bridge/bridge_thread_data.h"
#include "fs/fs_child.h"
#include "mvr/mvr_info.h"
#include "wire/commands.h"
#include "wire/framing.h"
#include "wire/helper_label.h"
#include "wire/log_text.h"
#include "wire/stream_io.h"

namespace {

// Lines strangers can cause before a client is accepted.
LogLimiter gStrangerLog;

// The handshake is sent right after connecting; a client that has not sent all of
// it by then is not going to. Pending connections are read side by side, so the
// limit bounds only how long a stranger's connection is kept.
constexpr int kHandshakeWaitMs = 1000;
// Tests shorten or lengthen the limit through the service's environment.
constexpr const char kHandshakeLimitEnv[] = "PICTAVO_HANDSHAKE_LIMIT_MS";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s; helper exits\n", what);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

int HandshakeLimitMs() {
    const char* text = std::getenv(kHandshakeLimitEnv);
    if (!text || !*text) return kHandshakeWaitMs;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 10 || value > 60000) {
        std::fprintf(stderr, "start-up: ignoring %s=\"%s\" (10 to 60000 ms)\n", kHandshakeLimitEnv,
                     LogText(text).c_str());
        return kHandshakeWaitMs;
    }
    return static_cast<int>(value);
}

// Pause, resume and stop are carried out by the reader as they arrive when no
// command waits before them, so that a scan streaming results (or waiting for room
// in the queue) stops at once rather than after the stream; anything else goes to
// the worker in order.
// Each message is parsed here, once; what does not parse is dropped here.
void QueueReceived(DhThreadData* data, std::vector<std::string>* messages) {
    for (const std::string& text : *messages) {
        HelperCommand command;
        if (!ParseCommand(text, &command)) continue;
        if (IsScanControl(command.id) && ReaderMayControl(data)) {
            CarryOutControl(data, command);
            continue;
        }
        // A stop of a recovery is in force from here (the worker still answers it
        // in its turn).
        if (command.id == CommandId::kRecoverySelectedFileBegin) command.sequence = ++data->batches_seen;
        if (command.id == CommandId::kStopRecoveryFile)
            data->stopped_batch.store(static_cast<int64_t>(data->batches_seen));
        auto message = std::make_unique<MessageInfo>();
        message->kind = kMessageReceived;
        message->command = std::make_unique<HelperCommand>(std::move(command));
        QueueMessage(data, std::move(message));
    }
    messages->clear();
}

// The only reader of the socket: frames whole messages and queues them, oldest
// first. Stops at end of stream, on an error, or when a message outgrows the cap.
// While the queue is full it does not read, and the client's writes wait.
void ReceiveLoop(DhThreadData* data) {
    MessageSplitter splitter(MessageSplitter::kHelperMessageCap);
    ReceiveEnd end = ReceiveMessages(data->socket_fd, &splitter, [data](std::vector<std::string>* messages) {
        QueueReceived(data, messages);
        WaitForQueueRoom(data);  // before the next read
        return true;
    });
    data->reading_ended.store(true);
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

int main(int argc, char** argv) {
    // Re-executed as the sandboxed file-system reader, it is that and nothing else.
    bool file_system_child = false;
    const int child_status = FileSystemChildMain(argc, argv, &file_system_child);
    if (file_system_child) return child_status;
    SetFileSystemChildProgram("/proc/self/exe");
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<int> listeners = ListenToLaunchdSockets();
    if (listeners.empty()) Fail("start-up: no listening socket from the service manager");
    // A refused connection is closed and the others go on: ending the helper
    // instead would let any local user make the service manager start it over and
    // over until it gives up on the socket for everyone.
    ConfigureStallLimit();
    HandshakeLimits limits;
    limits.handshake_ms = HandshakeLimitMs();
    AcceptedClient accepted;
    if (!WaitForClient(listeners, limits, &gStrangerLog, &accepted)) Fail("start-up: no connection accepted");
    const int fd = accepted.fd;
    const ClientIdentity& client = accepted.identity;
    const int client_pidfd = accepted.pidfd;

    auto* data = new DhThreadData;
    data->socket_fd = fd;
    data->client = client;

    pthread_t worker;
    pthread_t monitor;
    if (pthread_create(&worker, nullptr, DoTask, data) != 0) Fail("start-up: cannot start the worker thread");
    pthread_detach(worker);
    auto* watched = new MonitoredClient{client.pid, client_pidfd};
    if (pthread_create(&monitor, nullptr, MonitorProcess, watched) != 0)
        Fail("start-up: cannot start the monitor thread");
    pthread_detach(monitor);

    ReceiveLoop(data);
    // The helper's life is bound to the client's process, not to the connection.
    for (;;) pause();
}
