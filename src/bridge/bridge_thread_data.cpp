#include "bridge/bridge_thread_data.h"

#include <cstdio>
#include <utility>

#include "engine/engine.h"

namespace {

size_t Footprint(const MessageInfo& message) {
    return sizeof(MessageInfo) + message.text.capacity() + message.send_text.capacity() +
           (message.command ? sizeof(HelperCommand) + CommandFootprint(*message.command) : 0);
}

bool QueueFullLocked(const DhThreadData* data) {
    // Tested before a push, so the last record admitted may carry the byte total past its limit.
    return data->queue.size() >= kQueueRecordLimit || data->queued_bytes >= kQueueByteLimit;
}

void PushLocked(DhThreadData* data, MessagePtr message) {
    data->queued_bytes += Footprint(*message);
    if (message->kind == kMessageReceived) ++data->commands_pending;
    data->queue.push_back(std::move(message));
}

// A scan waiting for room watches scan_state; passing through queue_mutex after a
// change means it is either yet to look at the state or already waiting.
void WakeScanWaitingForRoom(DhThreadData* data) {
    { std::lock_guard<std::mutex> lock(data->queue_mutex); }
    data->room_cond.notify_all();
}

MessagePtr NewSendMessage(const char* name, std::string send_text) {
    auto message = std::make_unique<MessageInfo>();
    message->text = name ? name : "";
    message->send_text = std::move(send_text);
    message->kind = kMessageSend;
    return message;
}

}  // namespace

void QueueMessage(DhThreadData* data, MessagePtr message) {
    {
        std::lock_guard<std::mutex> lock(data->queue_mutex);
        PushLocked(data, std::move(message));
    }
    data->queue_cond.notify_one();
}

static bool ScanControlAsked(const DhThreadData* data) {
    const int state = data->scan_state.load(std::memory_order_acquire);
    return state == kScanPausing || state == kScanStopping;
}

// Under queue_mutex: the scan is about to wait for the worker. Said once a scan, as
// the reason a scan goes slower than the disk could.
static void NoteScanWaitsLocked(DhThreadData* data) {
    if (data->scan_waited_for_room) return;
    data->scan_waited_for_room = true;
    fprintf(stdout, "FindRecoveryDirList: the client takes the finds slower than they are made: the scan waits\n");
    fflush(stdout);
}

int QueueScanMessage(DhThreadData* data, const char* name, std::string send_text,
                     const std::function<void()>& before_control) {
    MessagePtr message = NewSendMessage(name, std::move(send_text));
    std::unique_lock<std::mutex> lock(data->queue_mutex);
    while (QueueFullLocked(data)) {
        if (ScanControlAsked(data)) {
            lock.unlock();
            if (ScanControlCheckpoint(data, before_control) == kEngineStop) return kEngineStop;
            lock.lock();
            continue;
        }
        NoteScanWaitsLocked(data);
        data->room_cond.wait(lock);
    }
    PushLocked(data, std::move(message));
    lock.unlock();
    data->queue_cond.notify_one();
    return 0;
}

bool QueueScanFind(DhThreadData* data, const char* name, std::string send_text) {
    std::unique_lock<std::mutex> lock(data->queue_mutex);
    if (QueueFullLocked(data) && !ScanControlAsked(data)) NoteScanWaitsLocked(data);
    data->room_cond.wait(lock, [data] { return !QueueFullLocked(data) || ScanControlAsked(data); });
    if (QueueFullLocked(data) && data->scan_state.load() == kScanPausing) return false;
    PushLocked(data, NewSendMessage(name, std::move(send_text)));
    lock.unlock();
    data->queue_cond.notify_one();
    return true;
}

void WaitForQueueRoom(DhThreadData* data) {
    std::unique_lock<std::mutex> lock(data->queue_mutex);
    data->room_cond.wait(lock, [data] { return !QueueFullLocked(data); });
}

MessagePtr TakeMessage(DhThreadData* data) {
    MessagePtr message;
    {
        std::unique_lock<std::mutex> lock(data->queue_mutex);
        data->queue_cond.wait(lock, [data] { return !data->queue.empty(); });
        message = std::move(data->queue.front());
        data->queue.pop_front();
        data->queued_bytes -= Footprint(*message);
    }
    data->room_cond.notify_all();
    return message;
}

