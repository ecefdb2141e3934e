// Small pieces the client's ledgers and its command operations share.
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/events.h"

// Queues one command for the work thread to write; never blocks on the socket.
using QueueCommand = std::function<void(const std::string& text)>;

// Posts an event of type to handler (nothing without one); the handler owns data.
inline void Post(wxEvtHandler* handler, wxEventType type, int value, long generation, void* data = nullptr,
                 const wxString& text = wxString()) {
    if (!handler) return;
    handler->QueueEvent(NewTaskEvent(type, value, generation, data, text));
}

inline std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Waits on cond, whose mutex the caller holds, until done() or until timeout_ms
// have passed (on a clock that does not jump). Returns done().
template <typename Done>
bool WaitUntil(wxCondition& cond, int timeout_ms, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        cond.WaitTimeout(static_cast<unsigned long>(left.count()));
    }
    return true;
}

// The next pause, resume, stop or stop-recovery command: all four share one
// rising number (gTimeStamp), as the helper ignores a number it has seen. The
// number taken goes to *number when asked for.
std::string NextControlCommand(const char* name, int* number = nullptr);
