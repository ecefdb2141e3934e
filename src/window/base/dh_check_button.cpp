#include "window/base/dh_check_button.h"

#include <wx/dcbuffer.h>

#include "window/base/dh_toggle_paint.h"

wxDEFINE_EVENT(wxEVT_DH_CHECK_BUTTON_SELECTED, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(DhCheckButton, wxControl);

wxBEGIN_EVENT_TABLE(DhCheckButton, wxControl)
    EVT_PAINT(DhCheckButton::OnPaint)
    EVT_LEFT_DOWN(DhCheckButton::OnLeftDown)
    // The toolkit turns the second press of a quick pair into a double-click
    // alone; it is a press like any other.
    EVT_LEFT_DCLICK(DhCheckButton::OnLeftDown)
wxEND_EVENT_TABLE()

DhCheckButton::DhCheckButton(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                             const wxPoint& position, const wxSize& size, long style, const wxValidator& validator) {
    Create(parent, id, off, on, position, size, style, validator);
}

bool DhCheckButton::Create(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                           const wxPoint& position, const wxSize& size, long style, const wxValidator& validator) {
    if (!wxControl::Create(parent, id, position, size, style | wxBORDER_NONE, validator)) return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    off_ = off;
    on_ = on;
    value_ = false;
    index_ = -1;
    return true;
}

void DhCheckButton::SetText(const wxString& label, DhCheckButtonTextOrientation orientation) {
    label_ = label;
    orientation_ = orientation;
    if (orientation == kCheckTextRight) CalcControlSize();
    Refresh();
}

void DhCheckButton::SetTextFont(const wxFont& font) {
    SetFont(font);
    CalcControlSize();
}

wxSize DhCheckButton::GetTextSize() const { return dh_toggle::TextSize(const_cast<DhCheckButton*>(this), label_); }

void DhCheckButton::CalcControlSize() {
    wxSize size = dh_toggle::FitSize(this, off_, label_, distance_);
    SetSize(size);
    SetMinSize(size);
}

void DhCheckButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dh_toggle::Paint(this, dc, background_, GetCurrentStatusImage(), label_, orientation_ == kCheckTextRight,
                     distance_, label_top_);
}

void DhCheckButton::OnLeftDown(wxMouseEvent&) {
    value_ = !value_;
    Refresh(false);
    Update();
    wxCommandEvent selected(wxEVT_DH_CHECK_BUTTON_SELECTED, GetId());
    ProcessWindowEvent(selected);
}
