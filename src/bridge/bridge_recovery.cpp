// PreviewSelectedFile and RecoverySelectedFile on the worker thread: copy one found
// file out of the scanned partition into a file created as the client, then reply
// with the target path as it was sent. A copy that was refused or failed, for a
// recovery or a preview, is answered with its target and why instead (the client
// counts a recovery as failed, and says why a preview shows nothing).
#include <cstdio>
#include <string>

#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "mvr/mvr_info.h"
#include "wire/commands.h"
#include "wire/copy_answer.h"

int RecoverCallbackServer(uint64_t, uint64_t, sPodFile*, void*) { return 0; }

void _RecoveryFile(const sPodFile& file, DhThreadData* data, const char* command_name) {
    std::string target = file.path ? file.path : "";
    std::string failure;
    if (target.empty()) {
        fprintf(stderr, "%s: no target path given\n", command_name);
        failure = "no target path given";
    } else {
        RecoveryFileFromPartition(&file, target.c_str(), data->scan_partition, RecoverCallbackServer, nullptr,
                                  &data->client, &failure);
    }
    if (!failure.empty())
        QueueSendMessage(data, command_name, BuildCopyFailedMessage(command_name, target, failure));
    else
        QueueSendMessage(data, command_name, BuildBraceMessage(command_name, target));
}
