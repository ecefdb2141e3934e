#include "window/dh_toolbar.h"

#include <wx/dcbuffer.h>
#include <wx/utils.h>

#include <vector>

#include "common/app_paths.h"
#include "common/image_util.h"
#include "domain/domain_face.h"
#include "domain/domain_option.h"
#include "window/base/dh_bottom_word_button.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhToolbar, wxControl);

wxBEGIN_EVENT_TABLE(DhToolbar, wxControl)
    EVT_PAINT(DhToolbar::OnPaint)
    EVT_BUTTON(DhToolbar::kHomeId, DhToolbar::OnHome)
    EVT_BUTTON(DhToolbar::kHelpId, DhToolbar::OnHelp)
wxEND_EVENT_TABLE()

namespace {
// Space between the buttons of the row: labels are as wide as their text, and
// without it two short labels (in Japanese, say) read as one word.
constexpr int kButtonGap = 8;

// Returns an invalid bitmap when the picture cannot be loaded; OnPaint tests for that and leaves
// the logo out.
wxBitmap ScaledIcon(int size) {
    wxBitmap icon = ImageUtil::GetBitmapResource("application/application.png");
    if (!icon.IsOk()) return wxBitmap();
    return wxBitmap(icon.ConvertToImage().Scale(size, size, wxIMAGE_QUALITY_HIGH));
}
}  // namespace

DhToolbar::~DhToolbar() {
    delete background_;
    delete logo_;
}

bool DhToolbar::Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position) {
    // Ownership passes here, before the control is created, so the bitmap must come from new and
    // the caller must not delete it even if Create returns false.
    background_ = background;
    if (!wxControl::Create(parent, id, position, background->GetSize(), wxBORDER_NONE)) return false;
    // wxAutoBufferedPaintDC in OnPaint requires this style; it also stops the separate background
    // erase that would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    logo_ = new wxBitmap(ScaledIcon(48));
    width_ = background->GetWidth();
    height_ = background->GetHeight();

    wxRect row = DomainFace::Rect("/face/toolwindow/home-button");
    wxColour label = DomainFace::Colour("/face/toolwindow/home-button/textcolour");
    // The pointer to a pointer lets one loop fill both home_ and help_.
    struct Spec {
        int id;
        const char* picture;
        DhBottomWordButton** button;
    } specs[] = {{kHomeId, "home", &home_}, {kHelpId, "help", &help_}};
    int x = row.x;
    for (const Spec& spec : specs) {
        auto* button = new DhBottomWordButton();
        button->Create(this, spec.id, wxPoint(x, row.y));
        wxString base = wxString("image/toolbar/") + spec.picture;
        wxBitmap normal = ImageUtil::GetBitmapResource(base + "-normal.png");
        button->SetStatusBitmap(normal, 0, 0, ImageUtil::GetBitmapResource(base + "-current.png"),
                                ImageUtil::GetBitmapResource(base + "-pressed.png"));
        button->SetBackgroundMode(*background_, kBgModeCrop);
        button->SetForegroundColour(label);
        // The height of the layout rectangle serves as the gap between icon and text here, not as
        // a button height.
        button->icon_text_gap_ = row.height;
        *spec.button = button;
        x += button->GetSize().x;
    }
    // Bound only now because LayoutRow reads both buttons, which must exist by then.
    help_->Bind(wxEVT_SIZE, &DhToolbar::DoControlButtonLayout, this);
    SetupString();
    return true;
}

void DhToolbar::SetBand(wxBitmap* band) {
    int shift = band->GetWidth() - width_;
    delete background_;
    background_ = band;
    width_ = band->GetWidth();
    height_ = band->GetHeight();
    SetSize(width_, height_);
    for (DhBottomWordButton* button : {home_, help_}) {
        button->SetBackgroundMode(*background_, kBgModeCrop);
        button->Move(button->GetPosition().x + shift, button->GetPosition().y);
    }
    LayoutRow();
    Refresh(false);
}

void DhToolbar::SetupString() {
    wxFont font = DomainFace::Font("/face/toolwindow/home-button/textsize", false);
    home_->SetText(_("Home"), font);
    help_->SetText(_("Help"), font);
    LayoutRow();
}

void DhToolbar::ChangeLanguage() {
    SetupString();
    Refresh(true);
    Update();
}

void DhToolbar::DoControlButtonLayout(wxSizeEvent& event) {
    event.Skip();
    LayoutRow();
}

// Keeps the row if the buttons are at least kButtonGap apart and the last one ends 2 pixels inside
// the strip; otherwise packs it from the right edge. In a strip 800 wide, Help 70 wide goes to 800
// - 70 - 2 = 728 and Home 60 wide to 728 - 68 = 660. That result passes both tests, so a repeated
// call moves nothing.
void DhToolbar::LayoutRow() {
    std::vector<DhBottomWordButton*> row = {home_, help_};
    int width = GetSize().x;
    bool overlap = false;
    for (size_t i = 0; i + 1 < row.size(); ++i)
        if (row[i]->GetRect().GetRight() + kButtonGap >= row[i + 1]->GetPosition().x) overlap = true;
    wxRect last = row.back()->GetRect();
    if (!overlap && last.GetRight() + 1 + 2 <= width) return;
    int x = width - last.width - 2;
    int y = last.y;
    // Runs from right to left, as each x depends on the button after it; all take the last
    // button's y.
    for (size_t i = row.size(); i-- > 0;) {
        if (i + 1 < row.size()) x -= row[i]->GetSize().x + kButtonGap;
        row[i]->Move(x, y);
    }
}

void DhToolbar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // Drawn first because it covers the whole strip; the logo and title go on top.
    dc.DrawBitmap(*background_, 0, 0, false);
    wxRect logo = DomainFace::Rect("/face/toolwindow/logo");
    if (logo_->IsOk()) dc.DrawBitmap(*logo_, logo.x, logo.y, true);
    dc.SetFont(DomainFace::Font("/face/toolwindow/titlefont", true));
    dc.SetTextForeground(DomainFace::Colour("/face/toolwindow/textcolour"));
    wxRect title = DomainFace::Rect("/face/toolwindow/titletext");
    dc.DrawText(GetWholeProductAlias(), title.x, title.y);
}

void DhToolbar::OnHome(wxCommandEvent&) {
    // Without options or with an empty address the click does nothing.
    if (kOption && !kOption->HomePage().empty()) wxLaunchDefaultBrowser(kOption->HomePage());
}

void DhToolbar::OnHelp(wxCommandEvent&) {
    if (kOption && !kOption->HelpPage().empty()) wxLaunchDefaultBrowser(kOption->HelpPage());
}
