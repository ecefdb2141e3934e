// The worker: the only writer of the socket and the only dispatcher of commands.
#pragma once

#include <string_view>

#include "wire/commands.h"

struct DhThreadData;

// Worker thread body; argument is the DhThreadData. Serves the queue oldest first.
void* DoTask(void* thread_data);

// Handles one message from the client on the worker thread: unknown names,
// malformed bodies and stale sequence numbers are dropped without a reply.
void DispatchCommand(DhThreadData* data, std::string_view message);

// PauseSearch, ResumeSearch, StopSearch: they only change the scan's state.
bool IsScanControl(CommandId id);
// Sequence check, the change, a log line, and the reply, queued behind everything
// waiting. From the worker, or from the reader while no command waits.
void CarryOutControl(DhThreadData* data, const ParsedMessage& command);
