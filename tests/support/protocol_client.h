// A client that speaks the helper's wire protocol over a Unix socket, using the
// same framing as the programs. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/framing.h"

// The 32 + 12 handshake bytes; defaults are this process's values.
struct Handshake {
    std::string right;  // zero-padded (or cut) to 32 bytes
    uint32_t uid = 0, gid = 0, pid = 0;

    static Handshake ForThisProcess();
    std::string Bytes() const;
};

class ProtocolClient {
public:
    explicit ProtocolClient(size_t max_message = MessageSplitter::kClientMessageCap);
    ~ProtocolClient();
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // Connects, retrying until timeout while the socket is not yet there.
    bool Connect(const std::string& socket_path,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool SendHandshake(const Handshake& handshake = Handshake::ForThisProcess());
    // Writes all bytes (partial writes looped, no SIGPIPE).
    bool SendRaw(std::string_view bytes);
    bool Send(std::string_view message) { return SendRaw(message); }

    // The next whole message, or nothing when timeout passes or the helper closed.
    std::optional<std::string> ReadMessage(std::chrono::milliseconds timeout);
    // Reads until a message starting with prefix arrives and returns it; the messages
    // before it go to *skipped when given.
    std::optional<std::string> WaitForPrefix(std::string_view prefix,
                                             std::chrono::milliseconds timeout,
                                             std::vector<std::string>* skipped = nullptr);
    // Every message until and including "COMMAND:FindRecoveryDirList:finish:";
    // *finished tells whether it came before the timeout.
    std::vector<std::string> CollectUntilFinish(std::chrono::milliseconds timeout,
                                                bool* finished = nullptr);
    // True when the helper closed the connection within timeout (messages that
    // arrive meanwhile are kept for ReadMessage).
    bool WaitForClose(std::chrono::milliseconds timeout);

    bool closed() const { return closed_; }
    // Every byte read from the helper so far, framed or not ("sent nothing" checks).
    size_t bytes_received() const { return bytes_received_; }
    int fd() const { return fd_; }
    void Close();

private:
    bool ReadSome(std::chrono::milliseconds timeout);

    int fd_ = -1;
    bool closed_ = false;
    size_t bytes_received_ = 0;
    MessageSplitter splitter_;
    std::deque<std::string> pending_;
};
