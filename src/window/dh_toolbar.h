// The skinned band across the top of the main frame: the application icon, the
// product's name and the Home and Help buttons (labels under their icons),
// right-aligned when their labels do not fit where the face file puts them.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

class DhBottomWordButton;

class DhToolbar : public wxControl {
public:
    enum { kHomeId = 3, kHelpId = 2 };

    DhToolbar() = default;
    ~DhToolbar() override;
    // Takes ownership of background, whose size is the toolbar's.
    bool Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position);
    // The window was resized: band (owned from now on) is the new top band;
    // the buttons keep their distance from the right edge.
    void SetBand(wxBitmap* band);
    void ChangeLanguage();
    void SetupString();

    DhBottomWordButton* HomeButton() const { return home_; }
    DhBottomWordButton* HelpButton() const { return help_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnHome(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void DoControlButtonLayout(wxSizeEvent& event);
    void LayoutRow();

    wxBitmap* background_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    wxBitmap* logo_ = nullptr;
    DhBottomWordButton* home_ = nullptr;
    DhBottomWordButton* help_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(DhToolbar);
    wxDECLARE_EVENT_TABLE();
};
