#include "wire/pod_json.h"

#include <cstring>


namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteString(Writer& w, const char* key, const char* s) {
    w.Key(key);
    if (s)
        w.String(s, static_cast<rapidjson::SizeType>(strlen(s)));
    else
        w.String("", 0);
}

void WriteString(Writer& w, const char* key, const std::string& s) {
    w.Key(key);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// The one writer of the file object. block_size is signed in the helper's record
// and unsigned in the client's, so it comes as a ready number value.
template <typename Text>
void WriteFileObject(Writer& w, const Text& name, const Text& dir, const Text& path,
                     uint64_t offset, uint64_t size, const rapidjson::Value& block_size, int64_t modified_time,
                     int possibly_damaged) {
    w.StartObject();
    WriteString(w, "name", name);
    WriteString(w, "dir", dir);
    WriteString(w, "path", path);
    w.Key("offset");
    w.Uint64(offset);
    w.Key("size");
    w.Uint64(size);
    w.Key("block_size");
    block_size.Accept(w);
    // Only when known: a plain carved find keeps the six members it always had.
    if (modified_time != 0) {
        w.Key("modified_time");
        w.Int64(modified_time);
    }
    if (possibly_damaged != 0) {
        w.Key("possibly_damaged");
        w.Int(1);
    }
    w.EndObject();
}

// One node's nine plain members.
void CopyPodDirToJsonObject(Writer& w, const sPodDir* dir) {
    WriteString(w, "name", dir->name);
    WriteString(w, "dir", dir->dir);
    WriteString(w, "path", dir->path);
    w.Key("free_size");
    w.Uint64(dir->free_size);
    w.Key("size");
    w.Uint64(dir->size);
    w.Key("block_size");
    w.Uint64(dir->block_size);
    WriteString(w, "file_type_name", dir->file_type_name);
    w.Key("is_readonly");
    w.Int(dir->is_readonly);
    w.Key("is_removable");
    w.Int(dir->is_removable);
}

void GetBrotherPodDirJsonValue(Writer& w, const sPodDir* first);

// A node object: its members, then "children_dir" only when it has children.
void WritePodDirObject(Writer& w, const sPodDir* dir) {
    w.StartObject();
    CopyPodDirToJsonObject(w, dir);
    if (dir->first_child) {
        w.Key("children_dir");
        GetBrotherPodDirJsonValue(w, dir->first_child);
    }
    w.EndObject();
}

// The brothers from first along next_brother, in list order, as one array. The
// tree is a few levels deep (root, device, partition, type folder).
void GetBrotherPodDirJsonValue(Writer& w, const sPodDir* first) {
    w.StartArray();
    for (const sPodDir* brother = first; brother; brother = brother->next_brother)
        WritePodDirObject(w, brother);
    w.EndArray();
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* key) {
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool GetString(const rapidjson::Value& object, const char* key, std::string* out) {
    const rapidjson::Value* v = Member(object, key);
    if (!v || !v->IsString()) return false;
    out->assign(v->GetString(), v->GetStringLength());
    return true;
}

bool GetUint64(const rapidjson::Value& object, const char* key, uint64_t* out) {
    const rapidjson::Value* v = Member(object, key);
    if (!v || !v->IsUint64()) return false;
    *out = v->GetUint64();
    return true;
}

bool GetInt(const rapidjson::Value& object, const char* key, int* out) {
    const rapidjson::Value* v = Member(object, key);
    if (!v || !v->IsInt()) return false;
    *out = v->GetInt();
    return true;
}

// No body may hold "COMMAND:" (the framing starts a message there), yet a volume label
// or mount point can. Outside strings the text has no letters, so every occurrence is
// inside a string; its colon is written escaped, which every reader decodes back.
std::string Finish(const rapidjson::StringBuffer& buffer) {
    std::string text(buffer.GetString(), buffer.GetSize());
    for (size_t at = text.find("COMMAND:"); at != std::string::npos;
         at = text.find("COMMAND:", at + 1))
        text.replace(at + 7, 1, "\\u003a");
    return text;
}

char* DupOrNull(const std::string& s) { return s.empty() ? nullptr : PodStrDup(s.c_str()); }

}  // namespace

std::string ConvertPodDirToJson(const sPodDir* dir) {
    if (!dir) return {};
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    WritePodDirObject(w, dir);
    return Finish(buffer);
}

std::string ConvertPodFileToJson(const sPodFile* file) {
    if (!file) return {};
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    // Written as the unsigned 32-bit value every reader takes back (the low 32 bits
    // of an unsigned number), so a record read from a client writes out again the
    // same, whatever its low bits were.
    WriteFileObject<const char*>(w, file->name, file->dir, file->path, file->offset, file->size,
                                 rapidjson::Value(static_cast<uint32_t>(file->block_size)), file->modified_time,
                                 file->possibly_damaged);
    return Finish(buffer);
}

std::string PodFileRecordToJson(const PodFileRecord& record) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    WriteFileObject<std::string>(w, record.name, record.dir, record.path, record.offset,
                                 record.size, rapidjson::Value(record.block_size), record.modified_time,
                                 record.possibly_damaged);
    return Finish(buffer);
}

