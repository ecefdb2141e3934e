// The connection to the helper: the socket, the one message queue that the
// command operations, the receive thread and the work thread share, and the
// ledgers the helper's answers are matched against, each behind its own lock.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <deque>
#include <string>

#include "domain/domain_dr.h"
#include "domain/preview_cache.h"
#include "domain/recovery_batch.h"
#include "domain/scan_ledger.h"

class TaskThread;

struct DrChannel {
    // events: where every event goes (null: nowhere).
    DrChannel(int socket_fd, wxEvtHandler* events);
    // Frees the records still queued; the threads must have ended.
    ~DrChannel();
    DrChannel(const DrChannel&) = delete;
    DrChannel& operator=(const DrChannel&) = delete;

    // Queues text to be written (kind 0) or a unit that was read (kind 1).
    void Queue(const std::string& text) { Push(text, 0); }
    void Push(const std::string& text, int kind);
    // Scans and recovery batches draw their generations from one counter.
    long NextGeneration() { return ++generations; }
    // Nothing more will be written or answered: every ledger lets go.
    void MarkLost();

    const int socket;
    wxEvtHandler* const events;
    wxMutex queue_lock;
    wxCondition queue_cond{queue_lock};
    std::deque<MessageInfo*> queue;
    // The query whose windows receive the events of later replies.
    std::atomic<RecoveryQueryObject*> target{nullptr};
    std::atomic<bool> closing{false};
    std::atomic<bool> lost{false};
    TaskThread* work_thread = nullptr;
    TaskThread* recv_thread = nullptr;
    std::atomic<long> generations{0};

    ScanLedger scans;
    RecoveryBatch batch;
    PreviewCache previews;
};
