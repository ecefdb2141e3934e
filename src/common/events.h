// The system's own event types, all carried by wxCommandEvent.
//
// Events that refer to scan or recovery results carry the generation of that
// scan or batch in their extra long; a receiver drops events of an older one.
#pragma once

#include <wx/event.h>

extern const wxEventType wxEVT_CHECK_FOR_UPDATE;
extern const wxEventType wxEVT_SCAN_PARTITION_TASK;
extern const wxEventType wxEVT_WRITE_FILE_TASK;
extern const wxEventType wxEVT_SELECT_LANGUAGE;
extern const wxEventType wxEVT_GET_DEVICE_LIST;
extern const wxEventType wxEVT_ADD_DEVICE_PARTITION;
extern const wxEventType wxEVT_PREVIEW_SELECTED_FILE;
// The helper's connection ended (end of stream or a failed read): every
// operation in flight was released and nothing more will arrive.
extern const wxEventType wxEVT_HELPER_LOST;
