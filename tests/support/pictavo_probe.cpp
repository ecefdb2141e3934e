// pictavo-probe: talks to the helper from the shell. Connects, sends the handshake
// (values overridable for refusal checks), sends the given messages in order and
// prints every message received, one a line.
//
//   pictavo-probe --socket PATH [--uid N --gid N --pid N --right TEXT]
//                 [--handshake-length N] [--send MESSAGE]... [--until PREFIX]
//                 [--expect-close] [--timeout S]
//
// Exit status: 0 when the awaited thing happened (the --until message arrived, the
// helper closed with --expect-close, or, with neither, the time ran out with the
// connection still open); 1 when the time ran out first; 2 when the helper closed
// the connection first; 3 for a usage or connection error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol_client.h"
#include "wire/helper_label.h"

namespace {

void Usage() {
    fprintf(stderr,
            "usage: pictavo-probe --socket PATH [--uid N --gid N --pid N --right TEXT]\n"
            "                     [--handshake-length N] [--send MESSAGE]... [--until PREFIX]\n"
            "                     [--expect-close] [--timeout S]\n");
}

bool ParseNumber(const char* text, unsigned long long* out) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || !end || *end || end == text) return false;
    *out = v;
    return true;
}

void PrintLine(const std::string& message) {
    std::string line;
    line.reserve(message.size() + 1);
    for (char c : message) {
        if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* env_socket = getenv(kSocketPathEnv);
    std::string socket_path = env_socket && *env_socket ? env_socket : kHelperSocketPath;
    Handshake handshake = Handshake::ForThisProcess();
    long handshake_length = -1;
    std::vector<std::string> sends;
    std::string until;
    bool have_until = false, expect_close = false;
    double timeout_s = 10;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        unsigned long long n = 0;
        if (a == "--expect-close") {
            expect_close = true;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (!value(&v)) {
            Usage();
            return 3;
        } else if (a == "--socket") {
            socket_path = v;
        } else if (a == "--right") {
            handshake.right = v;
        } else if (a == "--send") {
            sends.emplace_back(v);
        } else if (a == "--until") {
            until = v;
            have_until = true;
        } else if (a == "--timeout") {
            char* end = nullptr;
            timeout_s = strtod(v, &end);
            if (!end || *end || timeout_s < 0) {
                Usage();
                return 3;
            }
        } else if (ParseNumber(v, &n) && n <= 0xffffffffULL) {
            if (a == "--uid")
                handshake.uid = static_cast<uint32_t>(n);
            else if (a == "--gid")
                handshake.gid = static_cast<uint32_t>(n);
            else if (a == "--pid")
                handshake.pid = static_cast<uint32_t>(n);
            else if (a == "--handshake-length" && n <= 44)
                handshake_length = static_cast<long>(n);
            else {
                Usage();
                return 3;
            }
        } else {
            Usage();
            return 3;
        }
    }

    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
    ProtocolClient client;
    if (!client.Connect(socket_path, timeout)) {
        fprintf(stderr, "pictavo-probe: cannot connect to %s: %s\n", socket_path.c_str(),
                strerror(errno));
        return 3;
    }
    std::string bytes = handshake.Bytes();
    if (handshake_length >= 0) bytes.resize(static_cast<size_t>(handshake_length));
    if (!client.SendRaw(bytes)) {
        fprintf(stderr, "pictavo-probe: handshake not sent to %s\n", socket_path.c_str());
        return 2;
    }
    for (const std::string& m : sends) {
        if (!client.Send(m)) {
            fprintf(stderr, "pictavo-probe: the helper closed the connection while sending\n");
            return 2;
        }
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        std::optional<std::string> m = client.ReadMessage(left);
        if (m) {
            PrintLine(*m);
            if (have_until && m->starts_with(until)) return 0;
            continue;
        }
        if (client.closed()) {
            if (expect_close) return 0;
            fprintf(stderr, "pictavo-probe: the helper closed the connection\n");
            return 2;
        }
        if (left.count() == 0 || std::chrono::steady_clock::now() >= deadline) break;
    }
    if (have_until || expect_close) {
        fprintf(stderr, "pictavo-probe: timed out after %.1f s\n", timeout_s);
        return 1;
    }
    return 0;
}