bool ReaderMayControl(DhThreadData* data) {
    std::lock_guard<std::mutex> lock(data->queue_mutex);
    return data->commands_pending == 0;
}

void CommandDone(DhThreadData* data) {
    std::lock_guard<std::mutex> lock(data->queue_mutex);
    --data->commands_pending;
}

void QueueSendMessage(DhThreadData* data, const char* name, std::string send_text) {
    QueueMessage(data, NewSendMessage(name, std::move(send_text)));
}

// Call with scan_mutex held.
static void Acknowledge(DhThreadData* data) {
    ++data->ack_count;
    data->ack_cond.notify_all();
}

int ScanControlCheckpoint(DhThreadData* data, const std::function<void()>& before_control) {
    if (!ScanControlAsked(data)) return 0;
    // Only the scan thread adds to what before_control sends, and it is here: nothing
    // new can come between it and the acknowledgement. (Only the scan thread ends a
    // stop, so a stop seen stays until it is taken.)
    if (before_control) before_control();
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    if (data->scan_state.load() == kScanPausing) {
        Acknowledge(data);
        data->resume_cond.wait(lock, [data] { return data->scan_state.load() != kScanPausing; });
        if (data->scan_state.load() == kScanRunning) Acknowledge(data);
        // A stop during the pause: what waited through it goes out before the stop is taken.
        if (data->scan_state.load() == kScanStopping && before_control) {
            lock.unlock();
            before_control();
            lock.lock();
        }
    }
    if (data->scan_state.load() == kScanStopping) {
        Acknowledge(data);
        return kEngineStop;
    }
    return 0;
}

namespace {

// Under scan_mutex: asks the scan to stop if it is running or paused.
void AskStopLocked(DhThreadData* data) {
    int state = data->scan_state.load();
    if (state == kScanRunning || state == kScanPausing) {
        data->scan_state.store(kScanStopping);
        data->resume_cond.notify_all();
    }
}

bool ChangeScanState(DhThreadData* data, int to, int from_a, int from_b) {
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    int state = data->scan_state.load();
    if (state != from_a && state != from_b) return false;
    // Read before the lock is released: if the scan answers in the gap, going from 4 to 5, the
    // wait below sees the difference and returns at once. EndScan also moves the count, so a scan
    // that ends instead of answering releases the wait.
    uint64_t seen = data->ack_count;
    data->scan_state.store(to);
    if (to != kScanPausing) data->resume_cond.notify_all();
    // Not under scan_mutex: no lock is taken inside another.
    lock.unlock();
    WakeScanWaitingForRoom(data);
    lock.lock();
    data->ack_cond.wait(lock, [data, seen] { return data->ack_count != seen; });
    return true;
}

}  // namespace

bool PauseScan(DhThreadData* data) { return ChangeScanState(data, kScanPausing, kScanRunning, kScanRunning); }
bool ResumeScan(DhThreadData* data) { return ChangeScanState(data, kScanRunning, kScanPausing, kScanPausing); }
bool StopScan(DhThreadData* data) { return ChangeScanState(data, kScanStopping, kScanRunning, kScanPausing); }

// Under scan_mutex (held by lock): stops an active scan and waits until it has ended.
void StopAndWaitLocked(DhThreadData* data, std::unique_lock<std::mutex>& lock) {
    if (!data->scan_active) return;
    AskStopLocked(data);
    lock.unlock();
    WakeScanWaitingForRoom(data);
    lock.lock();
    data->scan_idle_cond.wait(lock, [data] { return !data->scan_active; });
}

void StopScanAndWait(DhThreadData* data) {
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    StopAndWaitLocked(data, lock);
}

void BeginScan(DhThreadData* data) {
    {
        std::unique_lock<std::mutex> lock(data->scan_mutex);
        StopAndWaitLocked(data, lock);
        data->scan_active = true;
        data->scan_state.store(kScanRunning);
    }
    // The earlier scan has ended and this one's thread is yet to start.
    std::lock_guard<std::mutex> lock(data->queue_mutex);
    data->scan_waited_for_room = false;
}

void EndScan(DhThreadData* data) {
    std::lock_guard<std::mutex> lock(data->scan_mutex);
    // Set before the acknowledgement, so later pause, resume and stop requests find no state they
    // apply to and return false without waiting.
    data->scan_state.store(kScanFinished);
    Acknowledge(data);
    data->scan_active = false;
    data->scan_idle_cond.notify_all();
}
