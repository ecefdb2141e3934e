/*
 * Keeps one process per folder in charge through a lock and a socket, which both sides find by the
 * same fixed names. Claim takes the lock and then listens; the server gives a client that asks for
 * the right topic a Connection, whose OnExec queues the request for the event loop. HandOver is
 * the other end: it connects, sends one string and disconnects.
 */
#include "window/running_instance.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/utils.h>

namespace {
const char kTopic[] = "pictavo";
const char kLockName[] = "pictavo.lock";
const char kSocketName[] = "pictavo.socket";

wxString In(const wxString& folder, const char* name) { return folder + "/" + name; }

class Connection : public wxConnection {
public:
    explicit Connection(RunningInstance::Request* request) : request_(request) {}
    bool OnExec(const wxString&, const wxString& data) override {
        // The request is served from the event loop, after this reply.
        RunningInstance::Request* request = request_;
        // Captures the pointer and the text, not this: the client disconnects right after its
        // request, so the connection may be gone when the call runs.
        wxTheApp->CallAfter([request, data] {
            if (*request) (*request)(data);
        });
        return true;
    }

private:
    RunningInstance::Request* request_;
};
}  // namespace

class RunningInstance::Server : public wxServer {
public:
    explicit Server(Request request) : request_(std::move(request)) {}
    wxConnectionBase* OnAcceptConnection(const wxString& topic) override {
        return topic == kTopic ? new Connection(&request_) : nullptr;
    }

private:
    Request request_;
};

RunningInstance::RunningInstance() = default;

RunningInstance::~RunningInstance() = default;

bool RunningInstance::Claim(const wxString& folder, Request on_request) {
    lock_ = std::make_unique<wxSingleInstanceChecker>();
    // Also false when the lock cannot be created, so false alone does not prove that another
    // process runs.
    if (!lock_->Create(kLockName, folder) || lock_->IsAnotherRunning()) return false;
    // The lock is ours: a socket left by a process that died goes.
    wxString socket = In(folder, kSocketName);
    if (wxFileExists(socket)) wxRemoveFile(socket);
    server_ = std::make_unique<Server>(std::move(on_request));
    // Without the socket later starts cannot reach this one; this one still runs.
    if (!server_->Create(socket)) server_.reset();
    return true;
}

bool RunningInstance::HandOver(const wxString& folder, const wxString& image) {
    // Finding nobody listening is an ordinary outcome here, so wx's log messages are silenced.
    wxLogNull quiet;
    wxClient client;
    std::unique_ptr<wxConnectionBase> connection(client.MakeConnection("localhost", In(folder, kSocketName), kTopic));
    if (!connection) return false;
    bool taken = connection->Execute(image);
    connection->Disconnect();
    return taken;
}
