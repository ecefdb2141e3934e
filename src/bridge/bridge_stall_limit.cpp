#include "bridge/bridge_stall_limit.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/bridge_socket_io.h"
#include "bridge/bridge_thread_data.h"
#include "wire/log_text.h"

namespace {

constexpr const char kStallLimitEnv[] = "PICTAVO_CLIENT_STALL_LIMIT";
constexpr long kDefaultStallSeconds = 60;
int gStallLimitMs = kDefaultStallSeconds * 1000;

[[noreturn]] void CutOff(DhThreadData* data, const std::string& name) {
    std::fprintf(stderr, "worker: the client read nothing for %d s while %s waited to be sent; it is cut off\n",
                 gStallLimitMs / 1000, LogText(name, 64).c_str());
    bool scanning;
    {
        std::lock_guard<std::mutex> lock(data->scan_mutex);
        scanning = data->scan_active;
    }
    if (scanning) {
        StopScanAndWait(data);
        std::fprintf(stderr, "worker: the stalled client's scan is stopped\n");
    }
    shutdown(data->socket_fd, SHUT_RDWR);
    std::fprintf(stderr, "worker: the stalled client's connection is closed; helper exits\n");
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

}  // namespace

void ConfigureStallLimit() {
    const char* text = std::getenv(kStallLimitEnv);
    if (!text || !*text) return;
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > 86400) {
        std::fprintf(stderr, "start-up: ignoring %s=\"%s\" (1 to 86400 s); the limit stays %ld s\n", kStallLimitEnv,
                     LogText(text, 64).c_str(), kDefaultStallSeconds);
        return;
    }
    gStallLimitMs = static_cast<int>(seconds * 1000);
}

bool SendToClient(DhThreadData* data, const std::string& name, const std::string& text) {
    switch (WriteUnlessStalled(data->socket_fd, text.data(), text.size(), gStallLimitMs)) {
        case WriteEnd::kWritten:
            return true;
        case WriteEnd::kFailed:
            return false;
        case WriteEnd::kStalled:
            CutOff(data, name);
    }
    return false;
}
