/*
 * Plays scripted HTTP answers on a loopback port. The constructor makes the private folder, the
 * optional TLS context, the listening socket and the wake pipe, and starts the thread last; a
 * failure on the way sets error_ and leaves no thread running. Serve accepts one client at a time,
 * and Handle reads its request head, records the path, asks the responder and plays the answer.
 * mutex_ guards paths_ and stop_, which the server thread shares with callers. The destructor sets
 * stop_, wakes both kinds of wait and joins before it closes the descriptors.
 */
#include "local_web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

// Defined ahead of the constructor and destructor because the unique_ptr in the header needs the
// complete type there. SSL_CTX_free accepts null, so a context that could not be made needs no
// special case.
struct LocalWebServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

namespace {

// A self-signed certificate for names, valid for an hour, with its key; the
// certificate is also written to path.
SSL_CTX* MakeThrowawayContext(const std::vector<std::string>& names, const std::string& path, std::string* error) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* context = nullptr;
    std::string alt;
    for (const std::string& name : names) {
        in_addr ip{};
        alt += (alt.empty() ? "" : ",") + std::string(inet_pton(AF_INET, name.c_str(), &ip) == 1 ? "IP:" : "DNS:") + name;
    }
    // Runs once; each break jumps to the shared frees below with context still null, which is what
    // reports the failure.
    do {
        if (!key || !cert) break;
        // X.509 versions count from zero, so 2 means version 3, which extensions require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Starts five minutes in the past, so a slightly slow clock still finds the certificate
        // valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -300);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(names[0].c_str()), -1, -1, 0);
        // Issuer equal to subject, signed with its own key, makes the certificate self-signed.
        X509_set_issuer_name(cert, subject);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, alt.c_str());
        if (!san) break;
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        if (!X509_sign(cert, key, EVP_sha256())) break;
        FILE* out = std::fopen(path.c_str(), "w");
        if (!out) break;
        bool written = PEM_write_X509(out, cert) == 1;
        std::fclose(out);
        if (!written) break;
        context = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so both can be freed
        // below on success too.
        if (!context || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
            SSL_CTX_free(context);
            context = nullptr;
        }
    } while (false);
    if (!context) *error = "no throwaway certificate: " + std::to_string(ERR_get_error());
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

}  // namespace

WebAnswer WebAnswer::Reply(int status, const std::string& body, const std::string& extra_headers) {
    WebAnswer answer;
    // extra_headers goes straight before the blank line, so each header in it must end with its
    // own "\r\n". A body of "ok" gives "Content-Length: 2".
    answer.bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
    return answer;
}

LocalWebServer::LocalWebServer(Responder responder, std::vector<std::string> names) : responder_(std::move(responder)) {
    // A client that gives up closes its end while we write.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "pictavo-web-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error_ = "no private folder";
        return;
    }
    dir_ = pattern;
    if (!names.empty()) {
        tls_ = std::make_unique<Tls>();
        certificate_file_ = dir_ + "/certificate.pem";
        tls_->context = MakeThrowawayContext(names, certificate_file_, &error_);
        if (!tls_->context) return;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind picks a free one and getsockname reads it back for
    // port_.
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listen_fd_, 16) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = "cannot listen on 127.0.0.1";
        return;
    }
    port_ = ntohs(address.sin_port);
    // By now the socket is listening, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
}

LocalWebServer::~LocalWebServer() {
    {
        // Set under the mutex so that Pause cannot test stop_, miss the notification and then
        // sleep out its whole interval.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopping_.notify_all();
    // Nobody reads this byte, so the pipe stays readable and ends both the poll in Serve and the
    // one for kHold.
    if (wake_[1] >= 0) {
        ssize_t woken = write(wake_[1], "x", 1);  // wakes the server's poll
        (void)woken;
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string LocalWebServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LocalWebServer::paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

bool LocalWebServer::Pause(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, so true from it means stopping. With d of 0 this is
    // a plain check of stop_.
    return !stopping_.wait_for(lock, d, [this] { return stop_; });
}

void LocalWebServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) return;
        // Tested before accept, so a stop wins over a client that is already waiting.
        if (fds[1].revents) return;
        int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Bounded waits: a client that stops reading or writing fails our call.
        timeval limit{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Handle(client);
        close(client);
    }
}

bool LocalWebServer::Send(void* ssl, int client, const char* data, size_t size) {
    while (size > 0) {
        long n = ssl ? SSL_write(static_cast<SSL*>(ssl), data, static_cast<int>(size))
                     : send(client, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        // Counts the bytes of the answer itself; TLS record overhead is not included.
        bytes_sent_ += static_cast<uint64_t>(n);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void LocalWebServer::Handle(int client) {
    SSL* ssl = nullptr;
    if (tls_) {
        ssl = SSL_new(tls_->context);
        SSL_set_fd(ssl, client);
        // A failed handshake returns before the path is recorded, so it leaves no entry in
        // paths().
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    std::string request;
    char buffer[4096];
    // Searches the whole text each time, so a blank line split over two reads is still found. A
    // closed or timed-out client ends the loop with whatever has arrived.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        long n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    // For "GET /a HTTP/1.1" start is 3 and end is 6, which gives "/a". With fewer than two spaces
    // the path is empty, yet it is still recorded and answered.
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
    std::string path = end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    {
        // Released before the responder runs, so a responder may call paths() without deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    WebAnswer answer = responder_(path);
    bool ok = Send(ssl, client, answer.bytes.data(), answer.bytes.size());
    switch (answer.then) {
    case WebAnswer::kClose: break;
    case WebAnswer::kEndlessHeaderLine: {
        // Ends when the client hangs up, or at 1 GiB: a client without a cap
        // would then wait on to its deadline.
        std::string chunk(64 * 1024, 'a');
        for (uint64_t sent = 0; ok && sent < (1ull << 30) && Pause(std::chrono::milliseconds(0)); sent += chunk.size())
            ok = Send(ssl, client, chunk.data(), chunk.size());
        break;
    }
    case WebAnswer::kTrickle:
        // The pause comes before each byte: three bytes at 2000 ms take six seconds, the first
        // arriving two seconds after bytes.
        for (size_t i = 0; ok && i < answer.trickle.size() && Pause(answer.interval); ++i)
            ok = Send(ssl, client, &answer.trickle[i], 1);
        break;
    case WebAnswer::kHold: {
        // Until the client hangs up or the server stops.
        pollfd fds[2] = {{client, POLLRDHUP, 0}, {wake_[0], POLLIN, 0}};
        poll(fds, 2, -1);
        break;
    }
    }
    if (ssl) {
        // OpenSSL forbids SSL_shutdown after a fatal error on the connection, so a failed send
        // skips the closing alert.
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}
