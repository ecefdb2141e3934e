// Preview copies: one private folder per scan, the copies asked of the helper
// and not yet answered, and the decoder that turns a finished copy into the
// preview event's picture.
#pragma once

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "domain/domain_dr.h"
#include "domain/dr_util.h"

class PreviewCache {
public:
    explicit PreviewCache(QueueCommand queue) : queue_(std::move(queue)) {}
    ~PreviewCache();

    void SetDecoder(PreviewDecoder decoder) { decoder_ = decoder; }
    // Previews now belong to scan generation (0: none): the old folder and its
    // copies go, a new folder is made on the next request.
    void Retire(long generation);
    // PreviewFile: posts a complete copy at once, else sets *target = query and
    // asks the helper for one. Non-zero when the file may not be previewed.
    int Request(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target);
    // The helper answered the copy to path (work thread).
    void OnCopied(RecoveryQueryObject* query, const std::string& path);
    void HelperLost();
    std::string Folder() const;

private:
    void RetireLocked();

    const QueueCommand queue_;
    mutable wxMutex lock_;
    bool lost_ = false;
    std::string dir_;
    long generation_ = 0;
    std::map<std::string, uint64_t> asked_;  // preview path -> found size
    std::atomic<PreviewDecoder> decoder_{nullptr};
};
