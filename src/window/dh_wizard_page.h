// What the three wizard pages share: a borderless control exactly as large as
// the page background, which it paints itself, an observer and subject of the
// page switching, its texts set anew on a language change, the big buttons of
// its bottom row, and the keyboard: the order Tab follows, the button Enter
// presses, the one Escape presses where going back loses nothing, and the
// mnemonic letters of the page's skinned buttons.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/font.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "common/cjx_observer.h"

class DhWordButton;
class wxDC;
class wxPaintEvent;

class DhWizardPage : public wxControl, public CjxObserver, public CjxSubject {
public:
    // Creates the page at its background's size (size and style are not used)
    // and builds its controls.
    bool Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator);
    // Sets the page's texts in the current language (and what follows their size).
    virtual void SetupString() = 0;
    // After a language change: the texts anew, the page painted again at once.
    virtual void ChangeLanguage();

    // The page's controls in Tab order; hidden and disabled ones are skipped.
    virtual std::vector<wxWindow*> FocusOrder() const = 0;
    // Pressed by Enter when the focus is on none of the page's own buttons.
    virtual DhWordButton* DefaultButton() const = 0;
    // Pressed by Escape; none where going back would lose something unasked.
    virtual DhWordButton* EscapeButton() const { return nullptr; }

    // Where the keyboard lands when the page comes up: its first control.
    virtual wxWindow* InitialFocus() const;
    // A page that comes up takes the keyboard from the one that went (which
    // leaves it nowhere, so no key would reach the window).
    bool Show(bool show = true) override;

    // Moves the focus to the next (or previous) control of FocusOrder, from
    // where it is, wrapping round; the first (last) when it is elsewhere.
    bool MoveFocus(bool forward);
    // Presses the button (or toggle) whose mnemonic is letter; false if none.
    bool PressMnemonic(wxChar letter);

    // The window was resized: the page background has been redrawn at the new
    // size in place; the page takes that size and lays its controls out again.
    void FitBackground();

protected:
    DhWizardPage() = default;
    // Builds the page's controls once the control exists (background_ set).
    virtual bool BuildPage() = 0;
    // Draws what the page shows over its background.
    virtual void PaintPage(wxDC&) {}
    // A big button of the bottom row, at x 0 (the page places it along the row).
    DhWordButton* CreateBottomButton(wxWindowID id);
    // Labels the bottom row's buttons in font and gives them their mnemonics.
    struct ButtonLabel {
        DhWordButton* button;
        wxString text;     // in the current language
        wxString english;  // where a mnemonic letter comes from when text has none
    };
    void LabelBottomButtons(std::initializer_list<ButtonLabel> labels, const wxFont& font);
    // Remembers the background and creates the control at its size.
    bool CreatePage(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position,
                    const wxValidator& validator);
    // Gives each button a letter of its label that no other one of the page
    // (nor the menu's, reserved) uses; a label without such a letter (Chinese,
    // Japanese) gets the letter of its English text in brackets after it.
    // Called after the labels are set, in every language.
    void AssignMnemonics(const std::vector<std::pair<DhWordButton*, wxString>>& buttons_and_english,
                         const wxString& reserved);

    // Places the controls for page_width_ x page_height_ and cuts the pictures
    // behind them anew (after every size change).
    virtual void LayoutPage() {}
    // The big buttons of the bottom row to the page's lower edge (each keeps
    // its x), the picture behind them cut anew.
    void FitBottomRow(std::initializer_list<DhWordButton*> buttons);
    // How far the page's own content moves right to stay centred in a wider page.
    int CentringOffset() const { return (page_width_ - skin_width_) / 2; }

    wxBitmap* background_ = nullptr;
    int page_width_ = 0;
    int page_height_ = 0;
    int skin_width_ = 0;  // the width at the skin's own size

private:
    void OnPaint(wxPaintEvent& event);
    // The top of the bottom row's big buttons.
    int BottomRowY() const;

    std::vector<std::pair<wxChar, wxWindow*>> mnemonics_;

    wxDECLARE_ABSTRACT_CLASS(DhWizardPage);
};

// The letter of label to underline as a mnemonic, avoiding taken ones (lower
// case); -1 when none is left. Letters are ASCII a-z only, which every
// keyboard layout can type with Alt.
int PickMnemonic(const wxString& label, const wxString& taken);
