// A client that stops reading while replies wait for it: after the stall limit
// its scan is stopped and its connection closed, and the helper ends, so that the
// service manager can start a fresh one for the next client. A paused scan sends
// nothing, so a client that pauses and waits is not stalled.
#pragma once

#include <string>

struct DhThreadData;

// Reads the limit (PICTAVO_CLIENT_STALL_LIMIT, whole seconds, default 60) from
// the service's environment; called once at start-up.
void ConfigureStallLimit();

// The worker's write of one message. True when written; false when the
// connection failed (the monitor ends the helper once the client is gone).
// A stalled client is cut off as said above: this then does not return.
bool SendToClient(DhThreadData* data, const std::string& name, const std::string& text);
