// FindRecoveryDirList on the helper side: the worker looks the partition up and
// starts one scan thread; the thread runs the engine and streams found files,
// percentages and the finish message back through the queue.
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "engine/engine.h"
#include "mvr/mvr_info.h"
#include "wire/commands.h"
#include "wire/pod_json.h"

namespace {

constexpr const char* kScanCommand = kCmdFindRecoveryDirList;

// What the scan thread is given: the scan record (user data of every callback),
// the partition the worker found and the mask.
struct ScanJob {
    MessageInfo* record;
    sPodDir* partition;
    int mask;
};

void QueueFinish(DhThreadData* data) {
    QueueSendMessage(data, kScanCommand, BuildScanProgressMessage(kScanSubFinish, "{}"));
}

// Scans started and finish messages queued. A scan ends (and lets the next one
// start) just before its finish message is queued; the next scan waits for that
// message so that nothing it reports can overtake it.
std::mutex gFinishMutex;
std::condition_variable gFinishCond;
uint64_t gScansStarted = 0;
uint64_t gFinishesQueued = 0;

void WaitForEarlierFinishes() {
    std::unique_lock<std::mutex> lock(gFinishMutex);
    gFinishCond.wait(lock, [] { return gFinishesQueued == gScansStarted; });
}

// A scan that cannot start still answers with a finish. The client pairs finishes
// with its requests in order, so an earlier scan is ended (as a new scan would end
// it) and its finish queued first.
void RefuseScan(DhThreadData* data) {
    StopScanAndWait(data);
    WaitForEarlierFinishes();
    QueueFinish(data);
}

// The engine knows only the three lists; a mask with none of their bits names no type.
bool MaskNamesTypes(int mask) { return mask == 0 || (mask & 7) != 0; }

}  // namespace

int ScanCallbackServer(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* record = static_cast<MessageInfo*>(user_data);
    DhThreadData* data = record->owner;
    if (ScanControlCheckpoint(data) == kEngineStop) return kEngineStop;
    if (file) {
        QueueSendMessage(data, kScanCommand, BuildScanProgressMessage(kScanSubFile, ConvertPodFileToJson(file)));
    }
    // The engine calls back for every block of a pass with the same position, so
    // the percentage is worked out only when the position has moved.
    if (total != 0 && position != 0 && position != record->last_position) {
        record->last_position = position;
        float ratio = static_cast<float>(position) / static_cast<float>(total) * 100.0f;
        int percent = ratio >= 100.0f ? 100 : ratio <= 0.0f ? 0 : static_cast<int>(ratio);
        if (percent > record->last_percent) {
            record->last_percent = percent;
            QueueSendMessage(data, kScanCommand,
                             BuildScanProgressMessage(kScanSubPercent, "{" + std::to_string(percent) + "}"));
        }
    }
    return 0;
}

void* DoScanTask(void* argument) {
    auto* job = static_cast<ScanJob*>(argument);
    DhThreadData* data = job->record->owner;
    int result = BridgeSearchRecoveryFileList(data->service, job->partition, job->mask, ScanCallbackServer,
                                              job->record);
    fprintf(stdout, "FindRecoveryDirList: scan of %s ended (%d)\n", LogText(job->partition->path).c_str(), result);
    fflush(stdout);
    EndScan(data);
    QueueFinish(data);
    delete job->record;
    delete job;
    {
        std::lock_guard<std::mutex> lock(gFinishMutex);
        ++gFinishesQueued;
    }
    gFinishCond.notify_all();
    return nullptr;
}

void StartScanTask(DhThreadData* data, const char* argument) {
    std::string text = argument ? argument : "";
    uint32_t mask_bits = 0;
    std::string_view path_view;
    if (!SplitScanArgument(text, &mask_bits, &path_view)) {
        fprintf(stderr, "FindRecoveryDirList: bad argument \"%s\": no scan\n", LogText(text).c_str());
        RefuseScan(data);
        return;
    }
    const int mask = static_cast<int>(mask_bits);  // the engine's options take the bits as an int
    std::string path(path_view);
    sPodDir* partition = FindPartition(data->device_root, path.c_str());
    if (!partition) {
        fprintf(stderr, "FindRecoveryDirList: no partition %s in the device list: no scan\n", LogText(path).c_str());
        RefuseScan(data);
        return;
    }
    if (!MaskNamesTypes(mask)) {
        fprintf(stderr, "FindRecoveryDirList: mask %u names no file type: no scan of %s\n", mask_bits, LogText(path).c_str());
        RefuseScan(data);
        return;
    }
    // One scan at a time: an earlier one is stopped and has ended before this starts.
    BeginScan(data);
    WaitForEarlierFinishes();
    data->scan_partition = partition;
    auto* record = new MessageInfo;
    record->text = text;
    record->owner = data;
    record->kind = kMessageSend;
    record->last_percent = 0;
    auto* job = new ScanJob{record, partition, mask};
    {
        std::lock_guard<std::mutex> lock(gFinishMutex);
        ++gScansStarted;
    }
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, DoScanTask, job);
    if (error != 0) {
        {
            std::lock_guard<std::mutex> lock(gFinishMutex);
            --gScansStarted;
        }
        fprintf(stderr, "FindRecoveryDirList: cannot start the scan of %s: %s\n", LogText(path).c_str(),
                strerror(error));
        delete record;
        delete job;
        EndScan(data);
        QueueFinish(data);
        return;
    }
    pthread_detach(thread);
}
