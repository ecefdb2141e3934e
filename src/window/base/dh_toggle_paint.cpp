/*
 * Draws and measures a toggle for whichever window is passed in. Nothing is kept between calls, so
 * the caller hands over the picture, label and layout numbers each time. Paint and FitSize count
 * an invalid picture as zero wide, so a label can stand alone.
 */
#include "window/base/dh_toggle_paint.h"

#include <algorithm>

#include <wx/dcclient.h>

namespace dh_toggle {

wxSize TextSize(wxWindow* window, const wxString& label) {
    if (label.empty()) return wxSize(0, 0);
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    return dc.GetTextExtent(label);
}

void Paint(wxWindow* window, wxDC& dc, const wxBitmap& background, const wxBitmap& picture,
           const wxString& label, bool text_right, int distance, int label_top) {
    wxSize client = window->GetClientSize();
    if (background.IsOk()) {
        dc.DrawBitmap(background, 0, 0, true);
    } else {
        // Painted by us alone (no erase): without a picture the colour fills it.
        dc.SetBackground(wxBrush(window->GetBackgroundColour()));
        dc.Clear();
    }
    if (picture.IsOk()) dc.DrawBitmap(picture, 0, (client.y - picture.GetHeight()) / 2, true);
    dc.SetFont(window->GetFont());
    if (label.empty()) return;
    wxSize text = dc.GetTextExtent(label);
    dc.SetTextForeground(window->GetForegroundColour());
    int pw = picture.IsOk() ? picture.GetWidth() : 0;
    // Beside a picture 16 wide at distance 6 the label starts at x 22. Under a picture 40 wide, a
    // text 30 wide starts at 5, while a wider text starts at 0 and not at a negative x.
    if (text_right)
        dc.DrawText(label, pw + distance, (client.y - text.y) / 2);
    else
        dc.DrawText(label, text.x > pw ? 0 : (pw - text.x) / 2, label_top);
}

wxSize FitSize(wxWindow* window, const wxBitmap& picture, const wxString& label, int distance) {
    wxSize text = TextSize(window, label);
    int pw = picture.IsOk() ? picture.GetWidth() : 0, ph = picture.IsOk() ? picture.GetHeight() : 0;
    return wxSize(text.x + pw + distance, std::max(text.y, ph));
}

}  // namespace dh_toggle
