// Command names, splitting one message into name, sub-name and body, readers for
// brace arguments, and builders for outgoing messages. Every reader returns false
// for what does not fit, and the caller drops the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view kCommandPrefix = "COMMAND:";

inline constexpr char kCmdGetDeviceList[] = "GetDeviceList";
inline constexpr char kCmdFindRecoveryDirList[] = "FindRecoveryDirList";
inline constexpr char kCmdAddDeviceAndPartition[] = "AddDeviceAndPartition";
inline constexpr char kCmdFreeSubPodDir[] = "FreeSubPodDir";
inline constexpr char kCmdFreeDevicePartition[] = "FreeDevicePartition";
inline constexpr char kCmdPreviewSelectedFile[] = "PreviewSelectedFile";
inline constexpr char kCmdRecoverySelectedFileBegin[] = "kRecoverySelectedFileBegin";
inline constexpr char kCmdRecoverySelectedFile[] = "RecoverySelectedFile";
inline constexpr char kCmdStopRecoveryFile[] = "StopRecoveryFile";
inline constexpr char kCmdPauseSearch[] = "PauseSearch";
inline constexpr char kCmdResumeSearch[] = "ResumeSearch";
inline constexpr char kCmdStopSearch[] = "StopSearch";
// Helper to client only: progress within one copy (copy_answer.h).
inline constexpr char kCmdCopyProgress[] = "CopyProgress";

// Sub-names of a scan's progress messages ("COMMAND:FindRecoveryDirList:file:{...}").
inline constexpr char kScanSubFile[] = "file";
inline constexpr char kScanSubPercent[] = "percent";
inline constexpr char kScanSubFinish[] = "finish";

enum class CommandId {
    kUnknown,
    kGetDeviceList,
    kFindRecoveryDirList,
    kAddDeviceAndPartition,
    kFreeSubPodDir,
    kFreeDevicePartition,
    kPreviewSelectedFile,
    kRecoverySelectedFileBegin,
    kRecoverySelectedFile,
    kStopRecoveryFile,
    kPauseSearch,
    kResumeSearch,
    kStopSearch,
    kCopyProgress,
};

struct CommandName {
    CommandId id;
    std::string_view name;
};

// The helper matches the client's commands in this order.
std::span<const CommandName> HelperCommandTable();
// The client matches the helper's messages in this order.
std::span<const CommandName> ClientMessageTable();
// The wire name of id ("" for kUnknown).
std::string_view CommandNameOf(CommandId id);

// One message split up. Views point into the message text.
struct ParsedMessage {
    CommandId id = CommandId::kUnknown;
    std::string_view name;
    // "file", "percent" or "finish" for a scan's progress on the client side, else empty.
    std::string_view sub_name;
    // Everything after "name:" (or "name:sub:") to the end of the message.
    std::string_view body;
};

// Splits a message from the client, as the helper reads it. The message must start
// with "COMMAND:"; the name is matched by prefix in table order and must be followed
// by ":". False (id kUnknown) when nothing matches.
bool ParseHelperCommand(std::string_view message, ParsedMessage* out);
// Splits a message from the helper, as the client reads it. For FindRecoveryDirList
// a leading "file:", "percent:" or "finish:" becomes the sub-name; anything else
// under that name keeps an empty sub-name (the client takes it as the scan's end).
bool ParseClientMessage(std::string_view message, ParsedMessage* out);

// "{" + text + "}" -> text, taken as is. False when the body is shorter than two
// bytes or does not start with "{" and end with "}".
bool ReadBraceArgument(std::string_view body, std::string_view* argument);
// "{" + decimal digits + "}" -> the number; "{}" reads as 0. False for anything else
// (signs, blanks, other characters, more than fits in 64 bits).
bool ReadBraceNumber(std::string_view body, uint64_t* number);
// Plain decimal digits (at least one) -> the number; false otherwise or on overflow.
bool ReadDecimal(std::string_view text, uint64_t* number);
// FindRecoveryDirList's argument "mask:path", split at the first ":" (the path may
// hold more). False when there is no ":", the mask is not decimal or does not fit in
// 32 bits, or the path is empty.
bool SplitScanArgument(std::string_view argument, uint32_t* mask, std::string_view* path);

// "COMMAND:" + name + ":" + body.
std::string BuildMessage(std::string_view name, std::string_view body);
// "COMMAND:" + name + ":{" + argument + "}" (argument raw, not escaped).
std::string BuildBraceMessage(std::string_view name, std::string_view argument);
// "COMMAND:" + name + ":{" + decimal number + "}".
std::string BuildNumberMessage(std::string_view name, uint64_t number);
// "COMMAND:FindRecoveryDirList:" + sub_name + ":" + body.
std::string BuildScanProgressMessage(std::string_view sub_name, std::string_view body);
// "COMMAND:FindRecoveryDirList:percent:{" + decimal percentage + "}".
std::string BuildScanPercentMessage(uint64_t percent);
// mask in decimal + ":" + path.
std::string BuildScanArgument(uint32_t mask, std::string_view path);
// A raw argument may not contain "COMMAND:" (it would cut the stream in two there).
bool IsSafeRawArgument(std::string_view argument);
