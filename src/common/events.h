// The system's own event types. They travel as wxThreadEvent, which wxBase
// provides and which copies its text safely between threads, so the headless
// client needs no GUI library: int, extra long and string as named below,
// and a pointer payload read with EventClientData.
//
// Events that refer to scan or recovery results carry the generation of that
// scan or batch in their extra long; a receiver drops events of an older one.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(wxEVT_CHECK_FOR_UPDATE, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_SCAN_PARTITION_TASK, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_WRITE_FILE_TASK, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_SELECT_LANGUAGE, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_GET_DEVICE_LIST, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_ADD_DEVICE_PARTITION, wxThreadEvent);
wxDECLARE_EVENT(wxEVT_PREVIEW_SELECTED_FILE, wxThreadEvent);
// One thumbnail of a page of pictures (see DomainDr::PreviewThumbnails).
wxDECLARE_EVENT(wxEVT_PREVIEW_THUMBNAIL, wxThreadEvent);
// The helper's connection ended (end of stream or a failed read): every
// operation in flight was released and nothing more will arrive.
wxDECLARE_EVENT(wxEVT_HELPER_LOST, wxThreadEvent);

// A new event of type with id 0 and the given values.
wxThreadEvent* NewTaskEvent(wxEventType type, int value, long generation, void* data, const wxString& text);
// The pointer an event carries, or null.
void* EventClientData(const wxThreadEvent& event);
