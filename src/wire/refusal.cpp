/*
 * Carries a refusal's reason as a message body holding a JSON object with a single text member,
 * and recognises such a body when it arrives. Both directions use the same key, so they must
 * change together.
 */
#include "wire/refusal.h"

#include "wire/commands.h"
#include "wire/json.h"
#include "wire/pod_json.h"

namespace {
constexpr char kRefusedKey[] = "refused";
}

std::string BuildRefusalMessage(std::string_view name, std::string_view reason) {
    // The text would cut the stream in two where it holds the message prefix.
    std::string text(reason);
    // Overwriting the prefix's last character keeps the length, so the search can resume at the
    // same position.
    for (size_t at = text.find(kCommandPrefix); at != std::string::npos; at = text.find(kCommandPrefix, at))
        text[at + kCommandPrefix.size() - 1] = ' ';
    reason = text;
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
    // A body with further members is not taken for a refusal; reason is written only on success.
    if (!ParseJsonObject(body, &doc) || doc.MemberCount() != 1) return false;
    // The one member: its name and a text.
    const auto& member = *doc.MemberBegin();
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) != kRefusedKey ||
        !member.value.IsString())
        return false;
    reason->assign(member.value.GetString(), member.value.GetStringLength());
    return true;
}
