// What the check and radio buttons share: an owner-drawn toggle with a picture
// per value and an optional label to the right of the picture (the control
// sizes itself) or under it (at label_top_; the owner sizes the control).
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dc.h>

class DhToggleButton : public wxControl {
public:
    bool GetValue() const { return value_; }
    // Stores the value without repainting and without telling anyone.
    void InternalSetValue(bool value) { value_ = value; }
    void SetTextFont(const wxFont& font);
    void SetImageTextDistance(int distance) { distance_ = distance; }
    int GetImageTextDistance() const { return distance_; }
    // What Space on the focused toggle (or its mnemonic) does.
    void Press() { OnPress(); }
    void SetBackgroundImage(const wxBitmap& background) { background_ = background; }
    wxString GetNameText() const { return label_; }
    // The label's extent in the window font; (0, 0) for an empty label.
    wxSize GetTextSize() const;

    int label_top_ = 0;

protected:
    DhToggleButton() = default;
    bool CreateToggle(wxWindow* parent, wxWindowID id, const wxBitmap& off, const wxBitmap& on,
                      const wxPoint& position, const wxSize& size, long style, const wxValidator& validator);
    // text_right: 0 in both orientation enumerations.
    void SetLabelText(const wxString& label, bool text_right);
    virtual const wxBitmap& GetCurrentStatusImage() const { return value_ ? on_ : off_; }
    virtual void OnPaint(wxPaintEvent& event);
    virtual void CalcControlSize();
    // A dotted ring inside the control in the label's colour: the focus shows.
    void DrawFocusRing(wxDC& dc, const wxSize& client);
    // A press of the left button (a double-click's second press included: the
    // toolkit reports it as a double-click alone).
    virtual void OnPress() = 0;
    bool AcceptsFocus() const override { return true; }

    int index_ = -1;

private:
    void OnLeftDown(wxMouseEvent&) { OnPress(); }
    // Space presses the focused toggle.
    void OnKeyDown(wxKeyEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    wxBitmap off_, on_;
    wxBitmap background_;
    wxString label_;
    bool value_ = false;
    bool text_right_ = true;
    int distance_ = 6;

    wxDECLARE_ABSTRACT_CLASS(DhToggleButton);
    wxDECLARE_EVENT_TABLE();
};
