// The worker: the only writer of the socket and the only dispatcher of commands.
#pragma once

#include "bridge/bridge_command.h"
#include "wire/commands.h"

struct DhThreadData;

// Worker thread body; argument is the DhThreadData. Serves the queue oldest first.
void* DoTask(void* thread_data);

// Carries out one parsed command from the client on the worker thread; stale
// sequence numbers are dropped without a reply.
void DispatchCommand(DhThreadData* data, HelperCommand& command);

// PauseSearch, ResumeSearch, StopSearch: they only change the scan's state.
bool IsScanControl(CommandId id);
// Sequence check, the change, a log line, and the reply, queued behind everything
// waiting. From the worker, or from the reader while no command waits.
void CarryOutControl(DhThreadData* data, const HelperCommand& command);
