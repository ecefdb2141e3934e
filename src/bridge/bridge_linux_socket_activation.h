// Socket activation: the listening socket comes from the service manager.
#pragma once

#include <vector>

// The listening descriptors the service manager handed over under the name
// "Listener". Empty when the helper was not started by socket activation.
std::vector<int> ListenToLaunchdSockets();

// Waits (poll, no timeout) until one of the listening descriptors is readable and
// accepts one connection on it. Returns the connected descriptor, or -1.
int AcceptOneConnection(const std::vector<int>& listeners);
