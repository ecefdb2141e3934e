#include "domain/domain_dr.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/intl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "common/events.h"
#include "common/file_util.h"
#include "common/product_paths.h"
#include "common/system_log.h"
#include "common/task_thread.h"
#include "domain/domain_dr_platform.h"
#include "domain/domain_reply.h"
#include "wire/helper_label.h"

std::atomic<int> gOperateFileStatus{0};
std::atomic<int> gRecoveryFileStatus{0};
std::atomic<int> gTimeStamp{0};

DomainDr* DomainDr::dr_ = nullptr;
int DomainDr::socket_descriptor = -1;

// Everything the two message threads share with the command operations.
struct DrChannel {
    wxMutex* queue_lock = nullptr;
    wxCondition* queue_cond = nullptr;
    std::deque<MessageInfo*>* queue = nullptr;
    int socket = -1;
    std::atomic<RecoveryQueryObject*> target{nullptr};

    DomainDr* owner = nullptr;
    std::atomic<bool> closing{false};
    TaskThread* work_thread = nullptr;
    TaskThread* recv_thread = nullptr;

    // Scan, recovery and preview bookkeeping, under state_lock. The helper
    // answers in order, so the oldest scan without its end owns every scan
    // message that arrives.
    wxMutex state_lock;
    wxCondition state_cond{state_lock};
    bool lost = false;
    long next_generation = 0;
    std::deque<long> scans_in_flight;
    long current_scan = 0;
    ZqDir* scan_partition = nullptr;
    RecoveryQueryObject* scan_query = nullptr;
    std::vector<std::pair<long, std::string>> deferred_frees;  // FreeSubPodDir once that scan ends
    std::atomic<uint64_t> stale_dropped{0};

    long batch = 0;
    RecoveryQueryObject* batch_query = nullptr;
    std::map<std::string, uint64_t> outstanding;  // target path -> found size
    std::deque<long> stops_in_flight;             // batch each StopRecoveryFile was sent for
    // The batch's file commands go out a few at a time, so a stop overtakes most
    // of them: the helper serves its queue in order.
    std::vector<std::string> batch_commands;
    size_t batch_next = 0;
    bool batch_stopping = false;
    // The batch's thread is still picking its files: nothing of it is sent yet.
    bool batch_preparing = false;

    std::string preview_dir;
    long preview_scan = 0;
    std::map<std::string, uint64_t> previews;  // preview path -> found size
    std::atomic<PreviewDecoder> preview_decoder{nullptr};
};

namespace {

constexpr size_t kRecoveryWindow = 8;

void Post(wxEvtHandler* handler, wxEventType type, int value, long generation, void* data = nullptr,
          const wxString& text = wxString()) {
    if (!handler) return;
    handler->QueueEvent(NewTaskEvent(type, value, generation, data, text));
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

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

// Waits on cond, whose mutex the caller holds, until done() or until timeout_ms
// have passed (on a clock that does not jump). Returns done().
template <typename Done>
bool WaitUntil(wxCondition& cond, int timeout_ms, Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        cond.WaitTimeout(static_cast<unsigned long>(left.count()));
    }
    return true;
}

// A queue record owning a copy of text; kind 0 is to be written, 1 was read.
MessageInfo* NewMessage(const std::string& text, int kind) {
    auto* info = static_cast<MessageInfo*>(std::malloc(sizeof(MessageInfo)));
    info->text = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(info->text, text.c_str(), text.size() + 1);
    info->reserved = 0;
    info->kind = kind;
    return info;
}

void PushMessage(DrChannel* channel, MessageInfo* info) {
    wxMutexLocker lock(*channel->queue_lock);
    channel->queue->push_back(info);
    channel->queue_cond->Signal();
}

void RetirePreviewFolder(DrChannel* channel) {
    if (!channel->preview_dir.empty()) FileUtil::RemoveTree(channel->preview_dir);
    channel->preview_dir.clear();
    channel->previews.clear();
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
        dr_ = Create(Options::FromEnvironment(), &error);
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

    auto* channel = new DrChannel();
    channel->queue_lock = new wxMutex();
    channel->queue_cond = new wxCondition(*channel->queue_lock);
    channel->queue = new std::deque<MessageInfo*>();
    channel->socket = fd;
    socket_descriptor = fd;
    auto* dr = new DomainDr(channel);
    channel->owner = dr;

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
        wxMutexLocker lock(channel->state_lock);
        channel->lost = true;
    }
    return dr;
}

