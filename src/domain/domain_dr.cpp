// DomainDr's operations. The connection and its threads are in dr_channel.cpp;
// the scans, the recovery batch and the preview copies each keep their own
// ledger (scan_ledger.h, recovery_batch.h, preview_cache.h).
#include "domain/domain_dr.h"

#include <sys/socket.h>
#include <unistd.h>

#include <wx/intl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "common/system_log.h"
#include "common/task_thread.h"
#include "domain/domain_dr_platform.h"
#include "domain/domain_reply.h"
#include "domain/dr_channel.h"
#include "domain/dr_util.h"
#include "domain/event_router.h"
#include "domain/listed_path.h"
#include "domain/output_folder.h"
#include "wire/date_name.h"
#include "wire/pod.h"
#include "wire/helper_label.h"
#include "wire/stream_io.h"

DomainDr* DomainDr::dr_ = nullptr;
int DomainDr::socket_descriptor = -1;

std::string NextControlCommand(const char* name, int* number) {
    int taken = ++gTimeStamp;
    if (number) *number = taken;
    return BuildControlCommand(name, taken);
}

namespace {

// Paths travel between braces unescaped (and come back that way): one that
// could cut the stream is refused with a message.
bool RefusedPath(const std::string& path, wxString* error) {
    if (IsSendablePath(path)) return false;
    if (error) {
        *error = path.find("COMMAND:") != std::string::npos
                     ? wxGetTranslation("The path must not contain \"COMMAND:\".")
                     : wxGetTranslation("The path must not contain unmatched braces.");
    }
    return true;
}

}  // namespace

DomainDr::Options DomainDr::Options::FromEnvironment() {
    Options options;
    const char* socket = std::getenv(kSocketPathEnv);
    if (socket && socket[0] && std::strcmp(socket, kHelperSocketPath) != 0) {
        options.socket_path = socket;
        options.development = true;
    } else {
        options.socket_path = kHelperSocketPath;
        wxString support = kAppSupportDir.empty() ? DefaultAppSupportDir() : kAppSupportDir;
        options.app_support_dir = Utf8(support);
    }
    return options;
}

DomainDr* DomainDr::GetInstance() {
    if (!dr_) {
        std::string error;
        Options options = Options::FromEnvironment();
        options.events = EventRouter::Get();
        dr_ = Create(options, &error);
        if (!dr_) exit(1);
    }
    return dr_;
}

DomainDr* DomainDr::Create(const Options& options, std::string* error) {
    // Installation: only for the shipped socket, never for a development one.
    if (!options.development) {
        bool changed = false;
        if (!options.app_support_dir.empty() && FileUtil::MkdirAll(options.app_support_dir, 0755))
            changed = IsDifferentVersion(options.app_support_dir, Utf8(GetProductVersion()));
        if (changed || !IsHelperJobPresent(options.socket_path)) {
            std::string reason;
            if (!InstallHelper(&reason)) SystemLog("couldn't install privileged helper: %s", reason.c_str());
        } else {
            SystemLog("logcatJob is not empty");
        }
    }

    // The right is the installed helper's; a development helper decides by its own
    // policy, so a developer whose polkit does not know the action still gets in.
    std::string line;
    if (!options.development && !PreAuthorise(&line)) {
        SystemLog("%s", line.c_str());
        *error = line;
        return nullptr;
    }
    int fd = ConnectHelperSocket(options.socket_path, options.development, &line);
    if (fd < 0) {
        SystemLog("%s", line.c_str());
        *error = line;
        return nullptr;
    }

    // The right's name, zero-padded, then uid, gid and pid in machine order.
    char handshake[kHandshakeRightBytes + 12] = {0};
    std::strncpy(handshake, kHelperRightName, kHandshakeRightBytes);
    uint32_t ids[3] = {static_cast<uint32_t>(getuid()), static_cast<uint32_t>(getgid()),
                       static_cast<uint32_t>(getpid())};
    std::memcpy(handshake + kHandshakeRightBytes, ids, sizeof ids);
    if (!WriteAll(fd, handshake, sizeof handshake)) {
        line = std::string("couldn't write to socket: ") + std::strerror(errno);
        SystemLog("%s", line.c_str());
        *error = line;
        close(fd);
        return nullptr;
    }

    auto* channel = new DrChannel(fd, options.events);
    socket_descriptor = fd;
    auto* dr = new DomainDr(channel);

    // Joinable, so closing the client waits until both have really ended.
    const std::pair<TaskThread**, TaskThread::Task> threads[] = {{&channel->work_thread, DoWorkTask},
                                                                  {&channel->recv_thread, DoRecvTask}};
    for (auto [thread, task] : threads) {
        *thread = new TaskThread(channel, task, nullptr, nullptr, wxTHREAD_JOINABLE);
        if ((*thread)->Execute()) continue;
        // Without a writer nothing is sent, without a reader nothing arrives:
        // either way the helper counts as lost, so no wait runs to its limit.
        delete *thread;
        *thread = nullptr;
        channel->MarkLost();
    }
    return dr;
}

