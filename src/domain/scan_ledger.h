// Which scan owns the scan messages that arrive, and where their found files are
// filed. The helper answers in order, so the oldest scan without its end owns
// every scan message; only the current scan's messages reach the scan page.
// Also guards the device list, since the scanned partition lives in it.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/domain_reply.h"
#include "domain/dr_util.h"
#include "domain/recovery_query_object.h"

// The reason a scan's finish gives for reading nothing, as the end event's
// string: "unreadable:<errno>" or "empty"; "failed:<errno>" for a scan the helper
// cut short on an error of its own; empty for a scan that read its input.
wxString ScanTrouble(std::string_view finish_body);

class ScanLedger {
public:
    ScanLedger(QueueCommand queue, wxEvtHandler* events) : queue_(std::move(queue)), events_(events) {}

    // Scan `generation` of query->partition: queues command and files what it
    // finds under that partition. False, with nothing queued, once the helper
    // is lost.
    bool Begin(RecoveryQueryObject* query, long generation, const std::string& command);
    // Wait at most timeout_ms for that scan's end, or for no scan to be running.
    bool WaitFinished(long generation, int timeout_ms);
    bool WaitIdle(int timeout_ms);
    // Back from the scan: retires query's scan, deletes the partition's results
    // and tells the helper to free them (once the scan's end arrived).
    void Retire(RecoveryQueryObject* query);
    // Back from the partition page: no scan is current, the device list goes.
    void ForgetDevices(RecoveryQueryObject* query);
    // A device list arrived for query (ForgetDevices deletes it under this lock).
    void SetDeviceList(RecoveryQueryObject* query, ZqDir* root);

    // A scan message from the helper (work thread).
    void OnMessage(ScanMessageKind kind, std::string_view body);
    // The connection ended: no end will come; the current scan is told it ended.
    void HelperLost();

    uint64_t StaleDropped() const { return stale_dropped_.load(); }

private:
    bool InFlight(long generation) const;

    const QueueCommand queue_;
    wxEvtHandler* const events_;
    wxMutex lock_;
    wxCondition cond_{lock_};
    bool lost_ = false;
    std::deque<long> in_flight_;  // oldest first, as the helper answers
    long current_ = 0;
    ZqDir* partition_ = nullptr;
    RecoveryQueryObject* query_ = nullptr;
    std::vector<std::pair<long, std::string>> deferred_frees_;  // FreeSubPodDir once that scan ends
    std::atomic<uint64_t> stale_dropped_{0};
};
