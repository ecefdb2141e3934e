// The client's side of the wire: the commands it sends, the messages it
// recognises, and the client tree built from reply records. Framing, splitting
// and the record JSON are the shared wire library's; this only adapts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "domain/zq_dir.h"
#include "wire/commands.h"
#include "wire/framing.h"


enum class ScanMessageKind { kFile, kPercent, kFinish };

struct Reply {
    CommandId name = CommandId::kUnknown;
    ScanMessageKind scan = ScanMessageKind::kFinish;  // for kFindRecoveryDirList
    std::string_view body;
};

// Splits one whole message from the helper (names as the wire library has them).
// False for one the client does not know.
bool ParseReply(std::string_view message, Reply* reply);

// Command texts.
std::string BuildDeviceListCommand();
std::string BuildFreeDevicePartitionCommand();
std::string BuildAddDeviceCommand(const std::string& image_path);
std::string BuildScanCommand(int type_mask, const std::string& partition_path);
std::string BuildFreeSubPodDirCommand(const std::string& partition_path);
std::string BuildControlCommand(const char* name, int number);
std::string BuildRecoveryBeginCommand(int count);
// The found file's record with path = target, UTF-8.
std::string BuildFileCommand(const char* name, const ZqFile& file, const std::string& target);

// A path may go between braces or into a record only when it cannot cut the
// stream: no "COMMAND:", and braces that balance.
bool IsSendablePath(std::string_view path);

// "{" + n + "}": n (0 when it does not read).
int ParsePercent(std::string_view body);
// "{" + text + "}": text, taken as is ("" when not brace-wrapped).
std::string BraceArgument(std::string_view body);

// Tree building from reply records (UTF-8). A device list reply without
// "children_dir" gives null with *ok true; a record that does not parse gives
// null with *ok false. Elements that do not parse are left out.
ZqDir* BuildDeviceList(std::string_view json, bool* ok);
ZqDir* BuildImageDevice(std::string_view json);
ZqFile* BuildFoundFile(std::string_view json);
