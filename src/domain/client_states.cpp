/*
 * Defines the process-wide atomics, which start with nothing under way.
 */
#include "domain/client_states.h"

std::atomic<ScanState> gOperateFileStatus{ScanState::kNone};
std::atomic<RecoveryState> gRecoveryFileStatus{RecoveryState::kIdle};
std::atomic<int> gTimeStamp{0};
