// The client of the privileged helper: installs it when needed, connects,
// sends the handshake, runs the receive and work threads, keeps the client tree
// and posts the helper's answers as events to one receiver, Options::events
// (the desktop program's EventRouter, or an EventInbox), from its own threads.
//
// Events (wxThreadEvent, generation in the extra long where it applies; the
// client data below is the pointer payload, EventClientData; the int codes are
// named in client_states.h):
//   wxEVT_GET_DEVICE_LIST      query->device_list holds the root (null: no
//                              devices); int kDeviceListUnreadable when the reply
//                              did not parse
//   wxEVT_ADD_DEVICE_PARTITION client data: the image device (owned by the
//                              receiver), null when the helper gave none; or
//                              int kImageRefused, string: the helper's reason
//   wxEVT_SCAN_PARTITION_TASK  int = percent, or int 0 with client data = first
//                              ZqFile of a new type folder, or kScanEventEnded
//                              (string: "unreadable:<errno>" or "empty" when the
//                              helper could read nothing, "failed:<errno>" when it
//                              cut the scan short, see ScanTrouble)
//   wxEVT_WRITE_FILE_TASK      kWriteFileCopied, kWriteFileFailed (string: the
//                              target; why it failed in the query's
//                              failure_reasons), kWriteFileProgress (bytes within
//                              files in the query), kWriteBatchOver (counts in the query),
//                              kWriteRefused (string: the reason, e.g. "Nothing
//                              selected."); every one of them, refusals too,
//                              carries the batch's generation
//   wxEVT_PREVIEW_SELECTED_FILE string = the preview copy's path, int = 1 when
//                              the copy is complete, client data from the preview
//                              decoder (null without one); generation: the scan's.
//                              int 0: no copy, and after the path a line break and
//                              why, when the helper said (PreviewEventPath)
//                              Only the latest preview asked for is posted (see
//                              SetPreviewDecoder)
//   wxEVT_PREVIEW_THUMBNAIL    the same for one thumbnail of the latest page asked
//                              for (see PreviewThumbnails), from the thumbnail
//                              decoder; int = 0 when the copy failed
//   wxEVT_HELPER_LOST          the connection is gone
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "domain/client_states.h"
#include "domain/preview_decoder.h"
#include "domain/recovery_query_object.h"
#include "domain/zq_dir.h"

// A queued message: a command to write (kind 0) or text that was read (kind 1).
struct MessageInfo {
    char* text;
    int reserved;
    int kind;
};

struct DrChannel;
class TaskThread;

class DomainDr {
public:
    // Where and how to connect. From the environment: PICTAVO_SOCKET names a
    // development socket (installation and pre-authorisation are then skipped,
    // and a peer with this user's uid is accepted as well as root).
    struct Options {
        std::string socket_path;
        bool development = false;
        std::string app_support_dir;  // version file; empty: no install decision
        // Takes every event, from the client's threads; it must outlive the
        // client. Null: events go nowhere.
        wxEvtHandler* events = nullptr;
        static Options FromEnvironment();
    };

    // The one instance; made on first use, its events to the application's
    // EventRouter. Any failure after installation logs its line and ends the
    // process with status 1.
    static DomainDr* GetInstance();
    // Makes a connected client without ending the process: null with *error set
    // (the logged line) on failure. Tests and the headless client use it.
    static DomainDr* Create(const Options& options, std::string* error);
    // Closes the connection and waits (bounded) for both threads to end.
    virtual ~DomainDr();

