// The helper's shared thread record, its message queue and the scan control
// handshake between the worker and a scan thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_command.h"
#include "mvr/mvr_info.h"
#include "wire/pod.h"
#include "wire/scan_end.h"

// Scan states. scan_state is changed only under scan_mutex, and read without
// the lock (atomically) by the scan callback's fast path.
enum ScanState : int {
    kScanIdle = 0,      // no scan yet
    kScanRunning = 1,
    kScanPausing = 2,   // pause asked for; in force once acknowledged
    kScanStopping = 3,
    kScanFinished = 4,
};

enum MessageKind : int {
    kMessageSend = 0,      // send_text is written to the socket
    kMessageReceived = 1,  // text is a received unit to dispatch
};

struct DhThreadData;

// One queued item. Whoever takes it off the queue owns it. Kept small (the command
// lies behind a pointer): a scan sends a million of these, allocated on its thread
// and freed by the worker, and a record beyond malloc's small sizes makes each
// free wait on the scan's allocations, halving the rate of reports.
struct MessageInfo {
    int kind = kMessageSend;
    std::string text;        // send: the command name (for logs)
    std::string send_text;   // send: the complete message
    std::unique_ptr<HelperCommand> command;  // received: the command as the reader parsed it
};
using MessagePtr = std::unique_ptr<MessageInfo>;

// One scan: the user data of every callback of it. The worker makes it, the scan
// thread owns it until the scan has ended.
class HeldFinds;

struct ScanRecord {
    DhThreadData* owner = nullptr;
    sPodDir* partition = nullptr;
    int mask = 0;
    int last_percent = 0;        // the last percentage sent
    uint64_t last_position = 0;  // the position last turned into a percentage
    // Carved finds waiting until the carving has passed their end (carved_to, as it
    // goes); null: each goes out at once.
    HeldFinds* held = nullptr;
    uint64_t carved_to = 0;
    bool stopped = false;  // the callback has answered a stop
    uint64_t finds_reported = 0;  // finds the engine made before any stop: each reaches the client
    // Why the callback ended the scan on an error of its own (kFailed), else kNone.
    ScanEnd failure;
};

// Scans started and finish messages queued. A scan ends (and lets the next one
// start) just before its finish message is queued; the next scan waits for that
// message so that nothing it reports can overtake it.
struct ScanFinishOrder {
    std::mutex mutex;
    std::condition_variable cond;
    uint64_t started = 0;
    uint64_t finishes_queued = 0;
};

// How much the queue may hold before its producers wait: the reader stops reading
// (the kernel's socket buffer then holds the client back) and a scan thread waits
// before reporting more. The worker's own replies are not held back: it is the
// one consumer, and each answers a received command that was counted.
inline constexpr size_t kQueueRecordLimit = 1024;
inline constexpr size_t kQueueByteLimit = size_t{4} << 20;

// One per process, shared by the reader, the worker, the monitor and the scan thread.
struct DhThreadData {
    // FIFO queue of messages for the worker: the reader and the scan thread
    // append at the back and signal; the worker takes from the front.
    std::mutex queue_mutex;
    std::condition_variable queue_cond;
    std::deque<MessagePtr> queue;
    size_t queued_bytes = 0;           // the records' texts and the records themselves
    std::condition_variable room_cond;  // signalled when the worker takes a record
    bool scan_waited_for_room = false;  // the current scan has waited (said once in the log)
    // Received records queued or being dispatched. While there are any, the reader
    // leaves controls to the worker, so that each command is carried out and
    // answered in the order it came; with none, the queue holds only messages to
    // send, and a control carried out at once is answered behind them.
    size_t commands_pending = 0;

    // Scan control. scan_mutex guards the changes of scan_state, ack_count,
    // scan_active and the retired trees below.
    std::mutex scan_mutex;
    std::condition_variable resume_cond;  // wakes a paused scan (resume or stop)
    std::condition_variable ack_cond;     // the scan's acknowledgement to the worker
    std::condition_variable scan_idle_cond;  // signalled when scan_active drops to false
    std::atomic<int> scan_state{kScanIdle};
    // Bumped (under scan_mutex, with ack_cond notified) each time the scan side
    // acknowledges: a pause taking effect, a resume taken, a stop taken, the scan
    // ending. The worker records the count before it asks and waits until the count
    // has moved, so an acknowledgement is never confused with a request still pending.
    uint64_t ack_count = 0;
    // True from the moment a scan thread is started until it has finished with
    // the partition it was given; one scan at a time.
    bool scan_active = false;
    // Trees replaced or freed while a scan was active; freed by the worker once
    // no scan is active (the scan may still be hanging results under one of them).
    std::vector<sPodDir*> retired_roots;

    ScanFinishOrder finish_order;