DomainDr::DomainDr(DrChannel* channel) : channel_(channel) {}

DomainDr::~DomainDr() {
    DrChannel* c = channel_;
    c->closing = true;
    shutdown(c->socket, SHUT_RDWR);
    {
        wxMutexLocker lock(*c->queue_lock);
        c->queue_cond->Broadcast();
    }
    // Both threads end promptly: the queue wait sees closing, reads and writes
    // fail on the shut-down socket.
    for (TaskThread* thread : {c->work_thread, c->recv_thread}) {
        if (!thread) continue;
        thread->Wait();
        delete thread;
    }
    {
        wxMutexLocker lock(c->state_lock);
        RetirePreviewFolder(c);
    }
    if (dr_ == this) dr_ = nullptr;
    close(c->socket);
    if (socket_descriptor == c->socket) socket_descriptor = -1;
    for (MessageInfo* info : *c->queue) {
        std::free(info->text);
        std::free(info);
    }
    delete c->queue;
    delete c->queue_cond;
    delete c->queue_lock;
    delete c;
}

static void QueueText(DrChannel* channel, const std::string& text) { PushMessage(channel, NewMessage(text, 0)); }

void DomainDr::Queue(const std::string& text) { QueueText(channel_, text); }

bool DomainDr::IsHelperLost() const {
    wxMutexLocker lock(channel_->state_lock);
    return channel_->lost;
}

uint64_t DomainDr::StaleMessagesDropped() const { return channel_->stale_dropped.load(); }

std::string DomainDr::PreviewFolder() const {
    wxMutexLocker lock(channel_->state_lock);
    return channel_->preview_dir;
}

bool DomainDr::IsCurrentScanEvent(const RecoveryQueryObject* query, const wxThreadEvent& event) {
    return event.GetExtraLong() != 0 && event.GetExtraLong() == query->scan_generation.load();
}

bool DomainDr::IsCurrentRecoveryEvent(const RecoveryQueryObject* query, const wxThreadEvent& event) {
    return event.GetExtraLong() != 0 && event.GetExtraLong() == query->recovery_generation.load();
}

// ---- commands -------------------------------------------------------------

void DomainDr::FindDevicePartition(RecoveryQueryObject* query) {
    channel_->target = query;
    Queue(BuildDeviceListCommand());
}

void DomainDr::FreeDevicePartition(RecoveryQueryObject* query) {
    Queue(BuildFreeDevicePartitionCommand());
    // Back from the partition page: no scan is current any more, and nothing may
    // file under the partitions about to go.
    wxMutexLocker lock(channel_->state_lock);
    channel_->current_scan = 0;
    channel_->scan_partition = nullptr;
    channel_->scan_query = nullptr;
    RetirePreviewFolder(channel_);
    if (query) {
        query->scan_generation = 0;
        delete query->device_list;
        query->device_list = nullptr;
    }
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
    wxMutexLocker lock(channel_->state_lock);
    long generation = ++channel_->next_generation;
    query->scan_generation = generation;
    gOperateFileStatus = 1;
    channel_->target = query;
    // The partition's path goes back between braces as the helper gave it.
    if (channel_->lost || !query->partition || !IsSendablePath(Utf8(query->partition->path))) {
        Post(query->scan_page, wxEVT_SCAN_PARTITION_TASK, -1, generation);
        return;
    }
    RetirePreviewFolder(channel_);
    channel_->preview_scan = generation;
    channel_->current_scan = generation;
    channel_->scan_partition = query->partition;
    channel_->scan_query = query;
    query->partition->filed.clear();
    channel_->scans_in_flight.push_back(generation);
    Queue(BuildScanCommand(query->file_type_selection, Utf8(query->partition->path)));
}

void DomainDr::FindRecoveryDirList(void* query) {
    DomainDr::GetInstance()->StartScan(static_cast<RecoveryQueryObject*>(query));
}

int DomainDr::ControlSearch(const char* name) {
    int number = ++gTimeStamp;
    Queue(BuildControlCommand(name, number));
    return number;
}

bool DomainDr::ControlAndWait(RecoveryQueryObject* query, const char* name, int state, int timeout_ms) {
    wxMutexLocker lock(*query->lock);
    if (query->helper_lost || IsHelperLost()) return false;
    gOperateFileStatus = state;
    uint64_t expected = ++query->acks_expected;
    ControlSearch(name);
    WaitUntil(*query->ack_cond, timeout_ms, [&] { return query->acks_received >= expected || query->helper_lost; });
    return query->acks_received >= expected;
}

