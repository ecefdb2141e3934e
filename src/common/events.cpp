#include "common/events.h"

const wxEventType wxEVT_CHECK_FOR_UPDATE = wxNewEventType();
const wxEventType wxEVT_SCAN_PARTITION_TASK = wxNewEventType();
const wxEventType wxEVT_WRITE_FILE_TASK = wxNewEventType();
const wxEventType wxEVT_SELECT_LANGUAGE = wxNewEventType();
const wxEventType wxEVT_GET_DEVICE_LIST = wxNewEventType();
const wxEventType wxEVT_ADD_DEVICE_PARTITION = wxNewEventType();
const wxEventType wxEVT_PREVIEW_SELECTED_FILE = wxNewEventType();
const wxEventType wxEVT_HELPER_LOST = wxNewEventType();
