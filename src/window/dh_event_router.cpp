/*
 * Tells the base router when a receiving window is going away and hands events to receivers; the
 * free functions register and unregister windows, and do nothing while no router exists.
 */
#include "window/dh_event_router.h"

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/window.h>

bool DhEventRouter::IsGoing(wxEvtHandler* receiver) const {
    auto* window = wxDynamicCast(receiver, wxWindow);
    // A receiver that is not a window never counts as going, so its owner must unregister it.
    if (!window) return false;
    if (window->IsBeingDeleted()) return true;
    // Destroy() of a top-level window only schedules it (with its children).
    wxWindow* top = wxGetTopLevelParent(window);
    return top && wxTheApp && wxTheApp->IsScheduledForDestruction(top);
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