bool DomainDr::PauseScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kPauseSearchName, 2, timeout_ms);
}

bool DomainDr::ResumeScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kResumeSearchName, 1, timeout_ms);
}

bool DomainDr::StopScan(RecoveryQueryObject* query, int timeout_ms) {
    return ControlAndWait(query, kStopSearchName, 3, timeout_ms);
}

static bool ScanInFlight(DrChannel* c, long generation) {
    for (long g : c->scans_in_flight)
        if (g == generation) return true;
    return false;
}

bool DomainDr::WaitScanFinished(RecoveryQueryObject* query, int timeout_ms) {
    wxMutexLocker lock(channel_->state_lock);
    long generation = query->scan_generation.load();
    WaitUntil(channel_->state_cond, timeout_ms,
              [&] { return !ScanInFlight(channel_, generation) || channel_->lost; });
    return !ScanInFlight(channel_, generation);
}

bool DomainDr::WaitScansIdle(int timeout_ms) {
    wxMutexLocker lock(channel_->state_lock);
    WaitUntil(channel_->state_cond, timeout_ms, [&] { return channel_->scans_in_flight.empty() || channel_->lost; });
    return channel_->scans_in_flight.empty();
}

bool DomainDr::DeletePodDirChild(RecoveryQueryObject* query, int timeout_ms) {
    bool finished = WaitScanFinished(query, timeout_ms);
    ZqDir* partition = query->partition;
    wxMutexLocker lock(channel_->state_lock);
    long generation = query->scan_generation.exchange(0);
    if (channel_->current_scan == generation) {
        channel_->current_scan = 0;
        channel_->scan_partition = nullptr;
    }
    RetirePreviewFolder(channel_);
    if (!partition) return finished;
    partition->ClearScanResults();
    std::string path = Utf8(partition->path);
    if (!IsSendablePath(path)) return finished;  // never scanned: nothing to free
    // The helper must not free nodes its scan is still appending to.
    if (!channel_->lost && ScanInFlight(channel_, generation))
        channel_->deferred_frees.emplace_back(generation, path);
    else
        Queue(BuildFreeSubPodDirCommand(path));
    return finished;
}

int DomainDr::PreviewFile(RecoveryQueryObject* query, ZqFile* file) {
    if (!file || !file->name_trusted || !query->browser) return 1;
    wxMutexLocker lock(channel_->state_lock);
    if (channel_->lost) return 1;
    if (channel_->preview_dir.empty()) {
        channel_->preview_dir = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo-preview");
        if (channel_->preview_dir.empty()) return 1;
    }
    std::string path = channel_->preview_dir + "/" + file->DiskName();
    // The helper answers with the path between braces: it must not cut the stream.
    if (!IsSendablePath(path)) return 1;
    if (FileUtil::IsRegularFileOfSize(path, file->size)) {
        wxString shown = wxString::FromUTF8(path);
        void* picture = channel_->preview_decoder ? channel_->preview_decoder(shown) : nullptr;
        Post(query->browser, wxEVT_PREVIEW_SELECTED_FILE, 1, query->scan_generation.load(), picture, shown);
        return 0;
    }
    channel_->target = query;
    file->path = wxString::FromUTF8(path);
    channel_->previews[path] = file->size;
    Queue(BuildFileCommand(kPreviewSelectedFileName, *file, path));
    return 0;
}

static void EndBatch(DrChannel* c, int skipped, int failed);

long DomainDr::BeginBatch(RecoveryQueryObject* query) {
    wxMutexLocker lock(channel_->state_lock);
    gRecoveryFileStatus = 1;
    // A batch still in flight is over: its dialog is told, its late answers dropped.
    if (channel_->batch != 0 && !channel_->batch_preparing)
        EndBatch(channel_, static_cast<int>(channel_->outstanding.size()), 0);
    query->recovered = 0;
    query->failed = 0;
    query->skipped = 0;
    long generation = ++channel_->next_generation;
    query->recovery_generation = generation;
    channel_->batch = generation;
    channel_->batch_query = query;
    channel_->batch_preparing = true;
    channel_->batch_stopping = false;
    channel_->outstanding.clear();
    channel_->batch_commands.clear();
    channel_->batch_next = 0;
    return generation;
}

