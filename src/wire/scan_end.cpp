/*
 * Turns a ScanEnd into the JSON object that a finish message carries, and back again. Both
 * directions use the key and word constants below, so a change to one of them reaches the writer
 * and the reader together. The reader starts from a default ScanEnd and fills in what it
 * recognises, so each early return hands back a plain end.
 */
#include "wire/scan_end.h"

#include "wire/json.h"
#include "wire/pod_json.h"

namespace {
constexpr char kErrorKey[] = "error";
constexpr char kErrnoKey[] = "errno";
constexpr std::string_view kUnreadable = "unreadable";
constexpr std::string_view kEmpty = "empty";
constexpr std::string_view kFailed = "failed";
}  // namespace

std::string BuildScanEndBody(const ScanEnd& end) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    if (end.trouble == ScanEndTrouble::kUnreadable || end.trouble == ScanEndTrouble::kFailed) {
        const std::string_view kind = end.trouble == ScanEndTrouble::kFailed ? kFailed : kUnreadable;
        writer.Key(kErrorKey);
        writer.String(kind.data(), static_cast<rapidjson::SizeType>(kind.size()));
        writer.Key(kErrnoKey);
        // Written even when it is 0; kFailed with error 12 gives {"error":"failed","errno":12}.
        writer.Int(end.error);
    } else if (end.trouble == ScanEndTrouble::kEmpty) {
        writer.Key(kErrorKey);
        writer.String(kEmpty.data(), static_cast<rapidjson::SizeType>(kEmpty.size()));
    }
    writer.EndObject();
    return std::string(out.GetString(), out.GetSize());
}

ScanEnd ReadScanEndBody(std::string_view body) {
    ScanEnd end;
    rapidjson::Document doc;
    if (!ParseJsonObject(body, &doc)) return end;
    const rapidjson::Value& object = doc;
    auto error = object.FindMember(kErrorKey);
    if (error == object.MemberEnd() || !error->value.IsString()) return end;
    // Taking the length from the value compares a string with an embedded zero byte whole, so it
    // matches no kind.
    const std::string_view kind(error->value.GetString(), error->value.GetStringLength());
    if (kind == kEmpty) {
        end.trouble = ScanEndTrouble::kEmpty;
    } else if (kind == kUnreadable || kind == kFailed) {
        end.trouble = kind == kFailed ? ScanEndTrouble::kFailed : ScanEndTrouble::kUnreadable;
        auto number = object.FindMember(kErrnoKey);
        // A missing errno, or one that does not fit an int such as 3000000000, leaves error at 0
        // but keeps the trouble.
        if (number != object.MemberEnd() && number->value.IsInt()) end.error = number->value.GetInt();
    }
    return end;
}
