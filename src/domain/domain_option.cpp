#include "domain/domain_option.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/protocol/http.h>
#include <wx/socket.h>
#include <wx/uri.h>
#include <wx/wfstream.h>

#include <memory>
#include <mutex>

#include "common/app_paths.h"
#include "common/events.h"
#include "common/task_thread.h"

DomainOption* kOption = nullptr;

// Shared by the option object and its checking thread, so either may go first.
struct DomainOption::CheckState {
    std::mutex mutex;
    wxEvtHandler* target = nullptr;
    bool running = false;
};

DomainOption::DomainOption(const wxString& path) : file_path_(path), check_(std::make_shared<CheckState>()) {}

DomainOption::~DomainOption() { DetachUpdateTarget(); }

bool DomainOption::IsCheckRunning() const {
    std::lock_guard<std::mutex> lock(check_->mutex);
    return check_->running;
}

void DomainOption::DetachUpdateTarget() {
    std::lock_guard<std::mutex> lock(check_->mutex);
    check_->target = nullptr;
}

bool DomainOption::CheckIntegrity() {
    if (!wxFileName::FileExists(file_path_)) return false;
    wxLogNull quiet;
    return document_.Load(file_path_, "UTF-8") && document_.GetRoot() != nullptr;
}

bool DomainOption::Init() {
    if (!CheckIntegrity()) return false;
    wxXmlNode* group = document_.GetRoot()->GetChildren();
    while (group && group->GetType() != wxXML_ELEMENT_NODE) group = group->GetNext();
    wxXmlNode* node = group ? group->GetChildren() : nullptr;
    for (int i = 0; i < 7; ++i) {
        while (node && node->GetType() != wxXML_ELEMENT_NODE) node = node->GetNext();
        if (!node) return false;
        values_[i] = node->GetNodeContent().Strip(wxString::both);
        if (i == 4) values_[i] += "-update.xml";
        node = node->GetNext();
    }
    return true;
}

wxString DomainOption::GetVersionNo(const wxXmlDocument& document, const wxString& product) {
    wxString result;
    if (!document.GetRoot()) return result;
    for (wxXmlNode* child = document.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE) continue;
        for (wxXmlAttribute* a = child->GetAttributes(); a; a = a->GetNext()) {
            if (a->GetValue() == product && a->GetNext()) {
                result = a->GetNext()->GetValue();
                break;
            }
        }
    }
    return result;
}

wxString DomainOption::CreateXmlFromInputStream(wxInputStream* stream) {
    if (!stream || !stream->IsOk()) return wxString();
    // Read into memory first: a bounded copy, so a server cannot feed the parser
    // without end.
    wxMemoryOutputStream body;
    char buffer[4096];
    while (!stream->Eof()) {
        stream->Read(buffer, sizeof buffer);
        size_t n = stream->LastRead();
        if (n == 0) break;
        if (body.GetLength() + n > kMaxUpdateBytes) return wxString();
        body.Write(buffer, n);
    }
    wxMemoryInputStream in(body);
    wxLogNull quiet;
    wxXmlDocument document;
    if (!document.Load(in, "UTF-8") || !document.GetRoot()) return wxString();
    return GetVersionNo(document, GetWholeProductAlias());
}

wxString DomainOption::DoGetVersionNoForUpdate(const wxString& url, int timeout_seconds) {
    wxURI uri(url);
    if (uri.GetScheme() != "http" || uri.GetServer().empty()) return wxString();
    unsigned long port = 80;
    if (uri.HasPort() && (!uri.GetPort().ToULong(&port) || port == 0 || port > 65535)) return wxString();
    wxString path = uri.GetPath().empty() ? wxString("/") : uri.GetPath();
    if (uri.HasQuery()) path += "?" + uri.GetQuery();

    wxHTTP http;
    // Blocking mode: this runs on a worker thread, not on the event loop; the
    // timeout bounds every wait on the socket.
    http.SetFlags(wxSOCKET_BLOCK);
    http.SetTimeout(timeout_seconds);
    if (!http.Connect(uri.GetServer(), static_cast<unsigned short>(port))) return wxString();
    std::unique_ptr<wxInputStream> stream(http.GetInputStream(path));
    if (!stream || http.GetResponse() != 200) return wxString();
    return CreateXmlFromInputStream(stream.get());
}

namespace {
struct UpdateCheck {
    std::shared_ptr<void> state;  // DomainOption::CheckState
    wxString url;
    void (*finish)(const std::shared_ptr<void>&, const wxString&);
};

void RunUpdateCheck(void* argument) {
    std::unique_ptr<UpdateCheck> check(static_cast<UpdateCheck*>(argument));
    wxString version = DomainOption::DoGetVersionNoForUpdate(check->url, DomainOption::kUpdateTimeoutSeconds);
    check->finish(check->state, version);
}
}  // namespace

bool DomainOption::StartCheckVersionNoForUpdate(wxEvtHandler* target) {
    // An address that is no web address at all (an empty value 5 leaves just
    // "-update.xml") does nothing. Any web address runs the check, so an
    // address this build cannot fetch (https) is reported as a failed check
    // rather than ignored without a word.
    wxURI url(values_[4]);
    if ((url.GetScheme() != "http" && url.GetScheme() != "https") || url.GetServer().empty() || !target) return false;
    {
        std::lock_guard<std::mutex> lock(check_->mutex);
        if (check_->running) return false;
        check_->running = true;
        check_->target = target;
    }
    // wx sockets must be initialised on the main thread before a worker uses them.
    wxSocketBase::Initialize();
    auto finish = [](const std::shared_ptr<void>& state, const wxString& version) {
        auto* s = static_cast<CheckState*>(state.get());
        std::lock_guard<std::mutex> lock(s->mutex);
        s->running = false;
        if (s->target) s->target->QueueEvent(NewTaskEvent(wxEVT_CHECK_FOR_UPDATE, 0, 0, nullptr, version));
    };
    auto* check = new UpdateCheck{check_, values_[4], finish};
    if (!RunDetached(check, RunUpdateCheck)) {
        delete check;
        std::lock_guard<std::mutex> lock(check_->mutex);
        check_->running = false;
        return false;
    }
    return true;
}
