#include "wire/refusal.h"

#include "wire/commands.h"
#include "wire/json.h"
#include "wire/pod_json.h"

namespace {
constexpr char kRefusedKey[] = "refused";
}

std::string BuildRefusalMessage(std::string_view name, std::string_view reason) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key(kRefusedKey);
    writer.String(reason.data(), static_cast<rapidjson::SizeType>(reason.size()));
    writer.EndObject();
    return BuildMessage(name, std::string_view(out.GetString(), out.GetSize()));
}

bool ReadRefusal(std::string_view body, std::string* reason) {
    rapidjson::Document doc;
    if (!ParseJsonObject(body, &doc) || doc.MemberCount() != 1) return false;
    auto member = doc.FindMember(kRefusedKey);
    if (member == doc.MemberEnd() || !member->value.IsString()) return false;
    reason->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}
