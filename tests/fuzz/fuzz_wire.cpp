// Hammers the message splitter with random chunking, then every reader of a message:
// both command tables, the brace readers, the scan argument, the record JSON and
// the refusal and copy-failure answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/commands.h"
#include "wire/copy_answer.h"
#include "wire/framing.h"
#include "wire/pod_json.h"
#include "wire/refusal.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

void ReadBody(const ParsedMessage& p) {
    std::string_view argument;
    uint64_t number = 0;
    uint32_t mask = 0;
    std::string_view path;
    if (ReadBraceArgument(p.body, &argument)) {
        Check(argument.size() + 2 == p.body.size());
        SplitScanArgument(argument, &mask, &path);
    }
    ReadBraceNumber(p.body, &number);

    if (sPodFile* f = ConvertJsonToPodFile(p.body.data(), p.body.size())) {
        // What was read writes back and reads again to the same record.
        std::string again = ConvertPodFileToJson(f);
        Check(again.find(kCommandPrefix) == std::string::npos);
        sPodFile* g = ConvertJsonToPodFile(again.c_str());
        Check(g != nullptr);
        Check(g->offset == f->offset && g->size == f->size);
        Check(g->block_size == f->block_size);
        Check((!f->name && !g->name) || (f->name && g->name && !strcmp(f->name, g->name)));
        FreePodFile(g);
        FreePodFile(f);
    }
    // A refusal reads back from the message built for it, and that message is one.
    std::string why;
    if (ReadRefusal(p.body, &why)) {
        std::string message = BuildRefusalMessage(p.name, why);
        Check(message.find(kCommandPrefix, kCommandPrefix.size()) == std::string::npos);
        std::string why_again;
        Check(ReadRefusal(std::string_view(message).substr(kCommandPrefix.size() + p.name.size() + 1), &why_again));
        if (why.find(kCommandPrefix) == std::string::npos) Check(why_again == why);
    }
    // A copy's failure reads back whole from the message built for it.
    CopyAnswer answer;
    if (ReadCopyAnswer(p.body, &answer) && answer.failed) {
        std::string message = BuildCopyFailedMessage(p.name, answer.target, answer.reason);
        Check(message.find(kCommandPrefix, kCommandPrefix.size()) == std::string::npos);
        CopyAnswer again;
        Check(ReadCopyAnswer(std::string_view(message).substr(kCommandPrefix.size() + p.name.size() + 1), &again));
        Check(again.failed && again.target == answer.target && again.reason == answer.reason);
    }
    rapidjson::Document doc;
    if (ParseJsonObject(p.body, &doc)) {
        PodDirRecord dir;
        ParsePodDirRecord(doc, &dir);
        PodFileRecord file;
        if (ParsePodFileRecord(doc, &file)) {
            PodFileRecord back;
            const std::string text = PodFileRecordToJson(file);
            Check(text.find(kCommandPrefix) == std::string::npos);
            Check(ParsePodFileRecordText(text, &back));
            Check(back.name == file.name && back.dir == file.dir && back.path == file.path &&
                  back.size == file.size && back.block_size == file.block_size);
        }
        if (const rapidjson::Value* children = PodDirChildren(doc))
            for (const rapidjson::Value& child : children->GetArray()) ParsePodDirRecord(child, &dir);
    }
}

// A message whose body is raw brace text ("{" then neither a quote nor "}").
bool IsRawBody(const std::string& m) {
    size_t brace = m.find('{', kCommandPrefix.size());
    return brace != std::string::npos && brace + 1 < m.size() && m[brace + 1] != '"' &&
           m[brace + 1] != '}';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First two bytes: the cap's order of magnitude and the chunking seed.
    const size_t cap = size_t{16} << (data[0] % 16);
    uint32_t seed = data[1] | 1u;
    data += 2;
    size -= 2;

    MessageSplitter splitter(cap);
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t chunk = 1 + (seed >> 16) % 64;
        if (chunk > size - at) chunk = size - at;
        bool ok = splitter.Feed(reinterpret_cast<const char*>(data) + at, chunk, &messages);
        at += chunk;
        if ((seed >> 8) & 1) splitter.FlushIdle(&messages);
        if (!ok) {
            Check(splitter.failed());
            break;
        }
        Check(splitter.buffered() <= cap + 8);
    }
    // Where no body is raw text, how the stream was cut must not matter: the same
    // messages as from one read (chunks may only add raw ones after them).
    MessageSplitter whole_read(cap);
    std::vector<std::string> at_once;
    if (whole_read.Feed(reinterpret_cast<const char*>(data), size, &at_once) &&
        !splitter.failed()) {
        bool any_raw = false;
        for (const std::string& m : at_once) any_raw = any_raw || IsRawBody(m);
        if (!any_raw) {
            Check(messages.size() >= at_once.size());
            for (size_t i = 0; i < messages.size(); ++i) {
                if (i < at_once.size())
                    Check(messages[i] == at_once[i]);
                else
                    Check(IsRawBody(messages[i]));
            }
        }
    }

    for (const std::string& m : messages) {
        Check(m.size() <= cap);
        Check(std::string_view(m).starts_with(kCommandPrefix));
        // No message holds a second "COMMAND:".
        Check(m.find(kCommandPrefix, 1) == std::string::npos);
        ParsedMessage p;
        if (ParseHelperCommand(m, &p)) ReadBody(p);
        if (ParseClientMessage(m, &p)) ReadBody(p);
    }

    // The whole input as one body too, so the JSON readers see text the splitter
    // would have cut.
    ParsedMessage whole;
    whole.body = std::string_view(reinterpret_cast<const char*>(data), size);
    ReadBody(whole);
    return 0;
}
