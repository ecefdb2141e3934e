// The one receiver of the client layer's events in the desktop program. The
// client's threads post every event here (QueueEvent is safe from any thread);
// on the GUI thread the router hands each one to the window registered for its
// kind, if that window still exists and is not being destroyed, and if the
// event belongs to the current scan or recovery batch of the window's query.
// Windows register and unregister on the GUI thread only, and only the GUI
// thread reads the registrations, so no other thread ever touches a window.
//
// The application owns the router and it outlives the client (DomainDr):
// events still queued when a window goes find nobody and are dropped, their
// payloads disposed of.
#pragma once

#include <wx/event.h>
#include <wx/weakref.h>

#include <cstdint>
#include <map>

struct RecoveryQueryObject;

class EventRouter : public wxEvtHandler {
public:
    // Who takes which events.
    enum class Receiver {
        kPartitionPage,   // wxEVT_GET_DEVICE_LIST, wxEVT_ADD_DEVICE_PARTITION
        kScanPage,        // wxEVT_SCAN_PARTITION_TASK (the query's current scan)
        kBrowser,         // wxEVT_PREVIEW_SELECTED_FILE (the query's current scan)
        kThumbnails,      // wxEVT_PREVIEW_THUMBNAIL (the query's current scan)
        kRecoveryDialog,  // wxEVT_WRITE_FILE_TASK (the query's current batch)
        kMainFrame,       // wxEVT_CHECK_FOR_UPDATE (the update check's result)
    };
    // Frees a dropped event's client data.
    using Disposer = void (*)(void* data);

    // The first router made is the application's until it goes.
    EventRouter();
    ~EventRouter() override;
    EventRouter(const EventRouter&) = delete;
    EventRouter& operator=(const EventRouter&) = delete;
    static EventRouter* Get();

    // GUI thread only. window takes receiver's events of query from now on
    // (replacing whoever took them); the query must outlive the registration.
    void Register(Receiver receiver, wxEvtHandler* window, const RecoveryQueryObject* query);
    // Every registration of window ends (a window that was not registered: nothing).
    void Unregister(wxEvtHandler* window);
    // Every registration for query ends (the query is about to go).
    void Forget(const RecoveryQueryObject* query);
    // How a dropped event of type frees its client data; the image device of
    // wxEVT_ADD_DEVICE_PARTITION is deleted without being told.
    void SetDisposer(wxEventType type, Disposer dispose);

    // Events that found no receiver, or belonged to an older scan or batch.
    uint64_t Dropped() const { return dropped_; }

protected:
    // A receiver that still exists but is on its way out takes nothing (the
    // window layer knows windows destroyed at the next idle time).
    virtual bool IsGoing(wxEvtHandler*) const { return false; }
    // Hands event to window at once, on the GUI thread.
    virtual void Deliver(wxEvtHandler* window, wxThreadEvent& event) { window->SafelyProcessEvent(event); }

private:
    struct Registration {
        wxWeakRef<wxEvtHandler> window;
        const RecoveryQueryObject* query = nullptr;
    };

    void OnClientEvent(wxThreadEvent& event);
    void OnHelperLost(wxThreadEvent& event);
    // The live window registered for receiver, or null.
    wxEvtHandler* Live(Receiver receiver) const;
    bool IsCurrent(Receiver receiver, const wxThreadEvent& event) const;
    void Drop(wxThreadEvent& event);

    std::map<Receiver, Registration> registrations_;
    std::map<wxEventType, Disposer> disposers_;
    uint64_t dropped_ = 0;
};