DomainDr::DomainDr(DrChannel* channel) : channel_(channel) {}

DomainDr::~DomainDr() {
    JoinRecoveryThread();
    DrChannel* c = channel_;
    c->closing = true;
    shutdown(c->socket, SHUT_RDWR);
    {
        wxMutexLocker lock(c->queue_lock);
        c->queue_cond.Broadcast();
    }
    // Both threads end promptly: the queue wait sees closing, reads and writes
    // fail on the shut-down socket.
    for (TaskThread* thread : {c->work_thread, c->recv_thread}) {
        if (!thread) continue;
        thread->Wait();
        delete thread;
    }
    if (dr_ == this) dr_ = nullptr;
    close(c->socket);
    if (socket_descriptor == c->socket) socket_descriptor = -1;
    delete c;
}

void DomainDr::Queue(const std::string& text) { channel_->Queue(text); }

bool DomainDr::IsHelperLost() const { return channel_->lost; }

uint64_t DomainDr::StaleMessagesDropped() const { return channel_->scans.StaleDropped(); }

std::string DomainDr::PreviewFolder() const { return channel_->previews.Folder(); }

bool DomainDr::IsCurrentScanEvent(const RecoveryQueryObject* query, const wxThreadEvent& event) {
    return event.GetExtraLong() != 0 && event.GetExtraLong() == query->scan_generation.load();
}

bool DomainDr::IsCurrentRecoveryEvent(const RecoveryQueryObject* query, const wxThreadEvent& event) {
    return event.GetExtraLong() != 0 && event.GetExtraLong() == query->recovery_generation.load();
}

void DomainDr::SetPreviewDecoder(PreviewDecoder decoder, PreviewDisposer dispose) {
    channel_->previews.SetDecoder(decoder, dispose);
}

void DomainDr::SetThumbnailDecoder(PreviewDecoder decoder, PreviewDisposer dispose) {
    channel_->previews.SetThumbnailDecoder(decoder, dispose);
}

// ---- commands -------------------------------------------------------------

void DomainDr::FindDevicePartition(RecoveryQueryObject* query) {
    channel_->target = query;
    Queue(BuildDeviceListCommand());
}

void DomainDr::FreeDevicePartition(RecoveryQueryObject* query) {
    Queue(BuildFreeDevicePartitionCommand());
    channel_->scans.ForgetDevices(query);
    channel_->previews.Retire(0);
}

int DomainDr::AddDeviceAndPartition(RecoveryQueryObject* query, const wxString& image_path, wxString* error) {
    std::string path = Utf8(image_path);
    if (RefusedPath(path, error)) return 1;
    channel_->target = query;
    Queue(BuildAddDeviceCommand(path));
    return 0;
}

void DomainDr::StartScan(RecoveryQueryObject* query) {
    // Only queues, so it never blocks the caller; the new generation is fixed
    // before it returns, so the caller can match events at once.
    long generation = channel_->NextGeneration();
    query->scan_generation = generation;
    gOperateFileStatus = ScanState::kScanning;
    channel_->target = query;
    // The partition's path goes back between braces as the helper gave it.
    if (query->partition && IsSendablePath(Utf8(query->partition->path))) {
        channel_->previews.Retire(generation);
        std::string command = BuildScanCommand(query->file_type_selection, Utf8(query->partition->path));
        if (channel_->scans.Begin(query, generation, command)) return;
    }
    Post(channel_->events, wxEVT_SCAN_PARTITION_TASK, kScanEventEnded, generation);
}

