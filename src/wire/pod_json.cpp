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

void WriteRuns(Writer& w, const sPodRun* runs, size_t count) {
    w.Key("runs");
    w.StartArray();
    for (size_t i = 0; i < count; ++i) {
        w.StartArray();
        w.Uint64(runs[i].offset);
        w.Uint64(runs[i].length);
        w.EndArray();
    }
    w.EndArray();
}

// The members after the first six, the same for both forms of the record.
struct FileTail {
    const char* original_path;  // null or text
    int32_t state;
    int64_t modified_time;
    int32_t possibly_damaged;
    const sPodRun* runs;
    size_t run_count;

    // A carved find in one piece with nothing more known: its text stays the six
    // members it has always been.
    bool IsPlain() const {
        return (!original_path || !*original_path) && state == kPodFileCarved && modified_time == 0 &&
               possibly_damaged == 0 && run_count == 0;
    }
};

// The one writer of the file object. block_size is signed in the helper's record
// and unsigned in the client's, so it comes as a ready number value.
template <typename Text>
void WriteFileObject(Writer& w, const Text& name, const Text& dir, const Text& path,
                     uint64_t offset, uint64_t size, const rapidjson::Value& block_size,
                     const FileTail& tail) {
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
    if (tail.IsPlain()) {
        w.EndObject();
        return;
    }
    WriteString(w, "original_path", tail.original_path);
    w.Key("state");
    w.Int(tail.state);
    w.Key("modified_time");
    w.Int64(tail.modified_time);
    w.Key("possibly_damaged");
    w.Int(tail.possibly_damaged);
    WriteRuns(w, tail.runs, tail.run_count);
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

// The members a peer of an older version does not send: absent is the default
// (a carved find in one piece); present with another type or out of range is a
// record that does not fit.
bool GetOptionalMembers(const rapidjson::Value& object, PodFileRecord* r) {
    if (const rapidjson::Value* v = Member(object, "original_path")) {
        if (!v->IsString()) return false;
        r->original_path.assign(v->GetString(), v->GetStringLength());
    }
    if (const rapidjson::Value* v = Member(object, "state")) {
        if (!v->IsInt() || v->GetInt() < kPodFileCarved || v->GetInt() > kPodFilePartlyOverwritten)
            return false;
        r->state = v->GetInt();
    }
    if (const rapidjson::Value* v = Member(object, "modified_time")) {
        if (!v->IsInt64()) return false;
        r->modified_time = v->GetInt64();
    }
    if (const rapidjson::Value* v = Member(object, "possibly_damaged")) {
        if (!v->IsInt() || (v->GetInt() != 0 && v->GetInt() != 1)) return false;
        r->possibly_damaged = v->GetInt();
    }
    if (const rapidjson::Value* v = Member(object, "runs")) {
        if (!v->IsArray() || v->Size() > kPodFileMaxRuns) return false;
        r->runs.reserve(v->Size());
        for (const rapidjson::Value& run : v->GetArray()) {
            if (!run.IsArray() || run.Size() != 2 || !run[0].IsUint64() || !run[1].IsUint64())
                return false;
            r->runs.push_back(sPodRun{run[0].GetUint64(), run[1].GetUint64()});
        }
    }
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
    const FileTail tail{file->original_path, file->state,    file->modified_time,
                        file->possibly_damaged, file->runs, file->run_count};
    WriteFileObject<const char*>(w, file->name, file->dir, file->path, file->offset, file->size,
                                 rapidjson::Value(static_cast<uint32_t>(file->block_size)), tail);
    return Finish(buffer);
}

std::string PodFileRecordToJson(const PodFileRecord& record) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    const FileTail tail{record.original_path.c_str(), record.state, record.modified_time,
                        record.possibly_damaged, record.runs.data(), record.runs.size()};
    WriteFileObject<std::string>(w, record.name, record.dir, record.path, record.offset,
                                 record.size, rapidjson::Value(record.block_size), tail);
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
        !GetUint64(value, "size", &r.size) || !GetUint64(value, "block_size", &r.block_size) ||
        !GetOptionalMembers(value, &r))
        return false;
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
    for (const std::string* s : {&r.name, &r.dir, &r.path, &r.original_path})
        if (s->find('\0') != std::string::npos) return nullptr;
    sPodFile* file = NewPodFile(nullptr);
    if (!file) return nullptr;
    file->name = DupOrNull(r.name);
    file->dir = DupOrNull(r.dir);
    file->path = DupOrNull(r.path);
    file->offset = r.offset;
    file->size = r.size;
    file->block_size = static_cast<int32_t>(static_cast<uint32_t>(r.block_size));
    file->original_path = DupOrNull(r.original_path);
    file->state = r.state;
    file->modified_time = r.modified_time;
    file->possibly_damaged = r.possibly_damaged;
    if (!SetPodFileRuns(file, r.runs.data(), static_cast<uint32_t>(r.runs.size()))) {
        FreePodFile(file);
        return nullptr;
    }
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