    // Commands. Paths are UTF-8 on the wire; a path that contains "COMMAND:" is
    // refused (non-zero result, *error set).
    void FindDevicePartition(RecoveryQueryObject* query);
    // Back from the partition page: retires any scan, tells the helper to free its
    // tree and destroys query->device_list (image devices stay the caller's).
    void FreeDevicePartition(RecoveryQueryObject* query);
    int AddDeviceAndPartition(RecoveryQueryObject* query, const wxString& image_path, wxString* error = nullptr);
    // Starts a scan of query->partition with query->file_type_selection (it only
    // queues); the new generation is in query->scan_generation on return.
    void StartScan(RecoveryQueryObject* query);
    // The same as a TaskThread entry (argument: the query), on the one instance.
    static void FindRecoveryDirList(void* query);
    // Pause, resume, stop: set the scan state, send, and wait at most timeout_ms
    // for the helper's acknowledgement. False on time-out or a lost helper: the
    // caller then treats the scan as stopped.
    bool PauseScan(RecoveryQueryObject* query, int timeout_ms);
    bool ResumeScan(RecoveryQueryObject* query, int timeout_ms);
    bool StopScan(RecoveryQueryObject* query, int timeout_ms);
    // Waits at most timeout_ms for the current scan's end. True when it ended.
    bool WaitScanFinished(RecoveryQueryObject* query, int timeout_ms);
    // Waits at most timeout_ms until no scan has its end outstanding.
    bool WaitScansIdle(int timeout_ms);
    // Back from the scan: waits (bounded) for the scan's end, retires its
    // generation, deletes the partition's results and tells the helper to free
    // them (at once when the scan ended, else as soon as its end arrives).
    bool DeletePodDirChild(RecoveryQueryObject* query, int timeout_ms);
    // Copies a found file into this scan's private preview folder (or reuses a
    // complete copy there). Non-zero when the file may not be previewed.
    int PreviewFile(RecoveryQueryObject* query, ZqFile* file);
    // The same for each of files (a page of thumbnails), decoded by the
    // thumbnail decoder; an earlier page's thumbnails still to come are dropped.
    // Returns how many were asked for.
    int PreviewThumbnails(RecoveryQueryObject* query, const std::vector<ZqFile*>& files);
    // Recovers the selected files of query->partition into query->output_folder
    // on its own thread. A folder on the
    // scanned disk or image is refused ("Recovery output dir can not in scanning
    // disk.") before anything is made; pages ask CheckOutputFolder first. The
    // batch and its generation exist on return, so a StopRecovery that follows at
    // once stops it (nothing is sent when the files were not picked yet).
    void StartRecovery(RecoveryQueryObject* query);
    // The thread entry behind StartRecovery (argument: the query).
    static void RecoverySelectedFile(void* query);
    // Asks the helper to skip the rest of the batch; the end event follows.
    void StopRecovery(RecoveryQueryObject* query);
    // Ends the batch here when the helper does not answer its stop: the report
    // is written and no part of an unanswered file is left; the end event follows.
    void GiveUpRecovery(RecoveryQueryObject* query);

    // A picture that a newer preview request or a new scan has overtaken while it
    // was decoded is given to dispose (without one it is posted all the same, and
    // the receiver, who owns it, drops it by its generation).
    void SetPreviewDecoder(PreviewDecoder decoder, PreviewDisposer dispose = nullptr);
    void SetThumbnailDecoder(PreviewDecoder decoder, PreviewDisposer dispose = nullptr);
    bool IsHelperLost() const;
    // Found-file and progress messages dropped because their scan was retired.
    uint64_t StaleMessagesDropped() const;
    // The private preview folder of the current scan ("" until a preview is asked).
    std::string PreviewFolder() const;

    // True when the event belongs to the query's current scan or recovery batch.
    static bool IsCurrentScanEvent(const RecoveryQueryObject* query, const wxThreadEvent& event);
    static bool IsCurrentRecoveryEvent(const RecoveryQueryObject* query, const wxThreadEvent& event);

    static DomainDr* dr_;
    static int socket_descriptor;

private:
    explicit DomainDr(DrChannel* channel);
    void Queue(const std::string& text);
    int ControlSearch(const char* name);
    bool ControlAndWait(RecoveryQueryObject* query, const char* name, ScanState state, int timeout_ms);
    void RunRecovery(RecoveryQueryObject* query, long generation);
    void JoinRecoveryThread();

    DrChannel* channel_;
    // The thread of the latest StartRecovery (joined before the next one, and
    // before the client goes).
    TaskThread* recovery_thread_ = nullptr;
};

// The thread bodies (argument: the channel).
void DoWorkTask(void* channel);
void DoRecvTask(void* channel);