void DomainDr::FindRecoveryDirList(void* query) {
    DomainDr::GetInstance()->StartScan(static_cast<RecoveryQueryObject*>(query));
}

int DomainDr::ControlSearch(const char* name) {
    int number = 0;
    Queue(NextControlCommand(name, &number));
    return number;
}

bool DomainDr::ControlAndWait(RecoveryQueryObject* query, const char* name, ScanState state, int timeout_ms) {
    wxMutexLocker lock(*query->lock);
    if (query->helper_lost || IsHelperLost()) return false;
    gOperateFileStatus = state;
    uint64_t expected = ++query->acks_expected;
    ControlSearch(name);
    WaitUntil(*query->ack_cond, timeout_ms, [&] { return query->acks_received >= expected || query->helper_lost; });
    return query->acks_received >= expected;
}

bool DomainDr::PauseScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kCmdPauseSearch, ScanState::kPaused, timeout_ms);
}

bool DomainDr::ResumeScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kCmdResumeSearch, ScanState::kScanning, timeout_ms);
}

bool DomainDr::StopScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kCmdStopSearch, ScanState::kStopped, timeout_ms);
}

bool DomainDr::WaitScanFinished(RecoveryQueryObject* query, int timeout_ms) {
    return channel_->scans.WaitFinished(query->scan_generation.load(), timeout_ms);
}

bool DomainDr::WaitScansIdle(int timeout_ms) { return channel_->scans.WaitIdle(timeout_ms); }

bool DomainDr::DeletePodDirChild(RecoveryQueryObject* query, int timeout_ms) {
    bool finished = WaitScanFinished(query, timeout_ms);
    channel_->scans.Retire(query);
    channel_->previews.Retire(0);
    return finished;
}

int DomainDr::PreviewFile(RecoveryQueryObject* query, ZqFile* file) {
    return channel_->previews.Request(query, file, &channel_->target);
}

int DomainDr::PreviewThumbnails(RecoveryQueryObject* query, const std::vector<ZqFile*>& files) {
    return channel_->previews.RequestThumbnails(query, files, &channel_->target);
}

void DomainDr::StartRecovery(RecoveryQueryObject* query) {
    // The batch exists before this returns, so a stop that follows at once
    // finds it even while its thread is still picking the files.
    long generation = channel_->NextGeneration();
    channel_->batch.Begin(query, generation);
    struct Start {
        DomainDr* dr;
        RecoveryQueryObject* query;
        long generation;
    };
    auto* start = new Start{this, query, generation};
    auto run = [](void* argument) {
        auto* s = static_cast<Start*>(argument);
        s->dr->RunRecovery(s->query, s->generation);
        delete s;
    };
    // Joinable and the client's: it uses the client's ledgers, so the client
    // waits for it before they go. The one before is over long since (it only
    // picks the files and queues their commands).
    JoinRecoveryThread();
    auto* thread = new TaskThread(start, run, nullptr, nullptr, wxTHREAD_JOINABLE);
    if (thread->Execute()) {
        recovery_thread_ = thread;
        return;
    }
    delete thread;
    run(start);
}

void DomainDr::JoinRecoveryThread() {
    if (!recovery_thread_) return;
    recovery_thread_->Wait();
    delete recovery_thread_;
    recovery_thread_ = nullptr;
}

void DomainDr::RecoverySelectedFile(void* query) {
    DomainDr* dr = DomainDr::GetInstance();
    auto* q = static_cast<RecoveryQueryObject*>(query);
    long generation = dr->channel_->NextGeneration();
    dr->channel_->batch.Begin(q, generation);
    dr->RunRecovery(q, generation);
}

