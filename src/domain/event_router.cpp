#include "domain/event_router.h"

#include <wx/thread.h>

#include <vector>

#include "common/events.h"
#include "domain/domain_dr.h"
#include "domain/recovery_query_object.h"
#include "domain/zq_dir.h"

namespace {

EventRouter* the_router = nullptr;

struct Route {
    wxEventType type;
    EventRouter::Receiver receiver;
};

const Route* RouteOf(wxEventType type) {
    static const Route routes[] = {
        {wxEVT_GET_DEVICE_LIST, EventRouter::Receiver::kPartitionPage},
        {wxEVT_ADD_DEVICE_PARTITION, EventRouter::Receiver::kPartitionPage},
        {wxEVT_SCAN_PARTITION_TASK, EventRouter::Receiver::kScanPage},
        {wxEVT_PREVIEW_SELECTED_FILE, EventRouter::Receiver::kBrowser},
        {wxEVT_PREVIEW_THUMBNAIL, EventRouter::Receiver::kThumbnails},
        {wxEVT_WRITE_FILE_TASK, EventRouter::Receiver::kRecoveryDialog},
        {wxEVT_CHECK_FOR_UPDATE, EventRouter::Receiver::kMainFrame},
    };
    for (const Route& route : routes)
        if (route.type == type) return &route;
    return nullptr;
}

}  // namespace

EventRouter::EventRouter() {
    if (!the_router) the_router = this;
    for (const auto& type : {wxEVT_GET_DEVICE_LIST, wxEVT_ADD_DEVICE_PARTITION, wxEVT_SCAN_PARTITION_TASK,
                             wxEVT_PREVIEW_SELECTED_FILE, wxEVT_PREVIEW_THUMBNAIL, wxEVT_WRITE_FILE_TASK,
                             wxEVT_CHECK_FOR_UPDATE})
        Bind(type, &EventRouter::OnClientEvent, this);
    Bind(wxEVT_HELPER_LOST, &EventRouter::OnHelperLost, this);
    disposers_[wxEVT_ADD_DEVICE_PARTITION] = [](void* device) { delete static_cast<ZqDir*>(device); };
}

EventRouter::~EventRouter() {
    if (the_router == this) the_router = nullptr;
}

EventRouter* EventRouter::Get() { return the_router; }

void EventRouter::Register(Receiver receiver, wxEvtHandler* window, const RecoveryQueryObject* query) {
    wxASSERT(wxThread::IsMain());
    Registration& slot = registrations_[receiver];
    slot.window = window;
    slot.query = query;
}

void EventRouter::Unregister(wxEvtHandler* window) {
    wxASSERT(wxThread::IsMain());
    for (auto it = registrations_.begin(); it != registrations_.end();)
        it = it->second.window.get() == window ? registrations_.erase(it) : std::next(it);
}

void EventRouter::Forget(const RecoveryQueryObject* query) {
    wxASSERT(wxThread::IsMain());
    for (auto it = registrations_.begin(); it != registrations_.end();)
        it = it->second.query == query ? registrations_.erase(it) : std::next(it);
}

void EventRouter::SetDisposer(wxEventType type, Disposer dispose) { disposers_[type] = dispose; }

wxEvtHandler* EventRouter::Live(Receiver receiver) const {
    auto it = registrations_.find(receiver);
    if (it == registrations_.end()) return nullptr;
    wxEvtHandler* window = it->second.window.get();
    return window && !IsGoing(window) ? window : nullptr;
}

bool EventRouter::IsCurrent(Receiver receiver, const wxThreadEvent& event) const {
    const RecoveryQueryObject* query = registrations_.at(receiver).query;
    switch (receiver) {
        case Receiver::kScanPage:
        case Receiver::kBrowser:
        case Receiver::kThumbnails:
            return query && DomainDr::IsCurrentScanEvent(query, event);
        case Receiver::kRecoveryDialog:
            return query && DomainDr::IsCurrentRecoveryEvent(query, event);
        case Receiver::kPartitionPage:
        case Receiver::kMainFrame:
            return true;
    }
    return false;
}

void EventRouter::Drop(wxThreadEvent& event) {
    ++dropped_;
    void* data = EventClientData(event);
    if (!data) return;
    auto it = disposers_.find(event.GetEventType());
    if (it != disposers_.end() && it->second) it->second(data);
}

void EventRouter::OnClientEvent(wxThreadEvent& event) {
    const Route* route = RouteOf(event.GetEventType());
    wxEvtHandler* window = route ? Live(route->receiver) : nullptr;
    if (!window || !IsCurrent(route->receiver, event)) {
        Drop(event);
        return;
    }
    Deliver(window, event);
}

void EventRouter::OnHelperLost(wxThreadEvent& event) {
    // Every window that takes events hears of it once.
    std::vector<wxWeakRef<wxEvtHandler>> told;
    for (auto& [receiver, registration] : registrations_) {
        wxEvtHandler* window = Live(receiver);
        bool seen = false;
        for (auto& t : told) seen = seen || t.get() == window;
        if (window && !seen) told.emplace_back(window);
    }
    // A handler may show a notice and so run the loop: each is looked at again.
    for (auto& window : told)
        if (window) Deliver(window.get(), event);
}
