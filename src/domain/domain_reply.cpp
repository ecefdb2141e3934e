#include "domain/domain_reply.h"

#include "wire/commands.h"
#include "wire/pod_json.h"

bool ParseReply(std::string_view message, Reply* reply) {
    ParsedMessage parsed;
    if (!ParseClientMessage(message, &parsed)) return false;
    // The body is a view, not a copy, so the caller must keep the message's text alive for as long
    // as it uses the reply.
    reply->body = parsed.body;
    reply->name = parsed.id;
    if (parsed.id == CommandId::kFindRecoveryDirList) {
        // Anything under the scan's name that is neither a file nor progress ends it.
        if (parsed.sub_name == kScanSubFile)
            reply->scan = ScanMessageKind::kFile;
        else if (parsed.sub_name == kScanSubPercent)
            reply->scan = ScanMessageKind::kPercent;
        else
            reply->scan = ScanMessageKind::kFinish;
    }
    return true;
}

std::string BuildDeviceListCommand() { return BuildMessage(kCmdGetDeviceList, "{}"); }
std::string BuildFreeDevicePartitionCommand() { return BuildMessage(kCmdFreeDevicePartition, "{}"); }
std::string BuildAddDeviceCommand(const std::string& image_path) {
    return BuildBraceMessage(kCmdAddDeviceAndPartition, image_path);
}
std::string BuildScanCommand(int type_mask, const std::string& partition_path) {
    return BuildBraceMessage(kCmdFindRecoveryDirList, BuildScanArgument(static_cast<uint32_t>(type_mask), partition_path));
}
std::string BuildFreeSubPodDirCommand(const std::string& partition_path) {
    return BuildBraceMessage(kCmdFreeSubPodDir, partition_path);
}
std::string BuildControlCommand(const char* name, int number) {
    return BuildNumberMessage(name, static_cast<uint64_t>(number));
}
std::string BuildRecoveryBeginCommand(int count) {
    return BuildNumberMessage(kCmdRecoverySelectedFileBegin, static_cast<uint64_t>(count));
}
std::string BuildFileCommand(const char* name, const ZqFile& file, const std::string& target) {
    PodFileRecord record;
    record.name = file.name.utf8();
    record.dir = file.dir.utf8();
    record.path = target;
    record.offset = file.offset;
    record.size = file.size;
    record.block_size = file.block_size;
    record.original_path = file.original_path.utf8();
    record.state = file.state;
    record.modified_time = file.modified_time;
    record.possibly_damaged = file.possibly_damaged;
    record.runs = file.runs;
    return BuildMessage(name, PodFileRecordToJson(record));
}

// Balance is checked in order, not just by count. "/a{b}" goes to depth 1 and back to 0 and
// passes; "/a}b{" drops to -1 at the first brace and fails, although it has one of each; "/a{b"
// ends at 1 and fails.
bool IsSendablePath(std::string_view path) {
    if (!IsSafeRawArgument(path)) return false;
    long depth = 0;
    for (char c : path) {
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

int ParsePercent(std::string_view body) {
    uint64_t n = 0;
    // The range is tested on the 64-bit value, before narrowing to int could change it. "{42}"
    // gives 42, while "{101}" gives 0, not 100.
    if (!ReadBraceNumber(body, &n) || n > 100) return 0;
    return static_cast<int>(n);
}

std::string BraceArgument(std::string_view body) {
    std::string_view argument;
    if (!ReadBraceArgument(body, &argument)) return std::string();
    return std::string(argument);
}

static wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// One node from a record; the window shows a partition's file-system type
// beside its name.
static ZqDir* ConvertPodDirValueToZqDir(const rapidjson::Value& value) {
    PodDirRecord record;
    if (!ParsePodDirRecord(value, &record)) return nullptr;
    auto* dir = new ZqDir();
    dir->name = FromUtf8(record.name);
    dir->fs_type = FromUtf8(record.file_type_name);
    dir->dir = FromUtf8(record.dir);
    dir->path = FromUtf8(record.path);
    dir->size = record.size;
    dir->free_size = record.free_size;
    dir->block_size = record.block_size;
    dir->removable = record.is_removable;
    dir->readonly = record.is_readonly;
    return dir;
}

// Adds one level of nodes below parent, or two when deeper is set, because the inner call passes
// false. An element that does not parse is skipped together with whatever lies beneath it, and its
// siblings are still added.
static void AppendChildren(ZqDir* parent, const rapidjson::Value& value, bool deeper) {
    const rapidjson::Value* children = PodDirChildren(value);
    if (!children) return;
    for (const rapidjson::Value& element : children->GetArray()) {
        ZqDir* child = ConvertPodDirValueToZqDir(element);
        if (!child) continue;
        if (deeper) AppendChildren(child, element, false);
        ZqDir::AppendChildZqDir(parent, child);
    }
}

ZqDir* BuildDeviceList(std::string_view json, bool* ok) {
    rapidjson::Document doc;
    *ok = false;
    if (!ParseJsonObject(json, &doc)) return nullptr;
    ZqDir* root = ConvertPodDirValueToZqDir(doc);
    if (!root) return nullptr;
    *ok = true;
    // The record itself was good, so *ok is already true here; the childless root is thrown away
    // and the caller sees an empty list, not an error.
    if (!PodDirChildren(doc)) {
        delete root;
        return nullptr;
    }
    AppendChildren(root, doc, true);
    return root;
}

// Unlike the device list, a device without children is still returned, and only one level is read
// below it. Null means that the text or its top record did not parse.
ZqDir* BuildImageDevice(std::string_view json) {
    rapidjson::Document doc;
    if (!ParseJsonObject(json, &doc)) return nullptr;
    ZqDir* device = ConvertPodDirValueToZqDir(doc);
    if (device) AppendChildren(device, doc, false);
    return device;
}

ZqFile* BuildFoundFile(std::string_view json) {
    PodFileRecord record;
    if (!ParsePodFileRecordText(json, &record)) return nullptr;
    auto* file = new ZqFile();
    file->name = ZqText(std::move(record.name));
    file->dir = ZqText(std::move(record.dir));
    file->path = ZqText(std::move(record.path));
    file->size = record.size;
    file->offset = record.offset;
    file->block_size = record.block_size;
    file->found_date = ZqDate::Today();
    file->original_path = ZqText(std::move(record.original_path));
    file->state = record.state;
    file->modified_time = record.modified_time;
    file->possibly_damaged = record.possibly_damaged;
    file->runs = std::move(record.runs);
    return file;
}
