// A command from the client in its typed form: the reader parses each message once,
// as it arrives, and the worker acts on what it queued.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "wire/commands.h"
#include "wire/pod.h"

struct PodFileFree {
    void operator()(sPodFile* file) const { FreePodFile(file); }
};
using PodFilePtr = std::unique_ptr<sPodFile, PodFileFree>;

struct HelperCommand {
    CommandId id = CommandId::kUnknown;
    // AddDeviceAndPartition, FreeSubPodDir: the path; FindRecoveryDirList: the
    // partition's path (or, for an argument that is not "mask:path", the argument).
    std::string path;
    uint32_t mask = 0;            // FindRecoveryDirList
    bool bad_scan_argument = false;  // FindRecoveryDirList: answered with a finish, no scan
    uint64_t sequence = 0;        // PauseSearch, ResumeSearch, StopSearch
    PodFilePtr file;              // PreviewSelectedFile, RecoverySelectedFile; its path is the target
};

// Parses one message from the client. False, with a log line saying why, when the
// message is to be dropped without a reply: an unknown name, or a body that does
// not fit its command.
bool ParseCommand(std::string_view message, HelperCommand* out);

// Bytes the parsed command holds, for the queue's limit.
inline size_t CommandFootprint(const HelperCommand& command) {
    size_t bytes = command.path.capacity();
    if (const sPodFile* file = command.file.get()) {
        bytes += sizeof(sPodFile);
        for (const char* text : {file->name, file->dir, file->path})
            if (text) bytes += std::strlen(text) + 1;
    }
    return bytes;
}
