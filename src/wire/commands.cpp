/*
 * Turns one whole message into its parts and builds messages of the same shape. Both parsers go
 * through Match with their own table; the client's then cuts a sub-name off scan messages. The
 * body it leaves goes on to the brace, number and scan readers, which work on views without
 * copying. The builders run the other way, and all of them that make a full message end in
 * BuildMessage.
 */
#include "wire/commands.h"

#include <array>
#include <limits>

namespace {

constexpr std::array<CommandName, 12> kHelperTable{{
    {CommandId::kGetDeviceList, kCmdGetDeviceList},
    {CommandId::kFindRecoveryDirList, kCmdFindRecoveryDirList},
    {CommandId::kAddDeviceAndPartition, kCmdAddDeviceAndPartition},
    {CommandId::kFreeSubPodDir, kCmdFreeSubPodDir},
    {CommandId::kFreeDevicePartition, kCmdFreeDevicePartition},
    {CommandId::kPreviewSelectedFile, kCmdPreviewSelectedFile},
    {CommandId::kRecoverySelectedFileBegin, kCmdRecoverySelectedFileBegin},
    {CommandId::kRecoverySelectedFile, kCmdRecoverySelectedFile},
    {CommandId::kStopRecoveryFile, kCmdStopRecoveryFile},
    {CommandId::kPauseSearch, kCmdPauseSearch},
    {CommandId::kResumeSearch, kCmdResumeSearch},
    {CommandId::kStopSearch, kCmdStopSearch},
}};

constexpr std::array<CommandName, 10> kClientTable{{
    {CommandId::kGetDeviceList, kCmdGetDeviceList},
    {CommandId::kFindRecoveryDirList, kCmdFindRecoveryDirList},
    {CommandId::kAddDeviceAndPartition, kCmdAddDeviceAndPartition},
    {CommandId::kPreviewSelectedFile, kCmdPreviewSelectedFile},
    {CommandId::kRecoverySelectedFile, kCmdRecoverySelectedFile},
    {CommandId::kStopRecoveryFile, kCmdStopRecoveryFile},
    {CommandId::kPauseSearch, kCmdPauseSearch},
    {CommandId::kResumeSearch, kCmdResumeSearch},
    {CommandId::kStopSearch, kCmdStopSearch},
    {CommandId::kCopyProgress, kCmdCopyProgress},
}};

// Resets out first, so a failed match leaves kUnknown and empty views. The views on success point
// into message, which must outlive them.
bool Match(std::string_view message, std::span<const CommandName> table, ParsedMessage* out) {
    *out = ParsedMessage{};
    if (!message.starts_with(kCommandPrefix)) return false;
    std::string_view rest = message.substr(kCommandPrefix.size());
    for (const CommandName& entry : table) {
        // The colon test keeps a name from matching a longer one that starts with it, so
        // "StopSearchX:" is not StopSearch. The size test comes first because it makes the index
        // of the colon valid.
        if (rest.size() > entry.name.size() && rest.starts_with(entry.name) &&
            rest[entry.name.size()] == ':') {
            out->id = entry.id;
            out->name = rest.substr(0, entry.name.size());
            out->body = rest.substr(entry.name.size() + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

std::span<const CommandName> HelperCommandTable() { return kHelperTable; }
std::span<const CommandName> ClientMessageTable() { return kClientTable; }

std::string_view CommandNameOf(CommandId id) {
    // Looks in the helper's table alone, so kCopyProgress, which only the client's table holds,
    // gives an empty view too.
    for (const CommandName& entry : kHelperTable)
        if (entry.id == id) return entry.name;
    return {};
}

bool ParseHelperCommand(std::string_view message, ParsedMessage* out) {
    return Match(message, kHelperTable, out);
}

bool ParseClientMessage(std::string_view message, ParsedMessage* out) {
    if (!Match(message, kClientTable, out)) return false;
    if (out->id == CommandId::kFindRecoveryDirList) {
        for (std::string_view sub : {std::string_view(kScanSubFile),
                                     std::string_view(kScanSubPercent),
                                     std::string_view(kScanSubFinish)}) {
            // "percent:{42}" becomes sub-name "percent" and body "{42}". The sub-name is cut
            // first, since the next statement moves body past it.
            if (out->body.size() > sub.size() && out->body.starts_with(sub) &&
                out->body[sub.size()] == ':') {
                out->sub_name = out->body.substr(0, sub.size());
                out->body = out->body.substr(sub.size() + 1);
                break;
            }
        }
    }
    return true;
}

bool ReadBraceArgument(std::string_view body, std::string_view* argument) {
    // The length test must come first: front and back need a character, and size minus 2 would
    // wrap below two. Only the outer braces count, so "{/a}b}" gives "/a}b".
    if (body.size() < 2 || body.front() != '{' || body.back() != '}') return false;
    *argument = body.substr(1, body.size() - 2);
    return true;
}

bool ReadDecimal(std::string_view text, uint64_t* number) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because the product itself could wrap. With value
        // 1844674407370955161 the digit 5 still passes and gives the 64-bit maximum; for 6 the
        // limit drops to 1844674407370955160 and the text is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

bool ReadBraceNumber(std::string_view body, uint64_t* number) {
    std::string_view inner;
    if (!ReadBraceArgument(body, &inner)) return false;
    // ReadDecimal refuses empty text, so "{}" has to be handled before it is called.
    if (inner.empty()) {
        *number = 0;
        return true;
    }
    return ReadDecimal(inner, number);
}

bool SplitScanArgument(std::string_view argument, uint32_t* mask, std::string_view* path) {
    size_t colon = argument.find(':');
    // A colon at the very end means an empty path. "5:/a:b" splits into mask 5 and path "/a:b";
    // both outputs are written only once everything has passed.
    if (colon == std::string_view::npos || colon + 1 == argument.size()) return false;
    uint64_t value = 0;
    if (!ReadDecimal(argument.substr(0, colon), &value) ||
        value > std::numeric_limits<uint32_t>::max())
        return false;
    *mask = static_cast<uint32_t>(value);
    *path = argument.substr(colon + 1);
    return true;
}

std::string BuildMessage(std::string_view name, std::string_view body) {
    std::string m;
    // The 1 is for the colon after the name; the prefix already brings its own.
    m.reserve(kCommandPrefix.size() + name.size() + 1 + body.size());
    m.append(kCommandPrefix).append(name).append(1, ':').append(body);
    return m;
}

std::string BuildBraceMessage(std::string_view name, std::string_view argument) {
    std::string body;
    body.reserve(argument.size() + 2);
    body.append(1, '{').append(argument).append(1, '}');
    return BuildMessage(name, body);
}

std::string BuildNumberMessage(std::string_view name, uint64_t number) {
    return BuildBraceMessage(name, std::to_string(number));
}

std::string BuildScanProgressMessage(std::string_view sub_name, std::string_view body) {
    std::string tail;
    tail.reserve(sub_name.size() + 1 + body.size());
    // For "percent" and "{42}" the tail is "percent:{42}", which ParseClientMessage takes apart
    // again.
    tail.append(sub_name).append(1, ':').append(body);
    return BuildMessage(kCmdFindRecoveryDirList, tail);
}

std::string BuildScanPercentMessage(uint64_t percent) {
    return BuildScanProgressMessage(kScanSubPercent, "{" + std::to_string(percent) + "}");
}

std::string BuildScanArgument(uint32_t mask, std::string_view path) {
    std::string a = std::to_string(mask);
    a.append(1, ':').append(path);
    return a;
}

bool IsSafeRawArgument(std::string_view argument) {
    // Raw arguments have no escapes, so text holding the prefix can only be turned down here, not
    // rewritten.
    return argument.find(kCommandPrefix) == std::string_view::npos;
}
