/*
 * Writes and reads the two JSON bodies that concern one file copy, its failure and its progress,
 * and also reads the plain brace form of a success. Both builders pass their finished JSON through
 * WithoutMessagePrefix before BuildMessage adds the real prefix. Both readers demand an object
 * with exactly the two expected members.
 */
#include "wire/copy_answer.h"

#include "wire/commands.h"
#include "wire/json.h"
#include "wire/pod_json.h"

namespace {

constexpr char kPathKey[] = "path";
constexpr char kFailedKey[] = "failed";
constexpr char kCopiedKey[] = "copied";

// "COMMAND:" can only stand inside one of the strings: its colon as an escape
// reads back the same.
std::string WithoutMessagePrefix(std::string json) {
    // The prefix without its colon, then the six characters of the JSON escape, which a parser
    // turns back into a colon.
    const std::string escaped = std::string(kCommandPrefix.substr(0, kCommandPrefix.size() - 1)) + "\\u003a";
    // Searching on from the same place ends, because the replacement no longer contains the
    // prefix.
    for (size_t at = json.find(kCommandPrefix); at != std::string::npos; at = json.find(kCommandPrefix, at))
        json.replace(at, kCommandPrefix.size(), escaped);
    return json;
}

bool ReadString(const rapidjson::Document& doc, const char* key, std::string* out) {
    auto member = doc.FindMember(key);
    if (member == doc.MemberEnd() || !member->value.IsString()) return false;
    // The length is passed along so that a zero byte inside the string does not cut it short.
    out->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

}  // namespace

std::string BuildCopyFailedMessage(std::string_view name, std::string_view target, std::string_view reason) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key(kPathKey);
    writer.String(target.data(), static_cast<rapidjson::SizeType>(target.size()));
    writer.Key(kFailedKey);
    writer.String(reason.data(), static_cast<rapidjson::SizeType>(reason.size()));
    writer.EndObject();
    return BuildMessage(name, WithoutMessagePrefix(std::string(out.GetString(), out.GetSize())));
}

bool ReadCopyAnswer(std::string_view body, CopyAnswer* answer) {
    *answer = CopyAnswer{};
    rapidjson::Document doc;
    // The object form is tried first: it too starts and ends with braces, so ReadBraceArgument
    // would accept it as a successful target.
    if (ParseJsonObject(body, &doc) && doc.MemberCount() == 2 && ReadString(doc, kPathKey, &answer->target) &&
        ReadString(doc, kFailedKey, &answer->reason)) {
        answer->failed = true;
        return true;
    }
    // The path may have been stored before the second member proved missing or not a string.
    answer->target.clear();
    answer->reason.clear();
    std::string_view target;
    if (!ReadBraceArgument(body, &target)) return false;
    answer->target.assign(target);
    return true;
}

std::string BuildCopyProgressMessage(std::string_view target, uint64_t copied) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key(kPathKey);
    writer.String(target.data(), static_cast<rapidjson::SizeType>(target.size()));
    writer.Key(kCopiedKey);
    writer.Uint64(copied);
    writer.EndObject();
    return BuildMessage(kCmdCopyProgress, WithoutMessagePrefix(std::string(out.GetString(), out.GetSize())));
}

bool ReadCopyProgress(std::string_view body, std::string* target, uint64_t* copied) {
    rapidjson::Document doc;
    if (!ParseJsonObject(body, &doc) || doc.MemberCount() != 2 || !ReadString(doc, kPathKey, target)) return false;
    auto member = doc.FindMember(kCopiedKey);
    // Negative numbers and fractions are refused. By now target has been written, so callers
    // should use it only when the result is true.
    if (member == doc.MemberEnd() || !member->value.IsUint64()) return false;
    *copied = member->value.GetUint64();
    return true;
}
