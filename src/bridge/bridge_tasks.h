// Work the helper's worker hands off or runs for scans and copies.
#pragma once

struct DhThreadData;

// FindRecoveryDirList: argument is "mask:partition path". Looks the partition up,
// waits for any earlier scan to end, and starts the scan thread; when the scan
// cannot start, ends any earlier scan all the same and queues a finish message
// after that scan's.
void StartScanTask(DhThreadData* data, const char* argument);

// PreviewSelectedFile and RecoverySelectedFile, on the worker thread: copy the
// found file described by the JSON body to its "path" and queue the path reply.
void _RecoveryFile(const char* body, DhThreadData* data, const char* command_name);
