#include "window/base/dh_toggle_button.h"

#include <algorithm>

#include <wx/dcbuffer.h>

wxIMPLEMENT_ABSTRACT_CLASS(DhToggleButton, wxControl);

wxBEGIN_EVENT_TABLE(DhToggleButton, wxControl)
    EVT_PAINT(DhToggleButton::OnPaint)
    EVT_LEFT_DOWN(DhToggleButton::OnLeftDown)
    EVT_LEFT_DCLICK(DhToggleButton::OnLeftDown)
    EVT_KEY_DOWN(DhToggleButton::OnKeyDown)
    EVT_SET_FOCUS(DhToggleButton::OnFocusChange)
    EVT_KILL_FOCUS(DhToggleButton::OnFocusChange)
wxEND_EVENT_TABLE()

void DhToggleButton::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_SPACE && !event.HasAnyModifiers()) {
        OnPress();
        return;
    }
    event.Skip();
}

void DhToggleButton::OnFocusChange(wxFocusEvent& event) {
    Refresh(false);
    event.Skip();
}

bool DhToggleButton::CreateToggle(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                                  const wxPoint& position, const wxSize& size, long style,
                                  const wxValidator& validator) {
    if (!wxControl::Create(parent, id, position, size, style | wxBORDER_NONE, validator)) return false;
    // wxAutoBufferedPaintDC in OnPaint requires this style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    off_ = off;
    on_ = on;
    value_ = false;
    index_ = -1;
    return true;
}

void DhToggleButton::SetLabelText(const wxString& label, bool text_right) {
    label_ = label;
    SetName(label);
    SetLabel(label);
    text_right_ = text_right;
    if (text_right) CalcControlSize();
    Refresh();
}

void DhToggleButton::SetTextFont(const wxFont& font) {
    SetFont(font);
    CalcControlSize();
    Refresh();
}

wxSize DhToggleButton::GetTextSize() const {
    if (label_.empty()) return wxSize(0, 0);
    wxClientDC dc(const_cast<DhToggleButton*>(this));
    dc.SetFont(GetFont());
    return dc.GetTextExtent(label_);
}

void DhToggleButton::CalcControlSize() {
    // Under the picture the owner sizes the control: a size from the label
    // would widen the hit area past the picture by the label's width.
    if (!text_right_) return;
    wxSize text = GetTextSize();
    wxSize size(text.x + off_.GetWidth() + distance_, std::max(text.y, off_.GetHeight()));
    SetSize(size);
    SetMinSize(size);
}

void DhToggleButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxSize client = GetClientSize();
    if (background_.IsOk()) {
        dc.DrawBitmap(background_, 0, 0, true);
    } else {
        // Painted by us alone (no erase): without a picture the colour fills it.
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
    }
    const wxBitmap& picture = GetCurrentStatusImage();
    if (picture.IsOk()) dc.DrawBitmap(picture, 0, (client.y - picture.GetHeight()) / 2, true);
    dc.SetFont(GetFont());
    if (label_.empty()) return;
    wxSize text = dc.GetTextExtent(label_);
    dc.SetTextForeground(GetForegroundColour());
    int pw = picture.IsOk() ? picture.GetWidth() : 0;
    if (text_right_)
        dc.DrawText(label_, pw + distance_, (client.y - text.y) / 2);
    else
        dc.DrawText(label_, text.x > pw ? 0 : (pw - text.x) / 2, label_top_);
    if (HasFocus()) DrawFocusRing(dc, client);
}

void DhToggleButton::DrawFocusRing(wxDC& dc, const wxSize& client) {
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(GetForegroundColour(), 1, wxPENSTYLE_DOT));
    dc.DrawRoundedRectangle(2, 2, client.x - 4, client.y - 4, 4);
}
