#include "window/base/dh_radio_button.h"

#include <wx/dcbuffer.h>

#include "window/base/dh_radio_manager.h"
#include "window/base/dh_toggle_paint.h"

wxDEFINE_EVENT(wxEVT_DH_RADIO_BUTTON_SELECTED, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(DhRadioButton, wxControl);

wxBEGIN_EVENT_TABLE(DhRadioButton, wxControl)
    EVT_PAINT(DhRadioButton::OnPaint)
    EVT_LEFT_DOWN(DhRadioButton::OnLeftDown)
    // The toolkit turns the second press of a quick pair into a double-click
    // alone; it is a press like any other.
    EVT_LEFT_DCLICK(DhRadioButton::OnLeftDown)
wxEND_EVENT_TABLE()

DhRadioButton::DhRadioButton(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                             const wxPoint& position, const wxSize& size, long style, const wxValidator& validator) {
    Create(parent, id, unselected, selected, position, size, style, validator);
}

bool DhRadioButton::Create(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                           const wxPoint& position, const wxSize& size, long style, const wxValidator& validator) {
    if (!wxControl::Create(parent, id, position, size, style | wxBORDER_NONE, validator)) return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    unselected_ = unselected;
    selected_ = selected;
    value_ = false;
    index_ = -1;
    return true;
}

void DhRadioButton::SetText(const wxString& label, DhRadioButtonTextOrientation orientation) {
    label_ = label;
    orientation_ = orientation;
    if (orientation == kRadioTextRight) CalcControlSize();
    Refresh();
}

void DhRadioButton::SetTextFont(const wxFont& font) {
    SetFont(font);
    CalcControlSize();
}

void DhRadioButton::SetValue(bool value) {
    value_ = value;
    if (value && manager_ && index_ >= 0) manager_->AcceptStatusChange(index_);
}

wxSize DhRadioButton::GetTextSize() const { return dh_toggle::TextSize(const_cast<DhRadioButton*>(this), label_); }

void DhRadioButton::CalcControlSize() {
    wxSize size = dh_toggle::FitSize(this, unselected_, label_, distance_);
    SetSize(size);
    SetMinSize(size);
}

void DhRadioButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dh_toggle::Paint(this, dc, background_, GetCurrentStatusImage(), label_, orientation_ == kRadioTextRight,
                     distance_, label_top_);
}

void DhRadioButton::OnLeftDown(wxMouseEvent&) {
    // A button outside a group has nobody to keep the choice exclusive: ignore it.
    if (value_ || !manager_) return;
    manager_->AcceptStatusChange(index_);
    wxCommandEvent selected(wxEVT_DH_RADIO_BUTTON_SELECTED, GetId());
    ProcessWindowEvent(selected);
}
