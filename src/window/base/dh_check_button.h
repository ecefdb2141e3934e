// An independent on/off toggle. Each press toggles it, repaints it at once and
// sends wxEVT_DH_CHECK_BUTTON_SELECTED with the button's id.
#pragma once

#include "window/base/dh_toggle_button.h"

wxDECLARE_EVENT(wxEVT_DH_CHECK_BUTTON_SELECTED, wxCommandEvent);

// Only kCheckTextRight is tested for; another value puts the label below.
enum DhCheckButtonTextOrientation { kCheckTextRight = 0, kCheckTextBottom = 1 };

class DhCheckButton : public DhToggleButton {
public:
    DhCheckButton() = default;
    // The result of Create is dropped here; use the default constructor and Create to learn of a
    // failure.
    DhCheckButton(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator) {
        Create(parent, id, off, on, position, size, style, validator);
    }
    // Starts switched off with index -1, so SetValue and SetCheckIndex belong after it.
    bool Create(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator) {
        return CreateToggle(parent, id, off, on, position, size, style, validator);
    }

    // A label to the right resizes the button to fit picture and text; one below keeps the size,
    // which must already leave room for it.
    void SetText(const wxString& label, DhCheckButtonTextOrientation orientation) {
        SetLabelText(label, orientation == kCheckTextRight);
    }
    // Stores the value without repainting.
    void SetValue(bool value) { InternalSetValue(value); }
    void SetCheckIndex(int index) { index_ = index; }
    int GetCheckIndex() const { return index_; }

protected:
    // A press sends the event; SetValue does not.
    void OnPress() override;

private:
    wxDECLARE_DYNAMIC_CLASS(DhCheckButton);
};
