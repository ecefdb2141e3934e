// How a finished preview copy becomes the preview event's client data.
#pragma once

#include <wx/string.h>

// Turns a finished preview copy into the event's client data (for example a
// decoded picture); null when it cannot. Runs on the client's decoding thread,
// never under a lock of the client's.
using PreviewDecoder = void* (*)(const wxString& path);
// Frees what the decoder made, for a result nobody wants any more.
using PreviewDisposer = void (*)(void* picture);
