#include "bridge/bridge_thread_data.h"

#include <utility>

#include "engine/engine.h"

void QueueMessage(DhThreadData* data, MessageInfo* message) {
    {
        std::lock_guard<std::mutex> lock(data->queue_mutex);
        data->queue.push_back(message);
    }
    data->queue_cond.notify_one();
}

void QueueSendMessage(DhThreadData* data, const char* name, std::string send_text) {
    auto* message = new MessageInfo;
    message->text = name ? name : "";
    message->send_text = std::move(send_text);
    message->owner = data;
    message->kind = kMessageSend;
    QueueMessage(data, message);
}

static void Acknowledge(DhThreadData* data) {
    ++data->ack_count;
    data->ack_cond.notify_all();
}

int ScanControlCheckpoint(DhThreadData* data) {
    int state = data->scan_state.load(std::memory_order_acquire);
    if (state != kScanPausing && state != kScanStopping) return 0;
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    if (data->scan_state.load() == kScanPausing) {
        Acknowledge(data);
        data->resume_cond.wait(lock, [data] { return data->scan_state.load() != kScanPausing; });
        if (data->scan_state.load() == kScanRunning) Acknowledge(data);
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
    uint64_t seen = data->ack_count;
    data->scan_state.store(to);
    if (to != kScanPausing) data->resume_cond.notify_all();
    data->ack_cond.wait(lock, [data, seen] { return data->ack_count != seen; });
    return true;
}

}  // namespace

bool PauseScan(DhThreadData* data) { return ChangeScanState(data, kScanPausing, kScanRunning, kScanRunning); }
bool ResumeScan(DhThreadData* data) { return ChangeScanState(data, kScanRunning, kScanPausing, kScanPausing); }
bool StopScan(DhThreadData* data) { return ChangeScanState(data, kScanStopping, kScanRunning, kScanPausing); }

void StopScanAndWait(DhThreadData* data) {
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    if (!data->scan_active) return;
    AskStopLocked(data);
    data->scan_idle_cond.wait(lock, [data] { return !data->scan_active; });
}

void BeginScan(DhThreadData* data) {
    std::unique_lock<std::mutex> lock(data->scan_mutex);
    if (data->scan_active) {
        AskStopLocked(data);
        data->scan_idle_cond.wait(lock, [data] { return !data->scan_active; });
    }
    data->scan_active = true;
    data->scan_state.store(kScanRunning);
}

void EndScan(DhThreadData* data) {
    std::lock_guard<std::mutex> lock(data->scan_mutex);
    data->scan_state.store(kScanFinished);
    Acknowledge(data);
    data->scan_active = false;
    data->scan_idle_cond.notify_all();
}
