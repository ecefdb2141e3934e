// One choice of a group: an owner-drawn toggle that a DhRadioManager keeps
// exclusive. A press on an unselected button selects it and sends
// wxEVT_DH_RADIO_BUTTON_SELECTED with its id.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

wxDECLARE_EVENT(wxEVT_DH_RADIO_BUTTON_SELECTED, wxCommandEvent);

enum DhRadioButtonTextOrientation { kRadioTextRight = 0, kRadioTextBottom = 1 };

class DhRadioManager;

class DhRadioButton : public wxControl {
public:
    DhRadioButton() = default;
    DhRadioButton(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator);
    bool Create(wxWindow* parent, wxWindowID id, const wxBitmap& unselected, const wxBitmap& selected,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator);

    void SetText(const wxString& label, DhRadioButtonTextOrientation orientation);
    void SetTextFont(const wxFont& font);
    void SetImageTextDistance(int distance) { distance_ = distance; }
    int GetImageTextDistance() const { return distance_; }
    void SetBackgroundImage(const wxBitmap& background) { background_ = background; }
    bool GetValue() const { return value_; }
    void InternalSetValue(bool value) { value_ = value; }
    // True selects it through its manager (when it has one). False only clears
    // the value: a group cannot be left without its selection by its manager.
    void SetValue(bool value);
    wxString GetNameText() const { return label_; }
    wxSize GetTextSize() const;
    void SetRadioManager(DhRadioManager* manager) { manager_ = manager; }
    void SetRadioIndex(int index) { index_ = index; }
    int GetRadioIndex() const { return index_; }

    int label_top_ = 0;  // the label's y when it is under the picture

protected:
    virtual const wxBitmap& GetCurrentStatusImage() const { return value_ ? selected_ : unselected_; }
    virtual void OnPaint(wxPaintEvent& event);
    virtual void CalcControlSize();
    void OnLeftDown(wxMouseEvent& event);
    bool AcceptsFocus() const override { return false; }

private:
    int index_ = -1;
    wxBitmap unselected_, selected_;
    wxBitmap background_;
    wxString label_;
    bool value_ = false;
    DhRadioButtonTextOrientation orientation_ = kRadioTextRight;
    int distance_ = 6;
    DhRadioManager* manager_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(DhRadioButton);
    wxDECLARE_EVENT_TABLE();
};