void DomainDr::StartRecovery(RecoveryQueryObject* query) {
    // The batch exists before this returns, so a stop that follows at once
    // finds it even while its thread is still picking the files.
    long generation = BeginBatch(query);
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
    if (!RunDetached(start, run)) run(start);
}

void DomainDr::RecoverySelectedFile(void* query) {
    DomainDr* dr = DomainDr::GetInstance();
    auto* q = static_cast<RecoveryQueryObject*>(query);
    dr->RunRecovery(q, dr->BeginBatch(q));
}

void DomainDr::DropBatch(long generation) {
    wxMutexLocker lock(channel_->state_lock);
    if (channel_->batch != generation) return;
    channel_->batch = 0;
    channel_->batch_query = nullptr;
    channel_->batch_preparing = false;
    channel_->batch_stopping = false;
}

void DomainDr::RunRecovery(RecoveryQueryObject* query, long generation) {
    std::string out = Utf8(query->output_folder);
    wxString refusal;
    if (RefusedPath(out, &refusal)) {
        DropBatch(generation);
        Post(query->recovery_dialog, wxEVT_WRITE_FILE_TASK, -1, 0, nullptr, refusal);
        return;
    }
    ZqDir* partition = query->partition;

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
        DropBatch(generation);
        Post(query->recovery_dialog, wxEVT_WRITE_FILE_TASK, -1, 0, nullptr, wxGetTranslation("Nothing selected."));
        return;
    }

    for (ZqDir* folder : folders) FileUtil::Mkdir(wxString::FromUTF8(out + "/" + Utf8(folder->name)), 0777);
    // Never overwrite: neither what is on disk nor another file of this batch.
    std::map<std::string, uint64_t> targets;
    std::vector<std::pair<ZqFile*, std::string>> commands;
    for (const Pick& pick : picks) {
        std::string folder = out + "/" + Utf8(pick.folder->name);
        std::string target = FileUtil::UniquePath(folder, pick.file->DiskName(),
                                                  [&](const std::string& p) { return targets.count(p) != 0; });
        targets[target] = pick.file->size;
        pick.file->path = wxString::FromUTF8(target);
        commands.emplace_back(pick.file, target);
    }

    wxMutexLocker lock(channel_->state_lock);
    if (channel_->batch != generation) {
        // A later batch took its place before anything was sent: this one is over.
        Post(query->recovery_dialog, wxEVT_WRITE_FILE_TASK, 0, generation);
        return;
    }
    channel_->batch_preparing = false;
    if (channel_->lost) {
        EndBatch(channel_, 0, static_cast<int>(commands.size()));
        return;
    }
    if (channel_->batch_stopping) {
        // Stopped before anything was sent: nothing is sent.
        EndBatch(channel_, static_cast<int>(commands.size()), 0);
        return;
    }
    channel_->target = query;
    channel_->outstanding = std::move(targets);
    for (const auto& [file, target] : commands)
        channel_->batch_commands.push_back(BuildFileCommand(kRecoverySelectedFileName, *file, target));
    query->pending = static_cast<int32_t>(commands.size());
    // The begin goes through the queue like every other command: one writer.
    Queue(BuildRecoveryBeginCommand(static_cast<int>(commands.size())));
    while (channel_->batch_next < channel_->batch_commands.size() && channel_->batch_next < kRecoveryWindow)
        Queue(channel_->batch_commands[channel_->batch_next++]);
}

void DomainDr::StopRecovery(RecoveryQueryObject* query) {
    gRecoveryFileStatus = 3;
    wxMutexLocker lock(channel_->state_lock);
    if (channel_->batch == 0 || channel_->batch_query != query || channel_->batch_stopping) return;
    channel_->batch_stopping = true;
    if (channel_->batch_preparing) return;  // the batch's thread ends it unsent
    channel_->stops_in_flight.push_back(channel_->batch);
    ControlSearch(kStopRecoveryFileName);
}

// ---- the message threads --------------------------------------------------

static void EndBatch(DrChannel* c, int skipped, int failed) {
    RecoveryQueryObject* q = c->batch_query;
    q->skipped += skipped;
    q->failed += failed;
    q->pending = 0;
    c->outstanding.clear();
    c->batch_commands.clear();
    c->batch_next = 0;
    c->batch_stopping = false;
    c->batch_preparing = false;
    long generation = c->batch;
    c->batch = 0;
    c->batch_query = nullptr;
    Post(q->recovery_dialog, wxEVT_WRITE_FILE_TASK, 0, generation);
}