bool ParseJsonObject(std::string_view text, rapidjson::Document* doc) {
    doc->Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    return !doc->HasParseError() && doc->IsObject();
}

bool ParsePodFileRecord(const rapidjson::Value& value, PodFileRecord* record) {
    if (!value.IsObject()) return false;
    PodFileRecord r;
    if (!GetString(value, "name", &r.name) || !GetString(value, "dir", &r.dir) ||
        !GetString(value, "path", &r.path) || !GetUint64(value, "offset", &r.offset) ||
        !GetUint64(value, "size", &r.size) || !GetUint64(value, "block_size", &r.block_size))
        return false;
    if (const rapidjson::Value* t = Member(value, "modified_time"); t && t->IsInt64()) r.modified_time = t->GetInt64();
    int damaged = 0;
    if (GetInt(value, "possibly_damaged", &damaged)) r.possibly_damaged = damaged != 0;
    *record = std::move(r);
    return true;
}

bool ParsePodFileRecordText(std::string_view text, PodFileRecord* record) {
    rapidjson::Document doc;
    return ParseJsonObject(text, &doc) && ParsePodFileRecord(doc, record);
}

sPodFile* ConvertJsonToPodFile(const char* text, size_t length) {
    if (!text) return nullptr;
    PodFileRecord r;
    if (!ParsePodFileRecordText(std::string_view(text, length), &r)) return nullptr;
    // A "\u0000" inside a string would silently cut the C string (a target path among
    // them), so such a record is refused like one of the wrong type.
    for (const std::string* s : {&r.name, &r.dir, &r.path})
        if (s->find('\0') != std::string::npos) return nullptr;
    sPodFile* file = NewPodFile(nullptr);
    if (!file) return nullptr;
    file->name = DupOrNull(r.name);
    file->dir = DupOrNull(r.dir);
    file->path = DupOrNull(r.path);
    file->offset = r.offset;
    file->size = r.size;
    file->block_size = static_cast<int32_t>(static_cast<uint32_t>(r.block_size));
    file->modified_time = r.modified_time;
    file->possibly_damaged = r.possibly_damaged;
    return file;
}

sPodFile* ConvertJsonToPodFile(const char* text) {
    return text ? ConvertJsonToPodFile(text, strlen(text)) : nullptr;
}

bool ParsePodDirRecord(const rapidjson::Value& value, PodDirRecord* record) {
    if (!value.IsObject()) return false;
    PodDirRecord r;
    if (!GetString(value, "name", &r.name) || !GetString(value, "dir", &r.dir) ||
        !GetString(value, "path", &r.path) ||
        !GetString(value, "file_type_name", &r.file_type_name) ||
        !GetUint64(value, "free_size", &r.free_size) || !GetUint64(value, "size", &r.size) ||
        !GetUint64(value, "block_size", &r.block_size) ||
        !GetInt(value, "is_removable", &r.is_removable))
        return false;
    if (!GetInt(value, "is_readonly", &r.is_readonly)) r.is_readonly = 0;
    *record = std::move(r);
    return true;
}

const rapidjson::Value* PodDirChildren(const rapidjson::Value& value) {
    if (!value.IsObject()) return nullptr;
    const rapidjson::Value* children = Member(value, "children_dir");
    return children && children->IsArray() ? children : nullptr;
}
