/*
 * Defines the event types and the pair of functions that pack a result into a wxThreadEvent and
 * take its pointer out again. The event carries the bare pointer, so deleting the event does not
 * free what it points to.
 */
#include "common/events.h"

wxDEFINE_EVENT(wxEVT_CHECK_FOR_UPDATE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_SCAN_PARTITION_TASK, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_WRITE_FILE_TASK, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_SELECT_LANGUAGE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_GET_DEVICE_LIST, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_ADD_DEVICE_PARTITION, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_PREVIEW_SELECTED_FILE, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_PREVIEW_THUMBNAIL, wxThreadEvent);
wxDEFINE_EVENT(wxEVT_HELPER_LOST, wxThreadEvent);

wxThreadEvent* NewTaskEvent(wxEventType type, int value, long generation, void* data, const wxString& text) {
    auto* event = new wxThreadEvent(type, 0);
    event->SetInt(value);
    event->SetExtraLong(generation);
    // The explicit void* matters: the payload must be read back as the type it was stored as.
    event->SetPayload<void*>(data);
    if (!text.empty()) event->SetString(text);
    return event;
}

void* EventClientData(const wxThreadEvent& event) {
    // Every event made by NewTaskEvent carries a pointer payload (maybe null).
    return event.GetPayload<void*>();
}