static void HandleScanMessage(DrChannel* c, ScanMessageKind kind, std::string_view body) {
    wxMutexLocker lock(c->state_lock);
    long owner = c->scans_in_flight.empty() ? 0 : c->scans_in_flight.front();
    bool current = owner != 0 && owner == c->current_scan && c->scan_partition && c->scan_query;
    RecoveryQueryObject* q = c->scan_query;
    switch (kind) {
        case ScanMessageKind::kPercent:
            if (!current) {
                c->stale_dropped++;
                return;
            }
            if (gOperateFileStatus != 3) Post(q->scan_page, wxEVT_SCAN_PARTITION_TASK, ParsePercent(body), owner);
            return;
        case ScanMessageKind::kFile: {
            if (!current) {
                c->stale_dropped++;
                return;
            }
            if (gOperateFileStatus == 3) return;  // stopped: the end follows
            ZqFile* file = BuildFoundFile(body);
            if (!file) return;
            bool filed = false;
            ZqDir* folder = FileFoundFile(c->scan_partition, file, &filed);
            if (folder) Post(q->scan_page, wxEVT_SCAN_PARTITION_TASK, 0, owner, folder->first_file.load());
            return;
        }
        case ScanMessageKind::kFinish:
            if (!c->scans_in_flight.empty()) c->scans_in_flight.pop_front();
            if (current) Post(q->scan_page, wxEVT_SCAN_PARTITION_TASK, -1, owner);
            for (auto it = c->deferred_frees.begin(); it != c->deferred_frees.end();) {
                if (it->first == owner) {
                    QueueText(c, BuildFreeSubPodDirCommand(it->second));
                    it = c->deferred_frees.erase(it);
                } else {
                    ++it;
                }
            }
            c->state_cond.Broadcast();
            return;
    }
}

static void HandleMessage(DrChannel* c, const Reply& reply) {
    RecoveryQueryObject* q = c->target;
    std::string_view body = reply.body;
    switch (reply.name) {
        case ReplyName::kGetDeviceList: {
            if (!q) return;
            bool ok = false;
            ZqDir* root = BuildDeviceList(body, &ok);
            {
                // FreeDevicePartition deletes the list under the same lock.
                wxMutexLocker lock(c->state_lock);
                q->device_list = root;
            }
            Post(q->partition_page, wxEVT_GET_DEVICE_LIST, ok ? 0 : 1, 0);
            return;
        }
        case ReplyName::kAddDeviceAndPartition: {
            // The receiver owns the device: nobody to receive it, nobody to build it for.
            wxEvtHandler* page = q ? q->partition_page : nullptr;
            if (!page) return;
            Post(page, wxEVT_ADD_DEVICE_PARTITION, 0, 0, BuildImageDevice(body));
            return;
        }
        case ReplyName::kFindRecoveryDirList:
            HandleScanMessage(c, reply.scan, body);
            return;
        case ReplyName::kPreviewSelectedFile: {
            std::string path = BraceArgument(body);
            wxMutexLocker lock(c->state_lock);
            auto it = c->previews.find(path);
            if (it == c->previews.end() || !q) return;  // an earlier scan's preview folder
            bool complete = FileUtil::IsRegularFileOfSize(path, it->second);
            c->previews.erase(it);
            wxString shown = wxString::FromUTF8(path);
            wxEvtHandler* browser = q->browser;
            if (!browser) return;  // the picture would have no owner
            void* picture = complete && c->preview_decoder ? c->preview_decoder(shown) : nullptr;
            Post(browser, wxEVT_PREVIEW_SELECTED_FILE, complete ? 1 : 0, c->preview_scan, picture, shown);
            return;
        }
        case ReplyName::kRecoverySelectedFile: {
            std::string path = BraceArgument(body);
            wxMutexLocker lock(c->state_lock);
            if (c->batch == 0) return;
            auto it = c->outstanding.find(path);
            if (it == c->outstanding.end()) return;  // not a target of this batch
            RecoveryQueryObject* bq = c->batch_query;
            // The helper answers whatever happened: check what is on disk.
            bool copied = FileUtil::IsRegularFileOfAtLeast(path, it->second);
            c->outstanding.erase(it);
            (copied ? bq->recovered : bq->failed)++;
            bq->pending = static_cast<int32_t>(c->outstanding.size());
            Post(bq->recovery_dialog, wxEVT_WRITE_FILE_TASK, copied ? 1 : 2, c->batch, nullptr,
                 wxString::FromUTF8(path));
            if (!c->batch_stopping && c->batch_next < c->batch_commands.size())
                QueueText(c, c->batch_commands[c->batch_next++]);
            // A stopped batch ends with the stop's answer.
            if (c->outstanding.empty() && !c->batch_stopping) EndBatch(c, 0, 0);
            return;
        }
        case ReplyName::kStopRecoveryFile: {
            wxMutexLocker lock(c->state_lock);
            long batch = c->stops_in_flight.empty() ? 0 : c->stops_in_flight.front();
            if (!c->stops_in_flight.empty()) c->stops_in_flight.pop_front();
            if (batch != 0 && batch == c->batch) EndBatch(c, static_cast<int>(c->outstanding.size()), 0);
            return;
        }
        case ReplyName::kPauseSearch:
        case ReplyName::kResumeSearch:
        case ReplyName::kStopSearch: {
            if (!q) return;
            wxMutexLocker lock(*q->lock);
            q->acks_received++;
            q->ack_cond->Broadcast();
            return;
        }
        default:
            return;
    }
}

