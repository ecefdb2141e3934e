#include "window/base/dh_disk_radio_button.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <cmath>

wxIMPLEMENT_DYNAMIC_CLASS(DhDiskRadioButton, DhRadioButton);

int DiskUsageFillWidth(float used, float total) {
    float width = used / total * 180.0f;
    // 178 is the bar's 180 less a one-pixel outline on each side. 50 of 100 gives 90; 99.5 of 100
    // gives 179.1 and so 178; a total of 0 gives infinity or NaN and 178 too.
    if (!std::isfinite(width) || width < 0 || width > 178) return 178;
    return static_cast<int>(width);
}

// Takes effect at the next paint; nothing is refreshed here.
void DhDiskRadioButton::SetColours(const wxColour& selected_brush, const wxColour& selected_pen, const wxColour& used) {
    selected_brush_ = selected_brush;
    selected_pen_ = selected_pen;
    used_colour_ = used;
}

// DhRadioButton's paint handler is virtual, so its table entry lands here.
void DhDiskRadioButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxSize size = GetClientSize();
    dc.SetPen(wxPen(GetBackgroundColour(), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size.x, size.y);
    if (GetValue()) {
        dc.SetBrush(wxBrush(selected_brush_));
        dc.SetPen(wxPen(selected_pen_, 1, wxPENSTYLE_SOLID));
        dc.DrawRoundedRectangle(0, 0, size.x, size.y, 2);
    }
    const wxBitmap& picture = GetCurrentStatusImage();
    int picture_width = 0;
    if (picture.IsOk()) {
        picture_width = picture.GetWidth();
        dc.DrawBitmap(picture, 4, (size.y - picture.GetHeight()) / 2, true);
    }
    int text_x = picture_width + 4 + GetImageTextDistance();
    int room = size.x - text_x - 4;
    if (!GetNameText().empty()) {
        dc.SetFont(GetFont());
        dc.SetTextForeground(GetForegroundColour());
        // Long names are cut in the middle, so their end (often the extension
        // of an image) stays in sight; the tooltip has the whole name.
        dc.DrawText(wxControl::Ellipsize(GetNameText(), dc, wxELLIPSIZE_MIDDLE, room), text_x, 4);
    }
    if (!details_.empty()) {
        wxFont small = GetFont();
        small.SetPointSize(std::max(7, small.GetPointSize() - 1));
        dc.SetFont(small);
        dc.SetTextForeground(wxColour(90, 90, 90));
        dc.DrawText(wxControl::Ellipsize(details_, dc, wxELLIPSIZE_END, room), text_x, 4 + dc.GetCharHeight() + 2);
    }
    if (HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(selected_pen_, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(2, 2, size.x - 4, size.y - 4);
    }
    if (!usage_known_) return;
    dc.SetPen(wxPen(used_colour_, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(text_x, size.y - 26, 180, 18);
    dc.SetBrush(wxBrush(used_colour_, wxBRUSHSTYLE_SOLID));
    int fill = DiskUsageFillWidth(used_, total_);
    if (fill > 0) dc.DrawRectangle(text_x + 1, size.y - 25, fill, 16);
}
