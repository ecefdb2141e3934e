// The application's event router for windows: a window that is being destroyed
// takes nothing more, nor does one whose top-level window is scheduled for
// destruction (it goes only at the next idle time, while events keep coming),
// and events enter a window through its own event handler chain.
#pragma once

#include "domain/event_router.h"

class DhEventRouter : public EventRouter {
protected:
    bool IsGoing(wxEvtHandler* receiver) const override;
    void Deliver(wxEvtHandler* receiver, wxThreadEvent& event) override;
};

// The application's router, if there is one, takes window's events of kind
// receiver for query from now on (GUI thread).
void RouteToWindow(EventRouter::Receiver receiver, wxEvtHandler* window, const RecoveryQueryObject* query);
// window takes no more events (GUI thread; nothing without a router).
void StopRoutingTo(wxEvtHandler* window);
