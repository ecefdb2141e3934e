// The drawing the check and radio buttons share: background, the picture of the
// current value centred vertically, and the label beside or under it.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/window.h>

namespace dh_toggle {

// The label's extent in the window's font; (0, 0) for an empty label.
wxSize TextSize(wxWindow* window, const wxString& label);
void Paint(wxWindow* window, wxDC& dc, const wxBitmap& background, const wxBitmap& picture,
           const wxString& label, bool text_right, int distance, int label_top);
// The size that fits the picture and, beside it, the label.
wxSize FitSize(wxWindow* window, const wxBitmap& picture, const wxString& label, int distance);

}  // namespace dh_toggle
