// FindRecoveryDirList on the helper side: the worker looks the partition up and
// starts one scan thread; the thread runs the engine and streams found files,
// percentages and the finish message back through the queue.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/bridge_held_finds.h"
#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "engine/engine.h"
#include "mvr/mvr_info.h"
#include "mvr/mvr_partition_data.h"
#include "wire/commands.h"
#include "wire/log_text.h"
#include "wire/pod_json.h"
#include "wire/scan_end.h"
#include "wire/scan_mask.h"

namespace {

constexpr const char* kScanCommand = kCmdFindRecoveryDirList;

void QueueFinish(DhThreadData* data, const ScanEnd& end = {}) {
    QueueSendMessage(data, kScanCommand, BuildScanProgressMessage(kScanSubFinish, BuildScanEndBody(end)));
}

// Why a partition gives the scan nothing to read: its first sector cannot be read
// (a disk the helper may not read, a card pulled out), or it is an image of no
// bytes. A user must not take an unread disk for an empty one.
ScanEnd ScanTrouble(const sPodDir* partition) {
    ScanEnd end;
    if (!PartitionIsPlain(partition)) return end;
    int fd = partition->read_fd;
    int opened = -1;
    if (fd < 0) fd = opened = open(partition->path, O_RDONLY | O_CLOEXEC);
    char sector[512];
    if (fd < 0) {
        end = {ScanEndTrouble::kUnreadable, errno};
    } else {
        struct stat st {};
        ssize_t got = pread(fd, sector, sizeof sector, 0);
        if (got < 0) end = {ScanEndTrouble::kUnreadable, errno};
        else if (got == 0 && fstat(fd, &st) == 0 && !S_ISBLK(st.st_mode)) end = {ScanEndTrouble::kEmpty, 0};
        else if (got == 0) end = {ScanEndTrouble::kUnreadable, ENXIO};
    }
    if (opened >= 0) close(opened);
    return end;
}

void WaitForEarlierFinishes(DhThreadData* data) {
    ScanFinishOrder& order = data->finish_order;
    std::unique_lock<std::mutex> lock(order.mutex);
    order.cond.wait(lock, [&order] { return order.finishes_queued == order.started; });
}

void CountScanStarted(DhThreadData* data, int change) {
    std::lock_guard<std::mutex> lock(data->finish_order.mutex);
    data->finish_order.started += change;
}

// A scan that cannot start still answers with a finish. The client pairs finishes
// with its requests in order, so an earlier scan is ended (as a new scan would end
// it) and its finish queued first.
void RefuseScan(DhThreadData* data) {
    StopScanAndWait(data);
    WaitForEarlierFinishes(data);
    QueueFinish(data);
}

// The engine knows only the three lists; a mask with none of their bits names no type
// (no kind at all, with or without the deep-scan bit, is the full scan).
bool MaskNamesTypes(int mask) {
    const uint32_t kinds = ScanKindsOf(static_cast<uint32_t>(mask));
    return kinds == 0 || (kinds & kScanKindBits) != 0;
}

std::string FoundFileMessage(const sPodFile* file) {
    return BuildScanProgressMessage(kScanSubFile, ConvertPodFileToJson(file));
}

// Sends the outbox, oldest first. With a pause asked and the queue full the rest
// waits there for the resume (or the stop, which sends it all): no find is dropped.
void SendOutbox(DhThreadData* data, HeldFinds* held) {
    while (const sPodFile* file = held->NextOut()) {
        if (!QueueScanFind(data, kScanCommand, FoundFileMessage(file))) return;
        held->Sent();
    }
}

// A find with no room kept for it (no holding, or no memory for a copy).
void SendFoundFileNow(DhThreadData* data, const sPodFile* file) {
    std::string message = FoundFileMessage(file);
    if (!QueueScanFind(data, kScanCommand, message)) QueueSendMessage(data, kScanCommand, std::move(message));
}

int ScanCallback(ScanRecord* record, uint64_t total, uint64_t position, sPodFile* file) {
    DhThreadData* data = record->owner;
    HeldFinds* held = record->held;
    // A pause or a stop sends what is held before it is taken: the client has every
    // find made so far ahead of the control's answer (a pause with a full queue keeps
    // the rest for after it). A find reported once a stop is asked is not sent.
    const std::function<void()> send_held = [data, held] {
        if (!held) return;
        held->ReleaseAll();
        SendOutbox(data, held);
    };
    if (ScanControlCheckpoint(data, send_held) == kEngineStop) return kEngineStop;
    if (file) {
        ++record->finds_reported;
        const bool kept = held && (HeldFinds::Holds(file) ? held->Hold(file) : held->Pass(file));
        if (!kept) SendFoundFileNow(data, file);
    }
    // Every carved find that starts before carved_to has been reported.
    if (held && !file) held->Release(record->carved_to);
    if (held) SendOutbox(data, held);
    // The engine calls back for every block of a pass with the same position, so
    // the percentage is worked out only when the position has moved.
    if (total != 0 && position != 0 && position != record->last_position) {
        record->last_position = position;
        float ratio = static_cast<float>(position) / static_cast<float>(total) * 100.0f;
        int percent = ratio >= 100.0f ? 100 : ratio <= 0.0f ? 0 : static_cast<int>(ratio);
        if (percent > record->last_percent) {
            record->last_percent = percent;
            if (QueueScanMessage(data, kScanCommand, BuildScanPercentMessage(static_cast<uint64_t>(percent)),
                                 send_held) == kEngineStop)
                return kEngineStop;
        }
    }
    return 0;
}

}  // namespace

