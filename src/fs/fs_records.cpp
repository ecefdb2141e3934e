#include "fs/fs_records.h"

#include <cstring>

namespace {

class Out {
public:
    Out() { bytes_.assign(4, '\0'); }
    void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Text(const std::string& text, uint32_t bound) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), bound));
        U32(n);
        bytes_.append(text, 0, n);
    }
    std::string Frame() {
        const uint32_t n = static_cast<uint32_t>(bytes_.size() - 4);
        for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(n >> (8 * i));
        return std::move(bytes_);
    }

private:
    std::string bytes_;
};

// Checked reads over one payload: each reports whether the bytes were there.
class In {
public:
    In(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U8(uint8_t* v) {
        if (n_ - at_ < 1) return false;
        *v = p_[at_++];
        return true;
    }
    bool U32(uint32_t* v) {
        if (n_ - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(p_[at_ + i]) << (8 * i);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t* v) {
        if (n_ - at_ < 8) return false;
        *v = 0;
        for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(p_[at_ + i]) << (8 * i);
        at_ += 8;
        return true;
    }
    bool I64(int64_t* v) {
        uint64_t u;
        if (!U64(&u)) return false;
        *v = static_cast<int64_t>(u);
        return true;
    }
    bool Text(std::string* text, uint32_t bound, bool zero_ok = false) {
        uint32_t n;
        if (!U32(&n) || n > bound || n_ - at_ < n) return false;
        text->assign(reinterpret_cast<const char*>(p_ + at_), n);
        at_ += n;
        return zero_ok || text->find('\0') == std::string::npos;
    }
    bool AtEnd() const { return at_ == n_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

bool DecodeFile(In* in, FsFile* f) {
    uint8_t state, folder;
    uint32_t runs;
    if (!in->U32(&f->volume) || !in->U8(&state) || !in->U8(&folder) || !in->U64(&f->size) ||
        !in->I64(&f->modified_time) || !in->I64(&f->created_time) || !in->Text(&f->path, kFsMaxPath) ||
        !in->U32(&runs))
        return false;
    if (state < kPodFileLive || state > kPodFilePartlyOverwritten || folder > 1 || runs > kPodFileMaxRuns)
        return false;
    f->state = state;
    f->is_folder = folder == 1;
    f->runs.clear();
    uint64_t total = 0;
    for (uint32_t i = 0; i < runs; ++i) {
        sPodRun run;
        if (!in->U64(&run.offset) || !in->U64(&run.length) || run.length == 0) return false;
        if (run.length > UINT64_MAX - total) return false;
        total += run.length;
        f->runs.push_back(run);
    }
    if (!in->Text(&f->resident, kFsMaxResident, true)) return false;
    if (f->path.empty()) return false;
    if (f->is_folder) return runs == 0 && f->resident.empty() && f->size == 0;
    // The data is the runs or the resident bytes, never both, and it is the whole size.
    if (runs && !f->resident.empty()) return false;
    return f->resident.empty() ? (runs == 0 ? f->size == 0 : total == f->size) : f->resident.size() == f->size;
}

}  // namespace

std::string EncodeVolume(const FsVolume& v) {
    Out out;
    out.U8(FsRecord::kVolume);
    out.U32(v.index);
    out.U64(v.offset);
    out.U64(v.size);
    out.U8(v.readable ? 1 : 0);
    out.Text(v.type, kFsMaxShortText);
    out.Text(v.label, kFsMaxShortText);
    out.Text(v.description, kFsMaxShortText);
    return out.Frame();
}

std::string EncodeFile(const FsFile& f) {
    Out out;
    out.U8(FsRecord::kFile);
    out.U32(f.volume);
    out.U8(static_cast<uint8_t>(f.state));
    out.U8(f.is_folder ? 1 : 0);
    out.U64(f.size);
    out.U64(static_cast<uint64_t>(f.modified_time));
    out.U64(static_cast<uint64_t>(f.created_time));
    out.Text(f.path, kFsMaxPath);
    out.U32(static_cast<uint32_t>(f.runs.size()));
    for (const sPodRun& run : f.runs) {
        out.U64(run.offset);
        out.U64(run.length);
    }
    out.Text(f.resident, kFsMaxResident);
    return out.Frame();
}

std::string EncodeLog(const std::string& line) {
    Out out;
    out.U8(FsRecord::kLog);
    out.Text(line, kFsMaxLogLine);
    return out.Frame();
}

std::string EncodeEnd(uint64_t files_sent) {
    Out out;
    out.U8(FsRecord::kEnd);
    out.U64(files_sent);
    return out.Frame();
}

bool DecodeRecord(const uint8_t* payload, size_t length, FsRecord* record) {
    In in(payload, length);
    uint8_t kind;
    if (!in.U8(&kind)) return false;
    FsRecord r;
    bool ok = false;
    switch (kind) {
    case FsRecord::kVolume: {
        uint8_t readable;
        ok = in.U32(&r.volume.index) && in.U64(&r.volume.offset) && in.U64(&r.volume.size) && in.U8(&readable) &&
             readable <= 1 && in.Text(&r.volume.type, kFsMaxShortText) &&
             in.Text(&r.volume.label, kFsMaxShortText) && in.Text(&r.volume.description, kFsMaxShortText) &&
             r.volume.size <= UINT64_MAX - r.volume.offset;
        r.volume.readable = ok && readable == 1;
        break;
    }
    case FsRecord::kFile: ok = DecodeFile(&in, &r.file); break;
    case FsRecord::kLog: ok = in.Text(&r.log, kFsMaxLogLine); break;
    case FsRecord::kEnd: ok = in.U64(&r.files_sent); break;
    default: return false;
    }
    if (!ok || !in.AtEnd()) return false;
    r.kind = static_cast<FsRecord::Kind>(kind);
    *record = std::move(r);
    return true;
}

void FsFrameReader::Feed(const char* data, size_t length) {
    if (failed_) return;
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > (1u << 20)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, length);
}

bool FsFrameReader::Next(std::string* payload) {
    if (failed_ || buffer_.size() - start_ < 4) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<uint8_t>(buffer_[start_ + i])) << (8 * i);
    if (n > kFsMaxFrame) {
        failed_ = true;
        buffer_.clear();
        start_ = 0;
        return false;
    }
    if (buffer_.size() - start_ - 4 < n) return false;
    payload->assign(buffer_, start_ + 4, n);
    start_ += 4 + n;
    return true;
}