    // Worker-owned (the worker and the code it calls, which includes
    // StartScanTask, run on the worker thread; the scan thread only reads its own
    // partition).
    sPodDir* device_root = nullptr;
    sPodDir* scan_partition = nullptr;  // partition of the latest scan; copies read its read_fd
    int socket_fd = -1;
    ClientIdentity client;  // from the kernel, equal to the handshake's values
    // Greatest control sequence number acted on. As wide as the numbers the wire
    // carries, so that no number a client sends can wrap it and stall the controls.
    // Used by the reader while commands_pending is 0, else by the worker; the
    // hand-over goes through queue_mutex.
    uint64_t last_seq = 0;
    // Recovery batches. A StopRecoveryFile takes effect when the reader sees it,
    // not when the worker reaches it: the copy in progress stops at its next piece
    // and the batch's copies queued before the stop are skipped, so a stop (or a
    // quit) need not wait for the files already sent. The reader numbers each
    // kRecoverySelectedFileBegin it sees (in the command's sequence) and notes the
    // number current when a stop came; the worker copies for the batch whose begin
    // it dispatched last, and skips while that is not above the stopped one.
    uint64_t batches_seen = 0;                    // reader only
    std::atomic<int64_t> stopped_batch{-1};       // reader writes, worker reads; -1: none
    int64_t copying_batch = 0;                    // worker only
    bool RecoveryStopped() const { return copying_batch <= stopped_batch.load(); }
    // Set by the reader once it reads no more (the client closed the connection, or
    // reading failed): no stop can come after it.
    std::atomic<bool> reading_ended{false};
};

// Appends a message to send at the back of the queue and signals the worker,
// whatever the queue holds. name is kept for logs only. Safe from any thread; for
// the replies to commands and for a scan's finish.
void QueueSendMessage(DhThreadData* data, const char* name, std::string send_text);
// Appends any record at the back and signals; the queue takes ownership.
void QueueMessage(DhThreadData* data, MessagePtr message);
// A scan's progress report: waits while the queue is full. A pause asked for
// meanwhile is taken there (the report waits for the resume); a stop drops the
// report and returns kEngineStop (-2). Otherwise queues it and returns 0.
// before_control runs as in ScanControlCheckpoint.
int QueueScanMessage(DhThreadData* data, const char* name, std::string send_text,
                     const std::function<void()>& before_control = {});
// A find the engine has made, which must never be dropped. Waits for room while the
// queue is full, but a control asked meanwhile does not wait for the worker: with a
// stop asked the find goes in past the bound (once a scan: it then ends); with a
// pause asked it is not queued and false comes back (the caller keeps it for the
// resume, or the stop). True when queued.
bool QueueScanFind(DhThreadData* data, const char* name, std::string send_text);
// The reader, before it reads again: waits while the queue is full.
void WaitForQueueRoom(DhThreadData* data);
// The worker: takes the oldest record, waiting while there is none; signals room.
MessagePtr TakeMessage(DhThreadData* data);
// Whether the reader may carry out a control itself now (no received command is
// waiting or being dispatched).
bool ReaderMayControl(DhThreadData* data);
// The worker, after dispatching a received record.
void CommandDone(DhThreadData* data);

// Scan side of the control handshake, called first by the scan callback.
// Returns 0 to go on, kEngineStop (-2) when the scan is to be abandoned.
// Reads scan_state atomically; takes scan_mutex only when a pause or stop is asked:
//   pausing:  ++ack_count, notify ack_cond, wait on resume_cond while still pausing;
//             if then running: ++ack_count, notify ack_cond (resume acknowledged).
//   stopping: ++ack_count, notify ack_cond, return -2.
// before_control, when given, runs first (under no lock) once a pause or a stop is
// seen, and again when a stop ends a pause: what must reach the client ahead of the
// control's answer is queued there.
int ScanControlCheckpoint(DhThreadData* data, const std::function<void()>& before_control = {});

// Worker side, used by StartScanTask on the worker thread.
// An earlier scan still active is asked to stop (woken if paused), then this
// blocks until it has ended, and marks the new scan active with state running.
void BeginScan(DhThreadData* data);
// Scan thread, after the engine has returned: state finished, ++ack_count,
// notify ack_cond (releases a worker waiting for an acknowledgement), scan_active
// false, notify scan_idle_cond. Queue the finish message after calling this.
void EndScan(DhThreadData* data);

// Pause, resume and stop, from the reader or the worker (never both at once; see
// commands_pending). Each asks for the change only from the states it applies to
// (pause: running; resume: pausing; stop: running or pausing), then waits until the
// scan has acknowledged it or ended; otherwise it returns at once. Returns whether a
// change was asked for. The acknowledgement never waits for the worker: a scan
// waiting for room in the queue is woken to take the change.
bool PauseScan(DhThreadData* data);
bool ResumeScan(DhThreadData* data);
bool StopScan(DhThreadData* data);
// Stops an active scan (waking it if paused) and waits until it has ended.
void StopScanAndWait(DhThreadData* data);
