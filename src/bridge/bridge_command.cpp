#include "bridge/bridge_command.h"

#include <algorithm>
#include <cstdio>

#include "wire/log_text.h"
#include "wire/pod_json.h"

namespace {

// "{" + path + "}" (or "{mask:path}"). A zero byte cannot be part of a path and
// would cut the C string the services get, so that the command would act on
// another path than the one it names: such a body counts as malformed.
bool ReadPathArgument(std::string_view body, std::string* argument) {
    std::string_view text;
    if (!ReadBraceArgument(body, &text) || text.find('\0') != std::string_view::npos) return false;
    argument->assign(text);
    return true;
}

bool Drop(const char* name, const char* why) {
    std::fprintf(stderr, "%s: %s: dropped\n", name, why);
    return false;
}

bool ParseScanArgument(std::string_view body, HelperCommand* out) {
    std::string text;
    if (!ReadPathArgument(body, &text))
        return Drop(kCmdFindRecoveryDirList, "body is not a brace-wrapped mask and path");
    std::string_view path;
    if (!SplitScanArgument(text, &out->mask, &path)) {
        std::fprintf(stderr, "FindRecoveryDirList: bad argument \"%s\": no scan\n", LogText(text).c_str());
        out->bad_scan_argument = true;
        out->path = std::move(text);
        return true;
    }
    out->path.assign(path);
    return true;
}

}  // namespace

bool ParseCommand(std::string_view message, HelperCommand* out) {
    ParsedMessage parsed;
    if (!ParseHelperCommand(message, &parsed)) {
        std::string_view head = message.substr(0, std::min<size_t>(message.size(), 48));
        std::fprintf(stdout, "ignored a message with an unknown command: %s\n", LogText(head, 64).c_str());
        return false;
    }
    out->id = parsed.id;
    switch (parsed.id) {
        case CommandId::kFindRecoveryDirList:
            return ParseScanArgument(parsed.body, out);
        case CommandId::kAddDeviceAndPartition:
            if (!ReadPathArgument(parsed.body, &out->path) || out->path.empty())
                return Drop(kCmdAddDeviceAndPartition, "body is not a brace-wrapped path");
            return true;
        case CommandId::kFreeSubPodDir:
            if (!ReadPathArgument(parsed.body, &out->path))
                return Drop(kCmdFreeSubPodDir, "body is not a brace-wrapped path");
            return true;
        case CommandId::kPreviewSelectedFile:
        case CommandId::kRecoverySelectedFile: {
            // Read as a C string, as the services get it: a zero byte ends the text.
            out->file.reset(ConvertJsonToPodFile(std::string(parsed.body).c_str()));
            if (!out->file) {
                std::string name(parsed.name);
                return Drop(name.c_str(), "body is not a file record");
            }
            return true;
        }
        case CommandId::kPauseSearch:
        case CommandId::kResumeSearch:
        case CommandId::kStopSearch:
            if (!ReadBraceNumber(parsed.body, &out->sequence)) {
                std::string name(parsed.name);
                return Drop(name.c_str(), "body is not a sequence number");
            }
            return true;
        default:
            return true;
    }
}
