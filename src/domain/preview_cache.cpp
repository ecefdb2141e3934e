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
    // Only the latest request is wanted: whatever waits before it is not.
    jobs_.clear();
    jobs_.push_back(std::move(job));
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

int PreviewCache::Request(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target) {
    if (!file || !file->name_trusted) return 1;
    std::lock_guard<std::mutex> lock(lock_);
    if (lost_) return 1;
    if (dir_.empty()) {
        dir_ = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-preview");
        if (dir_.empty()) return 1;
    }
    std::string path = dir_ + "/" + file->DiskName();
    // The helper answers with the path between braces: it must not cut the stream
    // (nor hold the line break a failure's reason follows).
    if (!IsSendablePath(path) || path.find('\n') != std::string::npos) return 1;
    uint64_t request = ++latest_;
    if (FileUtil::IsRegularFileOfSize(path, file->size)) {
        QueueDecode(Job{query, generation_, request, path});
        return 0;
    }
    *target = query;
    file->path = ZqText(path);
    asked_[path] = {file->size, request};
    queue_(BuildFileCommand(kCmdPreviewSelectedFile, *file, path));
    return 0;
}

void PreviewCache::OnCopied(RecoveryQueryObject* query, const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = asked_.find(path);
    if (it == asked_.end() || !query) return;  // an earlier scan's preview folder
    auto [size, request] = it->second;
    asked_.erase(it);
    Job job{query, generation_, request, path};
    if (!Wanted(job)) return;
    if (why.empty() && FileUtil::IsRegularFileOfSize(path, size)) {
        QueueDecode(std::move(job));
        return;
    }
    // The copy failed: nothing to decode, the browser still hears of it, and why.
    Post(events_, wxEVT_PREVIEW_SELECTED_FILE, 0, job.generation, nullptr,
         wxString::FromUTF8(PreviewFailureText(path, why)));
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
        PreviewDecoder decoder = decoder_;
        PreviewDisposer dispose = dispose_;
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
        if (wanted || picture) Post(events_, wxEVT_PREVIEW_SELECTED_FILE, 1, job.generation, picture, shown);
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
