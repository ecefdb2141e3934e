// The connections that wait to become the helper's one client. Their handshakes
// are read side by side (one poll over all of them, each with its own deadline)
// and the first valid one wins, so that strangers who connect and stall, or
// connect as fast as they can, cannot delay the proper client.
#pragma once

#include <cstddef>
#include <vector>

#include "bridge/bridge_log_limiter.h"
#include "mvr/mvr_info.h"

struct HandshakeLimits {
    int handshake_ms = 1000;     // from accept to the handshake's last byte
    size_t pending_per_uid = 8;  // past this, that uid's oldest connection is closed
    size_t pending_total = 128;  // past this, the oldest connection of all is closed
};

struct AcceptedClient {
    int fd = -1;
    ClientIdentity identity;
    int pidfd = -1;  // the client's process; the caller owns it
};

// Accepts connections on the listeners and reads their handshakes until one is
// accepted; every other connection then pending is closed unanswered, as is each
// refused one. Refusals are logged through log. False when the listeners fail.
bool WaitForClient(const std::vector<int>& listeners, const HandshakeLimits& limits, LogLimiter* log,
                   AcceptedClient* client);
