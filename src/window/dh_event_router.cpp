#include "window/dh_event_router.h"

#include <wx/window.h>

bool DhEventRouter::IsGoing(wxEvtHandler* receiver) const {
    auto* window = wxDynamicCast(receiver, wxWindow);
    return window && window->IsBeingDeleted();
}

void DhEventRouter::Deliver(wxEvtHandler* receiver, wxThreadEvent& event) {
    auto* window = wxDynamicCast(receiver, wxWindow);
    (window ? window->GetEventHandler() : receiver)->SafelyProcessEvent(event);
}

void RouteToWindow(EventRouter::Receiver receiver, wxEvtHandler* window, const RecoveryQueryObject* query) {
    if (EventRouter* router = EventRouter::Get()) router->Register(receiver, window, query);
}

void StopRoutingTo(wxEvtHandler* window) {
    if (EventRouter* router = EventRouter::Get()) router->Unregister(window);
}