void DomainDr::RunRecovery(RecoveryQueryObject* query, long generation) {
    std::string out = Utf8(query->output_folder);
    wxString refusal;
    if (RefusedPath(out, &refusal)) {
        channel_->batch.Drop(generation);
        Post(channel_->events, wxEVT_WRITE_FILE_TASK, kWriteRefused, generation, nullptr, refusal);
        return;
    }
    ZqDir* partition = query->partition;
    // Type folders made on the disk or image being scanned would overwrite what is
    // still to be found there; the helper refuses each copy, but only after them.
    if (partition && CheckOutputFolder(Utf8(partition->path), out).verdict == OutputFolderVerdict::kOnScannedInput) {
        channel_->batch.Drop(generation);
        Post(channel_->events, wxEVT_WRITE_FILE_TASK, kWriteRefused, generation, nullptr,
             wxGetTranslation("Recovery output dir can not in scanning disk."));
        return;
    }

    // Decide what is selected before any folder is made.
    struct Pick {
        ZqDir* folder;
        ZqFile* file;
    };
    std::vector<Pick> picks;
    std::vector<ZqDir*> folders;
    if (partition && partition->check_state.load() != 0) {
        for (ZqDir* folder = partition->first_child; folder; folder = folder->next_brother) {
            if (folder->check_state.load() == 0) continue;
            folders.push_back(folder);
            for (ZqFile* file = folder->first_file; file; file = file->next_file)
                if (file->selected.load()) picks.push_back({folder, file});
        }
    }
    if (picks.empty()) {
        channel_->batch.Drop(generation);
        Post(channel_->events, wxEVT_WRITE_FILE_TASK, kWriteRefused, generation, nullptr,
             wxGetTranslation("Nothing selected."));
        return;
    }

    // Carved files go to <out>/<type>/; files the file system listed to
    // <out>/<partition>/<their folders>/ under their own names.
    auto listed = [](const ZqFile* file) { return file->state != kPodFileCarved && !file->original_path.empty(); };
    for (ZqDir* folder : folders) {
        bool carved = false;
        for (const Pick& pick : picks) carved = carved || (pick.folder == folder && !listed(pick.file));
        if (carved) FileUtil::Mkdir(wxString::FromUTF8(out + "/" + Utf8(folder->name)), 0777);
    }
    // Never overwrite: neither what is on disk nor another file of this batch.
    std::map<std::string, uint64_t> targets;
    std::vector<std::string> commands;
    std::vector<RecoveryReportRow> report;
    std::map<std::string, std::string> same_name;
    for (const Pick& pick : picks) {
        std::string folder = out + "/" + Utf8(pick.folder->name);
        if (listed(pick.file)) {
            folder = out + "/" + ListedFolderPath(Utf8(partition->name), pick.file->original_path.utf8());
            FileUtil::MkdirAll(folder, 0777);
        }
        // A listed file keeps its own name; a carved one may be named by its date.
        const std::string dated = query->name_by_date && !listed(pick.file)
                                      ? DateFileName(pick.file->modified_time, pick.file->DiskName().c_str())
                                      : "";
        std::string name = dated.empty() ? pick.file->DiskName() : dated;
        // A name an earlier batch left with the helper is taken too: the helper may still write it.
        auto taken = [&](const std::string& p) { return targets.count(p) != 0 || channel_->batch.Abandoned(p); };
        std::string target = FileUtil::UniquePath(folder, name, taken);
        // The file of this name already there (not one of this batch) may be the same file.
        std::string first_choice = folder + "/" + name;
        if (target != first_choice && !taken(first_choice)) same_name[target] = first_choice;
        targets[target] = pick.file->size;
        report.push_back({pick.file->name.utf8(), pick.file->original_path.utf8(), pick.file->size, pick.file->offset,
                          Utf8(pick.folder->name), target, "", PodOffsetInRecord(pick.file->offset),
                          pick.file->possibly_damaged != 0});
        pick.file->path = ZqText(target);
        commands.push_back(BuildFileCommand(kCmdRecoverySelectedFile, *pick.file, target));
    }
    channel_->target = query;
    channel_->batch.Send(query, generation, std::move(targets), std::move(commands), std::move(report),
                         std::move(same_name));
}

void DomainDr::StopRecovery(RecoveryQueryObject* query) { channel_->batch.Stop(query); }

void DomainDr::GiveUpRecovery(RecoveryQueryObject* query) { channel_->batch.GiveUp(query); }
