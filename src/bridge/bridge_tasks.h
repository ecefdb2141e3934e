// Work the helper's worker hands off or runs for scans and copies.
#pragma once

#include "bridge/bridge_command.h"

struct DhThreadData;

// FindRecoveryDirList with its mask and partition path. Looks the partition up,
// waits for any earlier scan to end, and starts the scan thread; when the scan
// cannot start, ends any earlier scan all the same and queues a finish message
// after that scan's.
void StartScanTask(DhThreadData* data, const HelperCommand& command);

// PreviewSelectedFile and RecoverySelectedFile, on the worker thread: copy the
// found file to the record's path and queue the path reply.
void _RecoveryFile(const sPodFile& file, DhThreadData* data, const char* command_name);