void DoWorkTask(void* argument) {
    auto* c = static_cast<DrChannel*>(argument);
    for (;;) {
        MessageInfo* info = nullptr;
        {
            wxMutexLocker lock(*c->queue_lock);
            while (c->queue->empty() && !c->closing) c->queue_cond->Wait();
            if (c->closing) return;
            info = c->queue->front();  // oldest first
            c->queue->pop_front();
        }
        if (info->kind == 0) {
            bool lost;
            {
                wxMutexLocker lock(c->state_lock);
                lost = c->lost;
            }
            if (!lost) WriteAll(c->socket, info->text, std::strlen(info->text));
        } else {
            Reply reply;
            if (ParseReply(info->text, &reply)) HandleMessage(c, reply);
        }
        std::free(info->text);
        std::free(info);
    }
}

static void HelperLost(DrChannel* c) {
    RecoveryQueryObject* q = c->target;
    {
        wxMutexLocker lock(c->state_lock);
        c->lost = true;
        long scan = c->current_scan;
        bool scanning = scan != 0 && ScanInFlight(c, scan);
        c->scans_in_flight.clear();
        c->deferred_frees.clear();
        if (scanning && c->scan_query) Post(c->scan_query->scan_page, wxEVT_SCAN_PARTITION_TASK, -1, scan);
        // A batch still being put together sees the loss itself.
        if (c->batch != 0 && !c->batch_preparing) EndBatch(c, 0, static_cast<int>(c->outstanding.size()));
        c->state_cond.Broadcast();
    }
    SystemLog("the helper's connection ended");
    if (!q) return;
    {
        wxMutexLocker lock(*q->lock);
        q->helper_lost = true;
        q->ack_cond->Broadcast();
    }
    std::set<wxEvtHandler*> told;
    for (wxEvtHandler* handler : {q->partition_page, q->scan_page, q->browser, q->recovery_dialog})
        if (handler && told.insert(handler).second) Post(handler, wxEVT_HELPER_LOST, 0, 0);
}

void DoRecvTask(void* argument) {
    auto* c = static_cast<DrChannel*>(argument);
    MessageSplitter splitter(MessageSplitter::kClientMessageCap);
    std::vector<std::string> messages;
    char buffer[4097];
    for (;;) {
        ssize_t n = recv(c->socket, buffer, 4096, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        messages.clear();
        bool ok = splitter.Feed(buffer, static_cast<size_t>(n), &messages);
        // A quiet stream means the helper's last write is whole.
        pollfd waiting{c->socket, POLLIN, 0};
        if (ok && poll(&waiting, 1, 0) == 0) splitter.FlushIdle(&messages);
        for (const std::string& unit : messages) PushMessage(c, NewMessage(unit, 1));
        if (!ok) {
            SystemLog("a message from the helper exceeded %zu bytes", splitter.max_message());
            break;
        }
    }
    if (!c->closing) HelperLost(c);
}

void DomainDr::SetPreviewDecoder(PreviewDecoder decoder) { channel_->preview_decoder = decoder; }
