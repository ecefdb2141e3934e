// The helper says why in its own English words (it sends no code): an image it
// would not import, a file it could not copy. These are its known reasons in
// the user's language.
#pragma once

#include <wx/string.h>

// why in the user's language; empty when the helper's words are not known here.
wxString HelperReasonText(const wxString& why);

// Why a preview could not be made, under "No preview...": the known reason, or
// a general text for one that is not known.
wxString PreviewFailureReasonText(const wxString& why);
