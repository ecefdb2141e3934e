#include "window/dh_wizard_page.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/toplevel.h>

#include "window/base/dh_toggle_button.h"
#include "window/base/dh_word_button.h"
#include "window/dh_page_util.h"

wxIMPLEMENT_ABSTRACT_CLASS(DhWizardPage, wxControl);

bool DhWizardPage::Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position,
                          const wxSize&, long, const wxValidator& validator) {
    if (!CreatePage(background, parent, id, position, validator)) return false;
    Bind(wxEVT_PAINT, &DhWizardPage::OnPaint, this);
    return BuildPage();
}

void DhWizardPage::ChangeLanguage() {
    SetupString();
    Refresh(false);
    Update();
}

void DhWizardPage::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawBitmap(*background_, 0, 0, false);
    PaintPage(dc);
}

DhWordButton* DhWizardPage::CreateBottomButton(wxWindowID id) {
    return CreateBigWordButton(this, id, *background_, BottomRowY());
}

void DhWizardPage::LabelBottomButtons(std::initializer_list<ButtonLabel> labels, const wxFont& font) {
    std::vector<std::pair<DhWordButton*, wxString>> buttons_and_english;
    for (const ButtonLabel& label : labels) {
        label.button->SetText(label.text, font);
        buttons_and_english.emplace_back(label.button, label.english);
    }
    AssignMnemonics(buttons_and_english, MenuMnemonicLetters());
}

bool DhWizardPage::CreatePage(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position,
                              const wxValidator& validator) {
    background_ = background;
    page_width_ = background->GetWidth();
    page_height_ = background->GetHeight();
    skin_width_ = page_width_;
    return CreatePageControl(this, *background, parent, id, position, validator);
}

void DhWizardPage::FitBackground() {
    page_width_ = background_->GetWidth();
    page_height_ = background_->GetHeight();
    SetSize(page_width_, page_height_);
    LayoutPage();
    Refresh(false);
}

int DhWizardPage::BottomRowY() const { return page_height_ - BigButtonHeight() - 10; }

void DhWizardPage::FitBottomRow(std::initializer_list<DhWordButton*> buttons) {
    int y = BottomRowY();
    for (DhWordButton* button : buttons) {
        button->SetBackgroundMode(*background_, kBgModeCrop);
        button->Move(button->GetPosition().x, y);
    }
}

wxWindow* DhWizardPage::InitialFocus() const {
    for (wxWindow* window : FocusOrder())
        if (window && window->IsShown() && window->IsEnabled()) return window;
    return nullptr;
}

bool DhWizardPage::Show(bool show) {
    bool changed = wxControl::Show(show);
    if (show && changed) {
        auto* top = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow);
        if (wxWindow* first = InitialFocus(); first && top && top->IsActive()) first->SetFocus();
    }
    return changed;
}

bool DhWizardPage::MoveFocus(bool forward) {
    std::vector<wxWindow*> order;
    for (wxWindow* window : FocusOrder())
        if (window && window->IsShownOnScreen() && window->IsEnabled()) order.push_back(window);
    if (order.empty()) return false;
    wxWindow* focus = wxWindow::FindFocus();
    // The focus may be inside a control (a list's own child window).
    auto at = order.end();
    for (wxWindow* w = focus; w && at == order.end() && w != this; w = w->GetParent())
        at = std::find(order.begin(), order.end(), w);
    size_t next;
    if (at == order.end()) next = forward ? 0 : order.size() - 1;
    else {
        size_t index = size_t(at - order.begin());
        next = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
    }
    order[next]->SetFocus();
    return true;
}

bool DhWizardPage::PressMnemonic(wxChar letter) {
    letter = wxTolower(letter);
    for (auto& [key, window] : mnemonics_) {
        if (key != letter || !window->IsShownOnScreen() || !window->IsEnabled()) continue;
        window->SetFocus();
        if (auto* button = dynamic_cast<DhWordButton*>(window)) button->Press();
        else if (auto* toggle = dynamic_cast<DhToggleButton*>(window)) toggle->Press();
        return true;
    }
    return false;
}

int PickMnemonic(const wxString& label, const wxString& taken) {
    // First letters of words first, then any letter.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < label.length(); ++i) {
            wxChar c = wxTolower(label[i]);
            if (c < 'a' || c > 'z' || taken.Find(c) != wxNOT_FOUND) continue;
            bool word_start = i == 0 || label[i - 1] == ' ';
            if (pass == 0 && !word_start) continue;
            return int(i);
        }
    return -1;
}

void DhWizardPage::AssignMnemonics(const std::vector<std::pair<DhWordButton*, wxString>>& buttons_and_english,
                                   const wxString& reserved) {
    mnemonics_.clear();
    wxString taken = reserved.Lower();
    for (auto& [button, english] : buttons_and_english) {
        // The page has just set the label in the current language (SetupString).
        wxString label = button->GetText();
        int index = PickMnemonic(label, taken);
        if (index < 0) {
            int in_english = PickMnemonic(english, taken);
            if (in_english < 0) {
                button->SetMnemonic(-1);
                continue;
            }
            wxString letter = wxString(english[size_t(in_english)]).Upper();
            button->SetText(label + "(" + letter + ")", button->GetFont());
            index = int(label.length()) + 1;
        }
        button->SetMnemonic(index);
        wxChar key = wxTolower(button->GetText()[size_t(index)]);
        taken += key;
        mnemonics_.emplace_back(key, button);
    }
}
