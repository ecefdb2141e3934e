// Preview copies: one private folder per scan, the copies asked of the helper
// and not yet answered, and a decoding thread of its own that turns a finished
// copy into the preview event's picture. Decoding runs outside every lock the
// message threads or the GUI take, so a slow or hostile picture delays only
// its own preview. Only the latest preview asked for is wanted: a result that a
// newer request or a new scan has overtaken is dropped (and disposed of).
// Thumbnails come the same way a page at a time: every one of the latest page
// asked for is wanted, decoded after any preview waiting, in the page's order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "domain/dr_util.h"
#include "domain/preview_decoder.h"
#include "domain/recovery_query_object.h"
#include "domain/zq_dir.h"

// The text of a failed preview's event: the copy's path, then a line break and why
// the helper could not make it, when it said (preview paths hold no line break).
std::string PreviewFailureText(const std::string& path, const std::string& why);
// The path such a text names (a complete copy's text is its path alone); *why gets
// the reason, "" when there is none.
wxString PreviewEventPath(const wxString& text, wxString* why);
// The leaf name of file's preview copy: its offset and size before its disk
// name, so same-named files of different folders get copies of their own, and
// the extension stays last. Made of fields no other thread writes, so the GUI
// tells which file an arrived preview or thumbnail belongs to by it.
std::string PreviewCopyName(const ZqFile& file);
// The leaf name of the copy a preview event's text names (after the last '/').
std::string PreviewEventCopyName(const wxString& text);

class PreviewCache {
public:
    PreviewCache(QueueCommand queue, wxEvtHandler* events) : queue_(std::move(queue)), events_(events) {}
    // Waits for a decode in progress, drops the rest, removes the folder.
    ~PreviewCache();
    PreviewCache(const PreviewCache&) = delete;
    PreviewCache& operator=(const PreviewCache&) = delete;

    void SetDecoder(PreviewDecoder decoder, PreviewDisposer dispose);
    void SetThumbnailDecoder(PreviewDecoder decoder, PreviewDisposer dispose);
    // Previews now belong to scan generation (0: none): the old folder and its
    // copies go, results still being decoded are dropped, a new folder is made
    // on the next request.
    void Retire(long generation);
    // PreviewFile: a complete copy is decoded at once, else *target = query and
    // the helper is asked for one. Non-zero when the file may not be previewed.
    int Request(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target);
    // Thumbnails of files (a page): each one's copy is decoded by the thumbnail
    // decoder and posted as wxEVT_PREVIEW_THUMBNAIL; what an earlier page still
    // waits for is dropped. Files that may not be previewed are passed over;
    // returns how many were asked for.
    int RequestThumbnails(RecoveryQueryObject* query, const std::vector<ZqFile*>& files,
                          std::atomic<RecoveryQueryObject*>* target);
    // The helper answered the copy to path (work thread); why: its reason when it
    // could not make the copy ("" when it says nothing, as older helpers).
    void OnCopied(RecoveryQueryObject* query, const std::string& path, const std::string& why = "");
    void HelperLost();
    std::string Folder() const;

private:
    struct Job {
        RecoveryQueryObject* query;
        long generation;
        uint64_t request;  // a preview's request number, or a thumbnail's page number
        std::string path;
        bool thumbnail = false;
    };
    // A copy asked of the helper: for the preview request (0: none) and/or the
    // thumbnail page (0: none) that wanted it.
    struct Asked {
        uint64_t size = 0;
        uint64_t request = 0;
        uint64_t page = 0;
    };

    bool Wanted(const Job& job) const {
        return job.generation == generation_ && job.request == (job.thumbnail ? page_ : latest_);
    }
    void RetireLocked();
    // The copy at path for file (lock_ held): 0 when it is complete, 1 when it
    // was asked of the helper now or before, -1 when it cannot be made.
    int CopyFor(RecoveryQueryObject* query, ZqFile* file, std::atomic<RecoveryQueryObject*>* target,
                std::string* path);
    void QueueDecode(Job job);  // lock_ held
    void DecodeLoop();

    const QueueCommand queue_;
    wxEvtHandler* const events_;
    mutable std::mutex lock_;
    std::condition_variable work_;
    bool lost_ = false;
    bool closing_ = false;
    std::string dir_;
    long generation_ = 0;
    uint64_t latest_ = 0;  // number of the latest preview request
    uint64_t page_ = 0;    // number of the latest thumbnail page
    // Copy path -> who asked for the copies not answered yet.
    std::map<std::string, Asked> asked_;
    std::deque<Job> jobs_;
    std::thread decoder_thread_;
    PreviewDecoder decoder_ = nullptr;
    PreviewDisposer dispose_ = nullptr;
    PreviewDecoder thumbnail_decoder_ = nullptr;
    PreviewDisposer thumbnail_dispose_ = nullptr;
};
