/*
 * Flips the value on a press and forces the repaint before the event handlers run.
 */
#include "window/base/dh_check_button.h"

wxDEFINE_EVENT(wxEVT_DH_CHECK_BUTTON_SELECTED, wxCommandEvent);

wxIMPLEMENT_DYNAMIC_CLASS(DhCheckButton, DhToggleButton);

void DhCheckButton::OnPress() {
    InternalSetValue(!GetValue());
    Refresh(false);
    Update();
    wxCommandEvent selected(wxEVT_DH_CHECK_BUTTON_SELECTED, GetId());
    ProcessWindowEvent(selected);
}
