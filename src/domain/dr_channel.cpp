// The two message threads: the receive thread frames what the helper writes and
// queues it; the work thread writes queued commands and dispatches replies to
// the ledgers, oldest first.
#include "domain/dr_channel.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/events.h"
#include "common/system_log.h"
#include "domain/domain_reply.h"
#include "wire/copy_answer.h"
#include "wire/refusal.h"
#include "wire/stream_io.h"

namespace {

// A queue record owning a copy of text.
MessageInfo* NewMessage(const std::string& text, int kind) {
    // Both blocks come from malloc and must go back through FreeMessage, not delete. Kind 0 marks
    // a command to write to the socket, and any other kind a message to parse. The text is later
    // read as a C string, so it would end at a zero byte inside it.
    auto* info = static_cast<MessageInfo*>(std::malloc(sizeof(MessageInfo)));
    info->text = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(info->text, text.c_str(), text.size() + 1);
    info->reserved = 0;
    info->kind = kind;
    return info;
}

void FreeMessage(MessageInfo* info) {
    std::free(info->text);
    std::free(info);
}

void HandleMessage(DrChannel* c, const Reply& reply) {
    RecoveryQueryObject* q = c->target;
    std::string_view body = reply.body;
    switch (reply.name) {
        case CommandId::kGetDeviceList: {
            if (!q) return;
            bool ok = false;
            c->scans.SetDeviceList(q, BuildDeviceList(body, &ok));
            Post(c->events, wxEVT_GET_DEVICE_LIST, ok ? kDeviceListRead : kDeviceListUnreadable, 0);
            return;
        }
        case CommandId::kAddDeviceAndPartition: {
            // The receiver owns the device (the router deletes one nobody takes).
            if (!q || !c->events) return;
            std::string why;
            if (ReadRefusal(body, &why)) {
                Post(c->events, wxEVT_ADD_DEVICE_PARTITION, kImageRefused, 0, nullptr, wxString::FromUTF8(why));
                return;
            }
            Post(c->events, wxEVT_ADD_DEVICE_PARTITION, kImageAdded, 0, BuildImageDevice(body));
            return;
        }
        case CommandId::kFindRecoveryDirList:
            c->scans.OnMessage(reply.scan, body);
            return;
        case CommandId::kPreviewSelectedFile: {
            CopyAnswer answer;
            if (ReadCopyAnswer(body, &answer)) c->previews.OnCopied(q, answer.target, answer.reason);
            return;
        }
        case CommandId::kRecoverySelectedFile: {
            CopyAnswer answer;
            if (ReadCopyAnswer(body, &answer)) c->batch.OnFileAnswered(answer);
            return;
        }
        case CommandId::kStopRecoveryFile:
            c->batch.OnStopAnswered();
            return;
        case CommandId::kCopyProgress: {
            std::string target;
            uint64_t copied = 0;
            if (ReadCopyProgress(body, &target, &copied)) c->batch.OnCopyProgress(target, copied);
            return;
        }
        case CommandId::kPauseSearch:
        case CommandId::kResumeSearch:
        case CommandId::kStopSearch: {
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

void HelperLost(DrChannel* c) {
    RecoveryQueryObject* q = c->target;
    c->MarkLost();
    SystemLog("the helper's connection ended");
    if (q) {
        wxMutexLocker lock(*q->lock);
        q->helper_lost = true;
        q->ack_cond->Broadcast();
    }
    Post(c->events, wxEVT_HELPER_LOST, 0, 0);
}

}  // namespace

DrChannel::DrChannel(int socket_fd, wxEvtHandler* events_to)
    : socket(socket_fd),
      events(events_to),
      scans([this](const std::string& text) { Queue(text); }, events_to),
      batch([this](const std::string& text) { Queue(text); }, events_to),
      previews([this](const std::string& text) { Queue(text); }, events_to) {}

// Frees records that were never handled. It takes no lock, so both threads must be done with the
// queue before this runs.
DrChannel::~DrChannel() {
    for (MessageInfo* info : queue) FreeMessage(info);
}

void DrChannel::Push(const std::string& text, int kind) {
    // Copied before the lock is taken, to hold the queue only for the insertion.
    MessageInfo* info = NewMessage(text, kind);
    wxMutexLocker lock(queue_lock);
    queue.push_back(info);
    queue_cond.Signal();
}

void DrChannel::MarkLost() {
    // Set first, so that the work thread stops writing commands to the dead connection while the
    // ledgers are being told.
    lost = true;
    scans.HelperLost();
    batch.HelperLost();
    previews.HelperLost();
}

void DoWorkTask(void* argument) {
    auto* c = static_cast<DrChannel*>(argument);
    for (;;) {
        MessageInfo* info = nullptr;
        {
            wxMutexLocker lock(c->queue_lock);
            while (c->queue.empty() && !c->closing) c->queue_cond.Wait();
            // Closing wins over pending work: records still queued are left to the destructor.
            // Setting closing does not by itself wake a waiting thread; queue_cond must be
            // signalled too.
            if (c->closing) return;
            info = c->queue.front();  // oldest first
            c->queue.pop_front();
        }
        if (info->kind == 0) {
            // Done outside the lock, so a slow write does not hold up Push. After a loss, commands
            // are dropped here but queued replies are still handled.
            if (!c->lost) WriteAll(c->socket, info->text, std::strlen(info->text));
        } else {
            Reply reply;
            if (ParseReply(info->text, &reply)) HandleMessage(c, reply);
        }
        // Freed only after dispatch, since the reply's body refers to this text.
        FreeMessage(info);
    }
}

void DoRecvTask(void* argument) {
    auto* c = static_cast<DrChannel*>(argument);
    MessageSplitter splitter(MessageSplitter::kClientMessageCap);
    ReceiveEnd end = ReceiveMessages(c->socket, &splitter, [c](std::vector<std::string>* messages) {
        for (const std::string& unit : *messages) c->Push(unit, 1);
        return true;
    });
    if (end == ReceiveEnd::kTooLong) SystemLog("a message from the helper exceeded %zu bytes", splitter.max_message());
    // An overlong message ends reception just as a disconnect does, and both count as a lost
    // helper. During a planned close the end is expected and nobody is told.
    if (!c->closing) HelperLost(c);
}
