// One choice of a group that a DhRadioManager keeps exclusive. A press on an
// unselected button selects it and sends wxEVT_DH_RADIO_BUTTON_SELECTED with
// its id.
#pragma once

#include "window/base/dh_toggle_button.h"

wxDECLARE_EVENT(wxEVT_DH_RADIO_BUTTON_SELECTED, wxCommandEvent);

enum DhRadioButtonTextOrientation { kRadioTextRight = 0, kRadioTextBottom = 1 };

class DhRadioManager;

class DhRadioButton : public DhToggleButton {
public:
    DhRadioButton() = default;
    DhRadioButton(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator) {
        Create(parent, id, unselected, selected, position, size, style, validator);
    }
    bool Create(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator) {
        return CreateToggle(parent, id, unselected, selected, position, size, style, validator);
    }

    void SetText(const wxString& label, DhRadioButtonTextOrientation orientation) {
        SetLabelText(label, orientation == kRadioTextRight);
    }
    // True selects it through its manager (when it has one). False only clears
    // the value: a group cannot be left without its selection by its manager.
    void SetValue(bool value);
    void SetRadioManager(DhRadioManager* manager) { manager_ = manager; }
    void SetRadioIndex(int index) { index_ = index; }
    int GetRadioIndex() const { return index_; }

protected:
    void OnPress() override;

private:
    DhRadioManager* manager_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(DhRadioButton);
};
