// An owner-drawn on/off toggle: a picture per value and an optional label to the
// right of it or under it. Each press toggles it and sends
// wxEVT_DH_CHECK_BUTTON_SELECTED with the button's id.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

wxDECLARE_EVENT(wxEVT_DH_CHECK_BUTTON_SELECTED, wxCommandEvent);

enum DhCheckButtonTextOrientation { kCheckTextRight = 0, kCheckTextBottom = 1 };

class DhCheckButton : public wxControl {
public:
    DhCheckButton() = default;
    DhCheckButton(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                  const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                  const wxValidator& validator = wxDefaultValidator);
    bool Create(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator);

    void SetText(const wxString& label, DhCheckButtonTextOrientation orientation);
    void SetTextFont(const wxFont& font);
    void SetImageTextDistance(int distance) { distance_ = distance; }
    int GetImageTextDistance() const { return distance_; }
    void SetBackgroundImage(const wxBitmap& background) { background_ = background; }
    bool GetValue() const { return value_; }
    void InternalSetValue(bool value) { value_ = value; }
    void SetValue(bool value) { value_ = value; }
    wxString GetNameText() const { return label_; }
    wxSize GetTextSize() const;
    void SetCheckIndex(int index) { index_ = index; }
    int GetCheckIndex() const { return index_; }

    int label_top_ = 0;  // the label's y when it is under the picture

protected:
    virtual const wxBitmap& GetCurrentStatusImage() const { return value_ ? on_ : off_; }
    virtual void OnPaint(wxPaintEvent& event);
    virtual void CalcControlSize();
    void OnLeftDown(wxMouseEvent& event);
    bool AcceptsFocus() const override { return false; }

private:
    int index_ = -1;
    wxBitmap off_, on_;
    wxBitmap background_;
    wxString label_;
    bool value_ = false;
    DhCheckButtonTextOrientation orientation_ = kCheckTextRight;
    int distance_ = 6;

    wxDECLARE_DYNAMIC_CLASS(DhCheckButton);
    wxDECLARE_EVENT_TABLE();
};
