/*
 * Builds the about dialog and ends it. Create makes the window, stores the background and icon,
 * then calls the virtual hooks in a fixed order: title, content, Ok button, shape. The content
 * hook dereferences icon_ and passes background_ on, so both must be set before it runs. Each way
 * of closing ends in EndModal, so the dialog has to be shown with ShowModal.
 */
#include "window/about_dialog.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "common/app_paths.h"
#include "common/image_util.h"
#include "common/product_paths.h"
#include "common/string_util.h"
#include "domain/domain_option.h"
#include "window/base/dh_hyperlink_ctrl.h"
#include "window/base/dh_static_bitmap.h"
#include "window/base/dh_static_text.h"

wxIMPLEMENT_DYNAMIC_CLASS(AboutDialogBase, wxDialog);

// The mouse entries name non-virtual forwarders, which call the virtual hooks a subclass
// overrides. Painting is not listed here, as Create binds it only when there is a background.
wxBEGIN_EVENT_TABLE(AboutDialogBase, wxDialog)
    EVT_BUTTON(wxID_OK, AboutDialogBase::OnCloseWindow)
    EVT_BUTTON(wxID_CLOSE, AboutDialogBase::OnCloseWindow)
    EVT_LEFT_DOWN(AboutDialogBase::OnLeftDownEvent)
    EVT_LEFT_UP(AboutDialogBase::OnLeftUpEvent)
    EVT_MOTION(AboutDialogBase::OnMouseMoveEvent)
    EVT_CLOSE(AboutDialogBase::OnCloseBox)
wxEND_EVENT_TABLE()

AboutDialogBase::~AboutDialogBase() {
    // Only the bitmaps are freed here: the controls are child windows, which wxWidgets destroys
    // with their parent.
    delete icon_;
    delete background_;
}

bool AboutDialogBase::Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& position, const wxSize& size, long style) {
    if (!wxDialog::Create(parent, id, title, position, size, style)) {
        // Ownership passed to this call, so the bitmap is freed even when no window was made.
        delete background;
        return false;
    }
    if (background) {
        background_ = background;
        Bind(wxEVT_PAINT, &AboutDialogBase::OnPaint, this);
    }
    wxBitmap icon = ImageUtil::GetBitmapResource("application/application.png");
    // A missing image still yields an 80 by 80 bitmap, so icon_ is never null once the hooks run.
    icon_ = new wxBitmap(icon.IsOk() ? wxBitmap(icon.ConvertToImage().Scale(80, 80, wxIMAGE_QUALITY_HIGH))
                                     : wxBitmap(80, 80));
    CreateTitleControl();
    CreateControl();
    CreateOkButton();
    SetShapeRegion(size.x, size.y);
    CentreOnScreen(wxBOTH);
    return true;
}

void AboutDialogBase::CreateControl() {
    int width = GetClientSize().x;
    // Centres a control across the client area at its best size: in a width of 400, one 120 wide
    // starts at 140.
    auto centred = [width](wxWindow* control, int y) {
        wxSize best = control->GetBestSize();
        control->SetSize((width - best.x) / 2, y, best.x, best.y);
    };
    auto* icon = new DhStaticBitmap(this, wxID_ANY, *icon_, wxDefaultPosition, wxSize(80, 80));
    icon->SetBg(background_);
    centred(icon, 36);

    auto* name = new DhStaticText(this, wxID_ANY, GetProductAlias() + " " + GetProductVersion());
    name->SetForegroundColour(*wxBLACK);
    name->SetBg(background_);
    centred(name, 120);

    // A notice of the product's own: translated prefix, build year, maker,
    // translated closing phrase.
    wxString legal = _("Copyright (C)") + " " + StringUtil::GetCompileYear() + " " + "Pictavo" + " " +
                     _("All rights reserved.");
    auto* notice = new DhStaticText(this, wxID_ANY, legal);
    notice->SetForegroundColour(*wxBLACK);
    notice->SetBg(background_);
    centred(notice, 150);

    wxString home = kOption ? kOption->HomePage() : wxString();
    auto* link = new DhHyperLinkCtrl(this, wxID_ANY, home, home, wxDefaultPosition, wxDefaultSize,
                                     wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT | wxBORDER_NONE);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.MakeUnderlined();
    link->SetFont(font);
    link->SetBg(background_);
    centred(link, 190);

    // Borrowed pointers, in the order ContentControls promises to its callers.
    content_ = {icon, name, notice, link};
}

void AboutDialogBase::CreateOkButton() {
    wxSize outer = GetSize();
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(10);
    font.MakeBold();
    wxString label = _("Ok");
    wxClientDC dc(this);
    dc.SetFont(font);
    wxSize text = dc.GetTextExtent(label);
    // Placed from the bottom right of the outer size, with the text measured in the button's own
    // font. For a 400 by 300 dialog and a 20 by 16 label, the button is 36 by 24 at (344, 236),
    // leaving 20 to the right and 40 below.
    ok_button_ = new wxButton(this, kOkId, label, wxPoint(outer.x - text.x - 36, outer.y - text.y - 48),
                              wxSize(text.x + 16, text.y + 8));
    ok_button_->SetFont(font);
    // Enter and Escape both close the box, as they do a message box.
    ok_button_->SetDefault();
    ok_button_->SetFocus();
    SetEscapeId(kOkId);
}

void AboutDialogBase::PaintBg(wxDC& dc) {
    if (background_) dc.DrawBitmap(*background_, 0, 0, false);
}

void AboutDialogBase::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // The background goes first because it covers what was drawn before it; the title lands on
    // top.
    PaintBg(dc);
    PaintTitle(dc);
}

void AboutDialogBase::OnCloseWindow(wxCommandEvent&) { EndModal(0); }

void AboutDialogBase::OnCloseBox(wxCloseEvent&) { EndModal(0); }
