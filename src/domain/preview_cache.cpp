#include "domain/preview_cache.h"

#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "domain/domain_reply.h"

PreviewCache::~PreviewCache() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        closing_ = true;
        jobs_.clear();
        RetireLocked();
    }
    work_.notify_all();
    if (decoder_thread_.joinable()) decoder_thread_.join();
}

void PreviewCache::SetDecoder(PreviewDecoder decoder, PreviewDisposer dispose) {
    std::lock_guard<std::mutex> lock(lock_);
    decoder_ = decoder;
    dispose_ = dispose;
}

void PreviewCache::SetThumbnailDecoder(PreviewDecoder decoder, PreviewDisposer dispose) {
    std::lock_guard<std::mutex> lock(lock_);
    thumbnail_decoder_ = decoder;
    thumbnail_dispose_ = dispose;
}

void PreviewCache::RetireLocked() {
    if (!dir_.empty()) FileUtil::RemoveTree(dir_);
    dir_.clear();
    asked_.clear();
}

void PreviewCache::Retire(long generation) {
    std::lock_guard<std::mutex> lock(lock_);
    RetireLocked();
    generation_ = generation;
}

void PreviewCache::QueueDecode(Job job) {
    if (job.thumbnail) {
        // A page's thumbnails in order, after any preview (the user's click).
        jobs_.push_back(std::move(job));
    } else {
        // Only the latest preview is wanted: whatever waits before it is not.
        for (auto it = jobs_.begin(); it != jobs_.end();) it = it->thumbnail ? std::next(it) : jobs_.erase(it);
        jobs_.push_front(std::move(job));
    }
    if (!decoder_thread_.joinable()) decoder_thread_ = std::thread([this] { DecodeLoop(); });
    work_.notify_one();
}

std::string PreviewFailureText(const std::string& path, const std::string& why) {
    return why.empty() ? path : path + "\n" + why;
}

wxString PreviewEventPath(const wxString& text, wxString* why) {
    const size_t cut = text.find('\n');
    *why = cut == wxString::npos ? wxString() : text.substr(cut + 1);
    return cut == wxString::npos ? text : text.substr(0, cut);
}

std::string PreviewCopyName(const ZqFile& file) {
    return std::to_string(file.offset) + "-" + std::to_string(file.size) + "-" + file.DiskName();
}

std::string PreviewEventCopyName(const wxString& text) {
    wxString why;
    const std::string path = Utf8(PreviewEventPath(text, &why));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int PreviewCache::CopyFor(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target,
                          std::string* path) {
    if (!file || !file->name_trusted || lost_) return -1;
    if (dir_.empty()) {
        dir_ = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-preview");
        if (dir_.empty()) return -1;
    }
    *path = dir_ + "/" + PreviewCopyName(*file);
    // The helper answers with the path between braces: it must not cut the stream
    // (nor hold the line break a failure's reason follows).
    if (!IsSendablePath(*path) || path->find('\n') != std::string::npos) return -1;
    // Asked already (for the preview or a thumbnail): the one copy serves both.
    if (asked_.count(*path)) return 1;
    if (FileUtil::IsRegularFileOfSize(*path, file->size)) return 0;
    // file->path is left alone: a recovery's thread writes it.
    *target = query;
    asked_[*path].size = file->size;
    queue_(BuildFileCommand(kCmdPreviewSelectedFile, *file, *path));
    return 1;
}

int PreviewCache::Request(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target) {
    std::lock_guard<std::mutex> lock(lock_);
    std::string path;
    int copy = CopyFor(query, file, target, &path);
    if (copy < 0) return 1;
    uint64_t request = ++latest_;
    if (copy == 0) QueueDecode(Job{query, generation_, request, path});
    else asked_[path].request = request;
    return 0;
}

int PreviewCache::RequestThumbnails(RecoveryQueryObject* query, const std::vector<ZqFile*>& files,
                                    std::atomic<RecoveryQueryObject*>* target) {
    std::lock_guard<std::mutex> lock(lock_);
    uint64_t page = ++page_;
    // The earlier page's thumbnails waiting for their decode are not wanted.
    for (auto it = jobs_.begin(); it != jobs_.end();) it = it->thumbnail ? jobs_.erase(it) : std::next(it);
    int asked = 0;
    for (ZqFile* file : files) {
        std::string path;
        int copy = CopyFor(query, file, target, &path);
        if (copy < 0) continue;
        ++asked;
        if (copy == 0) QueueDecode(Job{query, generation_, page, path, true});
        else asked_[path].page = page;
    }
    return asked;
}

void PreviewCache::OnCopied(RecoveryQueryObject* query, const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = asked_.find(path);
    if (it == asked_.end() || !query) return;  // an earlier scan's preview folder
    Asked asked = it->second;
    asked_.erase(it);
    bool complete = why.empty() && FileUtil::IsRegularFileOfSize(path, asked.size);
    for (Job job : {Job{query, generation_, asked.request, path}, Job{query, generation_, asked.page, path, true}}) {
        if (job.request == 0 || !Wanted(job)) continue;
        if (complete) QueueDecode(std::move(job));
        // The copy failed: nothing to decode, the window still hears of it, and why.
        else Post(events_, job.thumbnail ? wxEVT_PREVIEW_THUMBNAIL : wxEVT_PREVIEW_SELECTED_FILE, 0, job.generation,
                  nullptr, wxString::FromUTF8(PreviewFailureText(path, why)));
    }
}

void PreviewCache::DecodeLoop() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        work_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (closing_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The picture would have no owner, or nobody wants it any more.
        if (!Wanted(job)) continue;
        PreviewDecoder decoder = job.thumbnail ? thumbnail_decoder_ : decoder_;
        PreviewDisposer dispose = job.thumbnail ? thumbnail_dispose_ : dispose_;
        wxEventType type = job.thumbnail ? wxEVT_PREVIEW_THUMBNAIL : wxEVT_PREVIEW_SELECTED_FILE;
        const wxString shown = wxString::FromUTF8(job.path);
        void* picture = nullptr;
        if (decoder) {
            lock.unlock();
            picture = decoder(shown);
            lock.lock();
        }
        bool wanted = Wanted(job) && !closing_;
        // Overtaken while it was decoded: disposed of here, or without a
        // disposer handed to the receiver, who owns it (its generation tells).
        if (!wanted && picture && dispose) {
            dispose(picture);
            continue;
        }
        if (wanted || picture) Post(events_, type, 1, job.generation, picture, shown);
    }
}

void PreviewCache::HelperLost() {
    std::lock_guard<std::mutex> lock(lock_);
    lost_ = true;
}

std::string PreviewCache::Folder() const {
    std::lock_guard<std::mutex> lock(lock_);
    return dir_;
}
