// A web server on 127.0.0.1 that plays one scripted answer per request, plain
// or over TLS under a throwaway certificate made when it starts (trust it with
// certificate_file()). It serves one connection at a time on its own thread;
// every wait is bounded and the destructor ends whatever is playing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WebAnswer {
    enum Then {
        kClose,              // close after bytes
        kEndlessHeaderLine,  // then one header line that never ends
        kTrickle,            // then trickle, one byte per interval
        kHold,               // then keep the connection open, silent
    };
    std::string bytes;  // sent at once
    Then then = kClose;
    std::string trickle;
    std::chrono::milliseconds interval{2000};

    // A complete answer with a Content-Length.
    static WebAnswer Reply(int status, const std::string& body, const std::string& extra_headers = "");
};

class LocalWebServer {
public:
    using Responder = std::function<WebAnswer(const std::string& path)>;
    // names: what the certificate is for ("127.0.0.1" becomes an IP entry);
    // empty means a plain http server.
    explicit LocalWebServer(Responder responder, std::vector<std::string> names = {});
    ~LocalWebServer();
    LocalWebServer(const LocalWebServer&) = delete;
    LocalWebServer& operator=(const LocalWebServer&) = delete;

    // Empty when it runs; otherwise why it could not start.
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // "http(s)://127.0.0.1:port" + path.
    std::string Url(const std::string& path) const;
    // The certificate in PEM, for a client to trust (TLS only).
    const std::string& certificate_file() const { return certificate_file_; }
    // Request paths in the order they came.
    std::vector<std::string> paths() const;
    // Bytes handed to the kernel for the client, over all connections.
    uint64_t bytes_sent() const { return bytes_sent_; }

private:
    struct Tls;
    void Serve();
    void Handle(int client);
    bool Send(void* ssl, int client, const char* data, size_t size);
    // Waits up to d; false when the server is stopping.
    bool Pause(std::chrono::milliseconds d);

    Responder responder_;
    std::unique_ptr<Tls> tls_;
    std::string dir_;
    std::string certificate_file_;
    std::string error_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<uint64_t> bytes_sent_{0};
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::vector<std::string> paths_;
    std::thread thread_;
};
