// The desktop program's process-wide states and the codes its events carry.
// The pages, the client layer and the headless client use these names only.
#pragma once

#include <atomic>

// The scan, as the pages and the client layer see it.
enum class ScanState : int {
    kNone = 0,      // no scan started yet
    kScanning = 1,  // sent to the helper (and after Resume)
    kPaused = 2,
    kStopped = 3,   // stopped by the user; its end is still to come
    kFinished = 4,  // its end was reported
};

// The recovery batch.
enum class RecoveryState : int {
    kIdle = 0,           // none, or the last one is over
    kRecovering = 1,
    kStopRequested = 3,  // the user pressed Stop; the end is still to come
};

// The int of wxEVT_SCAN_PARTITION_TASK: 0 to 100 is a percentage (0 with a
// found file as client data: a new type folder), or the end of the scan.
inline constexpr int kScanEventEnded = -1;

// The int of wxEVT_WRITE_FILE_TASK.
enum WriteFileEvent : int {
    kWriteRefused = -1,    // nothing was sent; the string says why
    kWriteBatchOver = 0,   // every file answered, or the stop acknowledged
    kWriteFileCopied = 1,  // one file copied (string: the target)
    kWriteFileFailed = 2,  // one copy failed (string: the target)
    kWriteFileProgress = 3,  // bytes copied within a file moved (counts in the query)
};

// The int of wxEVT_ADD_DEVICE_PARTITION.
enum AddDeviceEvent : int {
    kImageAdded = 0,    // client data: the image device, null when the reply did not parse
    kImageRefused = 1,  // the helper refused the image; the string says why
};

// The int of wxEVT_GET_DEVICE_LIST.
enum DeviceListEvent : int {
    kDeviceListRead = 0,
    kDeviceListUnreadable = 1,  // the helper's reply did not parse
};

extern std::atomic<ScanState> gOperateFileStatus;
extern std::atomic<RecoveryState> gRecoveryFileStatus;
// The last pause, resume, stop or stop-recovery number sent.
extern std::atomic<int> gTimeStamp;