int ScanCallbackServer(uint64_t total, uint64_t position, sPodFile* file, void* user_data) {
    auto* record = static_cast<ScanRecord*>(user_data);
    // Once a stop is taken, the client hears of nothing more but the finish.
    if (record->stopped) return kEngineStop;
    int answer = kEngineStop;
    // Nothing may throw into the engine: a scan that fails here (out of memory) ends,
    // and what is held still goes out before its finish.
    try {
        answer = ScanCallback(record, total, position, file);
    } catch (const std::bad_alloc& error) {
        fprintf(stderr, "FindRecoveryDirList: %s while reporting a find: the scan ends\n", error.what());
        record->failure = {ScanEndTrouble::kFailed, ENOMEM};
    } catch (const std::system_error& error) {
        fprintf(stderr, "FindRecoveryDirList: %s while reporting a find: the scan ends\n", error.what());
        const bool known = error.code().category() == std::generic_category() ||
                           error.code().category() == std::system_category();
        record->failure = {ScanEndTrouble::kFailed, known ? error.code().value() : 0};
    } catch (const std::exception& error) {
        fprintf(stderr, "FindRecoveryDirList: %s while reporting a find: the scan ends\n", error.what());
        record->failure = {ScanEndTrouble::kFailed, 0};
    }
    record->stopped = answer == kEngineStop;
    return answer;
}

void* DoScanTask(void* argument) {
    std::unique_ptr<ScanRecord> record(static_cast<ScanRecord*>(argument));
    DhThreadData* data = record->owner;
    ScanEnd end = ScanTrouble(record->partition);
    int result = kSearchNoInput;
    const sPodDir* partition = record->partition;
    HeldFinds held([partition](uint64_t offset, uint8_t* buf, uint64_t len) -> uint64_t {
        const long got = ReadPartition(partition, buf, static_cast<size_t>(len), offset);
        return got > 0 ? static_cast<uint64_t>(got) : 0;
    });
    record->held = &held;
    if (end.trouble == ScanEndTrouble::kNone)
        result = SearchRecoveryFileList(record->partition, record->mask, ScanCallbackServer, record.get(),
                                        &data->client, &record->carved_to);
    // The scan has passed every end: what is still held goes out, as it left it (after
    // a stop nothing is left: the stop sent it before it was taken).
    record->held = nullptr;
    try {
        held.ReleaseAll();
        SendOutbox(data, &held);
        // A pause asked after the engine's last call is never taken: what it left goes in.
        for (const sPodFile* file = held.NextOut(); file; held.Sent(), file = held.NextOut())
            QueueSendMessage(data, kScanCommand, FoundFileMessage(file));
    } catch (const std::exception& error) {
        // Out of memory sending the last finds: the scan still ends, as cut short.
        fprintf(stderr, "FindRecoveryDirList: %s while sending the last finds: the scan ends\n", error.what());
        if (end.trouble == ScanEndTrouble::kNone && record->failure.trouble == ScanEndTrouble::kNone)
            record->failure = {ScanEndTrouble::kFailed, dynamic_cast<const std::bad_alloc*>(&error) ? ENOMEM : 0};
    }
    // A scan that could not read its input says so (errno 0: no reason known).
    if (end.trouble == ScanEndTrouble::kNone && result == kSearchNoInput) end = {ScanEndTrouble::kUnreadable, 0};
    // A scan the callback ended on an error of its own is cut short: the client must
    // not take it for a complete one.
    if (end.trouble == ScanEndTrouble::kNone) end = record->failure;
    fprintf(stdout, "FindRecoveryDirList: scan of %s ended (%d) %s after %llu finds\n",
            LogText(record->partition->path).c_str(), result, BuildScanEndBody(end).c_str(),
            static_cast<unsigned long long>(record->finds_reported));
    fflush(stdout);
    EndScan(data);
    QueueFinish(data, end);
    record.reset();
    {
        std::lock_guard<std::mutex> lock(data->finish_order.mutex);
        ++data->finish_order.finishes_queued;
    }
    data->finish_order.cond.notify_all();
    return nullptr;
}

void StartScanTask(DhThreadData* data, const HelperCommand& command) {
    if (command.bad_scan_argument) {
        RefuseScan(data);
        return;
    }
    const int mask = static_cast<int>(command.mask);  // the service takes the bits as an int
    const std::string& path = command.path;
    sPodDir* partition = FindPartition(data->device_root, path.c_str());
    if (!partition) {
        fprintf(stderr, "FindRecoveryDirList: no partition %s in the device list: no scan\n", LogText(path).c_str());
        RefuseScan(data);
        return;
    }
    if (!MaskNamesTypes(mask)) {
        fprintf(stderr, "FindRecoveryDirList: mask %u names no file type: no scan of %s\n", command.mask,
                LogText(path).c_str());
        RefuseScan(data);
        return;
    }
    // One scan at a time: an earlier one is stopped and has ended before this starts.
    BeginScan(data);
    WaitForEarlierFinishes(data);
    data->scan_partition = partition;
    // Each find goes to the client as it is made; the helper keeps only what settling
    // and freeing it need (a card of small pictures makes millions).
    partition->compact_finds = 1;
    auto record = std::make_unique<ScanRecord>();
    record->owner = data;
    record->partition = partition;
    record->mask = mask;
    CountScanStarted(data, +1);
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, DoScanTask, record.get());
    if (error != 0) {
        CountScanStarted(data, -1);
        fprintf(stderr, "FindRecoveryDirList: cannot start the scan of %s: %s\n", LogText(path).c_str(),
                strerror(error));
        EndScan(data);
        QueueFinish(data);
        return;
    }
    record.release();  // the scan thread owns it now
    pthread_detach(thread);
}
