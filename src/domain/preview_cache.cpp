#include "domain/preview_cache.h"

#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "domain/domain_reply.h"

PreviewCache::~PreviewCache() {
    wxMutexLocker lock(lock_);
    RetireLocked();
}

void PreviewCache::RetireLocked() {
    if (!dir_.empty()) FileUtil::RemoveTree(dir_);
    dir_.clear();
    asked_.clear();
}

void PreviewCache::Retire(long generation) {
    wxMutexLocker lock(lock_);
    RetireLocked();
    generation_ = generation;
}

int PreviewCache::Request(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target) {
    if (!file || !file->name_trusted || !query->browser) return 1;
    wxMutexLocker lock(lock_);
    if (lost_) return 1;
    if (dir_.empty()) {
        dir_ = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-preview");
        if (dir_.empty()) return 1;
    }
    std::string path = dir_ + "/" + file->DiskName();
    // The helper answers with the path between braces: it must not cut the stream.
    if (!IsSendablePath(path)) return 1;
    if (FileUtil::IsRegularFileOfSize(path, file->size)) {
        wxString shown = wxString::FromUTF8(path);
        PreviewDecoder decoder = decoder_;
        void* picture = decoder ? decoder(shown) : nullptr;
        Post(query->browser, wxEVT_PREVIEW_SELECTED_FILE, 1, query->scan_generation.load(), picture, shown);
        return 0;
    }
    *target = query;
    file->path = wxString::FromUTF8(path);
    asked_[path] = file->size;
    queue_(BuildFileCommand(kPreviewSelectedFileName, *file, path));
    return 0;
}

void PreviewCache::OnCopied(RecoveryQueryObject* query, const std::string& path) {
    wxMutexLocker lock(lock_);
    auto it = asked_.find(path);
    if (it == asked_.end() || !query) return;  // an earlier scan's preview folder
    bool complete = FileUtil::IsRegularFileOfSize(path, it->second);
    asked_.erase(it);
    wxString shown = wxString::FromUTF8(path);
    wxEvtHandler* browser = query->browser;
    if (!browser) return;  // the picture would have no owner
    PreviewDecoder decoder = decoder_;
    void* picture = complete && decoder ? decoder(shown) : nullptr;
    Post(browser, wxEVT_PREVIEW_SELECTED_FILE, complete ? 1 : 0, generation_, picture, shown);
}

void PreviewCache::HelperLost() {
    wxMutexLocker lock(lock_);
    lost_ = true;
}

std::string PreviewCache::Folder() const {
    wxMutexLocker lock(lock_);
    return dir_;
}
