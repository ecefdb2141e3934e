// A push button drawn from pictures: each state picture is cut into a left cap,
// a middle piece and a right cap, and the middle is tiled under the label, so
// one picture serves labels of any length. A click is the ordinary
// wxEVT_BUTTON command event with the button's id.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/font.h>

enum DhButtonState {
    kButtonNormal = 0,
    kButtonEnter = 1,
    kButtonDown = 2,
    kButtonUp = 3,
    kButtonLeave = 4,
    kButtonDownHold = 5,
    kButtonDisable = 6,
};

enum DhWordButtonBgMode {
    kBgModeCrop = 0,   // the owner's background, the part under the button
    kBgModeTile = 1,   // the background tiled across, the band at the button's y
    kBgModeColour = 2, // the background colour
};

class DhWordButton : public wxControl {
public:
    DhWordButton();
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition);

    // Cuts the pictures at left_cap and left_cap + middle. The normal picture must
    // be valid and both widths at least 1; invalid hover or pressed pictures are
    // skipped (the normal one is drawn instead).
    virtual void SetStatusBitmap(wxBitmap& normal, int left_cap, int middle, const wxBitmap& current,
                                 const wxBitmap& pressed);
    // Stores the label and font and builds the composed pictures; the button takes
    // the composed picture's size.
    void SetText(const wxString& label, const wxFont& font);
    DhWordButton* SetBackgroundMode(const wxBitmap& background, DhWordButtonBgMode mode);
    bool SetBackgroundColour(const wxColour& colour) override;
    bool Enable(bool enable = true) override;
    virtual bool Disable() { return Enable(false); }

    // The label's character underlined as its keyboard mnemonic (-1: none);
    // the owner handles Alt with that letter.
    void SetMnemonic(int index);
    int GetMnemonic() const { return mnemonic_; }
    // What a press with Space or Enter does when the button has the focus.
    void Press() {
        if (IsEnabled()) SendClick();
    }
    bool AcceptsFocus() const override { return true; }

    int GetState() const { return state_; }
    const wxString& GetText() const { return label_; }
    // The composed normal picture (the button's size).
    const wxBitmap& GetNormalBitmap() const { return normal_bitmap_[3]; }

    int text_x_ = 0;
    int text_y_ = 0;

protected:
    virtual void OnPaint(wxPaintEvent& event);
    virtual void OnEnter(wxMouseEvent& event);
    virtual void OnLeave(wxMouseEvent& event);
    virtual void OnDown(wxMouseEvent& event);
    virtual void OnDClick(wxMouseEvent& event);
    virtual void OnUp(wxMouseEvent& event);
    virtual void DrawExistBitmap(wxDC& dc, const wxBitmap& bitmap);
    virtual void DrawBackground(wxDC& dc);
    virtual void AddTextToBitmap(wxDC& dc);
    virtual wxBitmap DrawDestBitmap(const wxBitmap& left, const wxBitmap& middle, const wxBitmap& right);
    virtual void CalcTextX();
    virtual void CalcTextY();
    wxSize DoGetBestSize() const override { return GetSize(); }

    void SetState(int state, bool erase);
    wxSize TextExtent() const;

    wxBitmap normal_bitmap_[4];
    wxBitmap pressed_bitmap_[4];
    wxBitmap current_bitmap_[4];
    wxBitmap disable_bitmap_;
    int state_ = kButtonNormal;
    wxBitmap background_[2];
    wxRect cached_rect_;
    DhWordButtonBgMode bg_mode_ = kBgModeColour;
    wxString label_;
    int mnemonic_ = -1;

private:
    void SendClick();
    void OnKeyDown(wxKeyEvent& event);
    void OnFocusChange(wxFocusEvent& event);
    wxDECLARE_DYNAMIC_CLASS(DhWordButton);
    wxDECLARE_EVENT_TABLE();
};
