#include "bridge/bridge_server_dispatch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_stall_limit.h"
#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "mvr/mvr_info.h"
#include "wire/commands.h"
#include "wire/log_text.h"
#include "wire/pod_json.h"
#include "wire/refusal.h"

namespace {

void Reply(DhThreadData* data, const char* name, std::string_view body) {
    QueueSendMessage(data, name, BuildMessage(name, body));
}

// Climbs from node through its parents, so the cost is the node's depth and not the size of the
// tree. The root counts as held by itself, and a null node is held by no tree.
bool TreeHolds(const sPodDir* root, const sPodDir* node) {
    for (; node; node = node->parent)
        if (node == root) return true;
    return false;
}

void FreeTreeNow(DhThreadData* data, sPodDir* root) {
    if (TreeHolds(root, data->scan_partition)) data->scan_partition = nullptr;
    FreeDeviceList(root);
}

// A tree the client is done with. A running scan may be hanging results under a
// partition of it, so while one is active the tree waits in retired_roots.
void RetireTree(DhThreadData* data, sPodDir* root) {
    if (!root) return;
    {
        // The lock covers only the test and the push. It is released before FreeTreeNow, so a long
        // free does not hold up a thread that needs scan_mutex.
        std::lock_guard<std::mutex> lock(data->scan_mutex);
        if (data->scan_active) {
            data->retired_roots.push_back(root);
            return;
        }
    }
    FreeTreeNow(data, root);
}

void FreeRetiredTrees(DhThreadData* data) {
    std::vector<sPodDir*> done;
    {
        std::lock_guard<std::mutex> lock(data->scan_mutex);
        if (data->scan_active || data->retired_roots.empty()) return;
        // Swapping empties the shared list under the lock and leaves the freeing for after it.
        done.swap(data->retired_roots);
    }
    // Only the worker starts scans, so none can start while these are freed.
    for (sPodDir* root : done) FreeTreeNow(data, root);
}

// The control commands carry a sequence number; only a number above the greatest
// one acted on is carried out.
bool TakeSequence(DhThreadData* data, const HelperCommand& command) {
    const uint64_t number = command.sequence;
    if (number <= data->last_seq) {
        std::string_view name = CommandNameOf(command.id);
        std::fprintf(stdout, "%.*s: sequence number %llu is not above %llu: dropped\n",
                     static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(number),
                     static_cast<unsigned long long>(data->last_seq));
        return false;
    }
    data->last_seq = number;
    return true;
}

void HandleGetDeviceList(DhThreadData* data) {
    sPodDir* root = GetDeviceList();
    if (!root) {
        // The client waits for a list; an empty one says there is nothing to show.
        std::fprintf(stderr, "GetDeviceList: the mounted volumes could not be listed; replying with no devices\n");
        root = NewPodDir("root", nullptr, nullptr);
    }
    const std::string json = ConvertPodDirToJson(root);
    sPodDir* old_root = data->device_root;
    data->device_root = root;
    RetireTree(data, old_root);
    int devices = 0;
    for (sPodDir* d = root->first_child; d; d = d->next_brother) ++devices;
    std::fprintf(stdout, "GetDeviceList: listed %d devices\n", devices);
    Reply(data, kCmdGetDeviceList, json);
}

// A refused image is answered with the reason, so the client need not wait out
// its time-out to say nothing.
void HandleAddDevice(DhThreadData* data, const HelperCommand& command) {
    const std::string& path = command.path;
    std::string why;
    sPodDir* device = AddDeviceAndPartition(data->device_root, path.c_str(), &data->client, &why);
    if (!device) {
        std::fprintf(stderr, "AddDeviceAndPartition: %s not added: %s\n", LogText(path, 256).c_str(), why.c_str());
        QueueSendMessage(data, kCmdAddDeviceAndPartition, BuildRefusalMessage(kCmdAddDeviceAndPartition, why));
        return;
    }
    std::fprintf(stdout, "AddDeviceAndPartition: added %s\n", LogText(path, 256).c_str());
    Reply(data, kCmdAddDeviceAndPartition, ConvertPodDirToJson(device));
}

void HandleFreeSubPodDir(DhThreadData* data, const HelperCommand& command) {
    const std::string& path = command.path;
    sPodDir* partition = FindPartition(data->device_root, path.c_str());
    if (!partition) {
        std::fprintf(stderr, "FreeSubPodDir: no partition %s in the device list\n", LogText(path, 256).c_str());
        return;
    }
    bool scanning_it;
    {
        std::lock_guard<std::mutex> lock(data->scan_mutex);
        scanning_it = data->scan_active && data->scan_partition == partition;
    }
    // The scan is still hanging results under this partition: end it first.
    if (scanning_it) {
        std::fprintf(stdout, "FreeSubPodDir: stopping the scan of %s first\n", LogText(path, 256).c_str());
        StopScanAndWait(data);
    }
    FreeSubPodDir(data->device_root, path.c_str());
    std::fprintf(stdout, "FreeSubPodDir: freed the scan results of %s\n", LogText(path, 256).c_str());
}

void HandleFreeDevicePartition(DhThreadData* data) {
    if (!data->device_root) return;
    sPodDir* root = data->device_root;
    // Cleared before the tree is retired, so a later AddDeviceAndPartition finds no list and is
    // refused.
    data->device_root = nullptr;
    RetireTree(data, root);
    std::fprintf(stdout, "FreeDevicePartition: freed the device list\n");
}

}  // namespace

