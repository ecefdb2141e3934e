// PreviewSelectedFile and RecoverySelectedFile on the worker thread: copy one found
// file out of the scanned partition into a file created as the client, then reply
// with the target path as it was sent.
#include <cstdio>
#include <string>

#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "mvr/mvr_info.h"
#include "wire/pod_json.h"

int RecoverCallbackServer(uint64_t, uint64_t, sPodFile*, void*) { return 0; }

void _RecoveryFile(const char* body, DhThreadData* data, const char* command_name) {
    sPodFile* file = ConvertJsonToPodFile(body ? body : "");
    if (!file) {
        fprintf(stderr, "%s: body is not a file record: dropped\n", command_name);
        return;
    }
    std::string target = file->path ? file->path : "";
    int read_fd = data->scan_partition ? data->scan_partition->read_fd : -1;
    if (target.empty())
        fprintf(stderr, "%s: no target path given\n", command_name);
    else
        BridgeRecoveryFile(data->service, file, target.c_str(), read_fd, RecoverCallbackServer, nullptr,
                           &data->client);
    QueueSendMessage(data, command_name, std::string("COMMAND:") + command_name + ":{" + target + "}");
    FreePodFile(file);
}
