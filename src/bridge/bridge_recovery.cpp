// PreviewSelectedFile and RecoverySelectedFile on the worker thread: copy one found
// file out of the scanned partition into a file created as the client, then reply
// with the target path as it was sent. A copy that was refused or failed, for a
// recovery or a preview, is answered with its target and why instead (the client
// counts a recovery as failed, and says why a preview shows nothing).
//
// While a recovery copy runs, the worker (the socket's one writer, busy with the
// copy) tells the client the bytes copied so far a few times a second: the client
// moves its bar within a large file, and knows the helper is alive and working.
// A stop the reader has seen ends the copy at its next piece. The answer, too,
// is written as soon as the copy is over.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bridge/bridge_stall_limit.h"
#include "bridge/bridge_tasks.h"
#include "bridge/bridge_thread_data.h"
#include "engine/engine.h"
#include "mvr/mvr_info.h"
#include "wire/commands.h"
#include "wire/copy_answer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// A number a test sets in the helper's environment; 0 when unset or not a number.
uint64_t TestSetting(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0') return 0;
    std::fprintf(stderr, "recovery: %s=%llu (a test setting)\n", name, value);
    return static_cast<uint64_t>(value);
}

// Tests only: PICTAVO_TEST_COPY_PACE (bytes per second) holds recovery copies to
// that pace, so that a test sees a large file's copy in the middle.
uint64_t TestCopyPace() {
    static const uint64_t pace = TestSetting("PICTAVO_TEST_COPY_PACE");
    return pace;
}

// Tests only: PICTAVO_TEST_COPY_HOLD (bytes) holds each recovery copy once that
// many bytes are copied until a stop comes, so that a test's stop lands in the
// middle of the file however slowly the machine runs. The hold is bounded: the
// copy goes on after kTestHoldLimit without a stop, or at once when the client's
// connection is gone (no stop can come then).
uint64_t TestCopyHold() {
    static const uint64_t hold = TestSetting("PICTAVO_TEST_COPY_HOLD");
    return hold;
}
constexpr auto kTestHoldLimit = std::chrono::minutes(2);

struct CopyWatch {
    DhThreadData* data = nullptr;
    std::string target;
    Clock::time_point started = Clock::now();
    Clock::time_point last_told = Clock::now();
    bool held = false;
};

// The bytes copied so far to the client, a few times a second.
void TellProgress(CopyWatch* watch, uint64_t copied) {
    const Clock::time_point now = Clock::now();
    if (now - watch->last_told < kProgressEvery) return;
    watch->last_told = now;
    // A failed write is the worker's to notice with its next reply.
    SendToClient(watch->data, kCmdCopyProgress, BuildCopyProgressMessage(watch->target, copied));
}

// The test hold: waits for a stop, telling the bytes copied meanwhile as a
// slow copy would; true if the stop came. It ends too once the reader reads no more.
bool HoldForStop(CopyWatch* watch, uint64_t copied) {
    watch->held = true;
    const Clock::time_point until = Clock::now() + kTestHoldLimit;
    while (!watch->data->RecoveryStopped() && !watch->data->reading_ended.load() && Clock::now() < until) {
        TellProgress(watch, copied);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return watch->data->RecoveryStopped();
}

// The copy's callback: (size, bytes still to copy). Runs on the worker.
int RecoverCallbackServer(uint64_t size, uint64_t remaining, sPodFile*, void* user_data) {
    auto* watch = static_cast<CopyWatch*>(user_data);
    if (!watch) return 0;
    if (watch->data->RecoveryStopped()) return kEngineStop;
    const uint64_t copied = size >= remaining ? size - remaining : 0;
    if (uint64_t pace = TestCopyPace(); pace > 0)
        std::this_thread::sleep_until(watch->started + std::chrono::microseconds(copied * 1000000 / pace));
    if (uint64_t hold = TestCopyHold(); hold > 0 && copied >= hold && !watch->held && HoldForStop(watch, copied))
        return kEngineStop;
    TellProgress(watch, copied);
    return 0;
}

}  // namespace

void _RecoveryFile(const sPodFile& file, DhThreadData* data, const char* command_name) {
    std::string target = file.path ? file.path : "";
    std::string failure;
    const bool recovery = std::strcmp(command_name, kCmdRecoverySelectedFile) == 0;
    if (target.empty()) {
        fprintf(stderr, "%s: no target path given\n", command_name);
        failure = "no target path given";
    } else {
        // A preview is small and nobody stops it: it goes unwatched.
        CopyWatch watch{data, target};
        RecoveryFileFromPartition(&file, target.c_str(), data->scan_partition, RecoverCallbackServer,
                                  recovery ? &watch : nullptr, &data->client, &failure);
    }
    // A preview's answer is queued behind the file commands, as before.
    if (!recovery) {
        QueueSendMessage(data, command_name,
                         failure.empty() ? BuildBraceMessage(command_name, target)
                                         : BuildCopyFailedMessage(command_name, target, failure));
        return;
    }
    // The answer goes out before the worker takes the batch's next file (queued,
    // it would wait behind the file commands already received, and the client's
    // count would lag a window of files behind the copies).
    SendToClient(data, command_name,
                 failure.empty() ? BuildBraceMessage(command_name, target)
                                 : BuildCopyFailedMessage(command_name, target, failure));
}