void DispatchCommand(DhThreadData* data, HelperCommand& command) {
    switch (command.id) {
        case CommandId::kGetDeviceList:
            HandleGetDeviceList(data);
            break;
        case CommandId::kFindRecoveryDirList:
            StartScanTask(data, command);
            break;
        case CommandId::kAddDeviceAndPartition:
            HandleAddDevice(data, command);
            break;
        case CommandId::kFreeSubPodDir:
            HandleFreeSubPodDir(data, command);
            break;
        case CommandId::kFreeDevicePartition:
            HandleFreeDevicePartition(data);
            break;
        case CommandId::kPreviewSelectedFile:
            _RecoveryFile(*command.file, data, kCmdPreviewSelectedFile);
            break;
        case CommandId::kRecoverySelectedFileBegin:
            data->copying_batch = static_cast<int64_t>(command.sequence);
            break;
        case CommandId::kRecoverySelectedFile: {
            if (data->RecoveryStopped()) {
                std::fprintf(stdout, "RecoverySelectedFile: recovery was stopped; skipped\n");
                break;
            }
            _RecoveryFile(*command.file, data, kCmdRecoverySelectedFile);
            break;
        }
        case CommandId::kStopRecoveryFile:
            std::fprintf(stdout, "StopRecoveryFile: later copies of this batch are skipped\n");
            Reply(data, kCmdStopRecoveryFile, "{}");
            break;
        case CommandId::kPauseSearch:
        case CommandId::kResumeSearch:
        case CommandId::kStopSearch:
            CarryOutControl(data, command);
            break;
        case CommandId::kUnknown:
        case CommandId::kCopyProgress:
            break;
    }
}

// These must be the same commands that CarryOutControl has cases for. One accepted here without a
// case there would use up a sequence number and get no reply.
bool IsScanControl(CommandId id) {
    return id == CommandId::kPauseSearch || id == CommandId::kResumeSearch || id == CommandId::kStopSearch;
}

void CarryOutControl(DhThreadData* data, const HelperCommand& command) {
    if (!TakeSequence(data, command)) return;
    switch (command.id) {
        case CommandId::kPauseSearch:
            std::fprintf(stdout, "PauseSearch: %s\n", PauseScan(data) ? "the scan is paused" : "no running scan");
            Reply(data, kCmdPauseSearch, "{}");
            break;
        case CommandId::kResumeSearch:
            std::fprintf(stdout, "ResumeSearch: %s\n", ResumeScan(data) ? "the scan goes on" : "no paused scan");
            Reply(data, kCmdResumeSearch, "{}");
            break;
        case CommandId::kStopSearch:
            std::fprintf(stdout, "StopSearch: %s\n", StopScan(data) ? "the scan is stopping" : "no scan to stop");
            Reply(data, kCmdStopSearch, "{}");
            break;
        default:
            break;
    }
}

void* DoTask(void* thread_data) {
    auto* data = static_cast<DhThreadData*>(thread_data);
    bool write_failed = false;
    for (;;) {
        MessagePtr message = TakeMessage(data);
        if (message->kind == kMessageSend) {
            if (!write_failed && !SendToClient(data, message->text, message->send_text)) {
                // The client is going away; the monitor ends the helper shortly.
                write_failed = true;
                std::fprintf(stderr, "worker: writing %s to the client failed; later replies are dropped\n",
                             message->text.c_str());
            }
        } else if (message->kind == kMessageReceived) {
            DispatchCommand(data, *message->command);
            CommandDone(data);
        }
        message.reset();
        FreeRetiredTrees(data);
    }
    return nullptr;
}
