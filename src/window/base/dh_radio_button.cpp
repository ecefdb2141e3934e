#include "window/base/dh_radio_button.h"

#include "window/base/dh_radio_manager.h"

wxDEFINE_EVENT(wxEVT_DH_RADIO_BUTTON_SELECTED, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(DhRadioButton, DhToggleButton);

void DhRadioButton::SetValue(bool value) {
    InternalSetValue(value);
    if (value && manager_ && index_ >= 0) manager_->AcceptStatusChange(index_);
}

void DhRadioButton::OnPress() {
    // A button outside a group has nobody to keep the choice exclusive: ignore it.
    if (GetValue() || !manager_) return;
    manager_->AcceptStatusChange(index_);
    wxCommandEvent selected(wxEVT_DH_RADIO_BUTTON_SELECTED, GetId());
    ProcessWindowEvent(selected);
}
