/*
 * Shows a row of four picture cards and a deep-scan box, and turns what is ticked into the number
 * handed to the next page. BuildPage creates the controls at their unshifted places; LayoutPage
 * then centres them and cuts the background behind them anew. OnKindToggled keeps the ticks
 * consistent as they change, so GoNext can read them straight from the buttons, which hold the
 * choice themselves. GoNext hides the page and notifies with code 1, and AcceptMessage shows it
 * again on code 2.
 */
#include "window/dh_recovery_type_window.h"

#include <wx/dc.h>

#include "common/image_util.h"
#include "domain/domain_face.h"
#include "window/base/dh_check_button.h"
#include "window/base/dh_word_button.h"
#include "window/dh_page_util.h"
#include "wire/scan_mask.h"

// Photo and media together give 1 + 2 = 3, all three kinds give 7. The bits do not follow the
// button ids: document has id 3 but adds 4, media has id 4 but adds 2.
int RecoveryTypeMask(bool all, bool photo, bool document, bool media) {
    int mask = 0;
    if (photo) mask += 1;
    if (document) mask += 4;
    if (media) mask += 2;
    return all ? 0 : mask;
}

wxIMPLEMENT_DYNAMIC_CLASS(DhRecoveryTypeWindow, DhWizardPage);

wxBEGIN_EVENT_TABLE(DhRecoveryTypeWindow, DhWizardPage)
    EVT_BUTTON(DhRecoveryTypeWindow::kNextId, DhRecoveryTypeWindow::OnNext)
wxEND_EVENT_TABLE()

bool DhRecoveryTypeWindow::BuildPage() {
    int row_top = DomainFace::Rect("/face/type-window/check-button").y;
    wxColour text_colour = DomainFace::Colour("/face/type-window/check-button/textcolour");
    auto make = [&](int button_id, const char* name, int x) {
        wxBitmap normal = ImageUtil::GetBitmapResource(wxString("image/content/") + name + "-normal.png");
        wxBitmap pressed = ImageUtil::GetBitmapResource(wxString("image/content/") + name + "-pressed.png");
        auto* button = new DhCheckButton();
        button->SetImageTextDistance(0);
        button->Create(this, button_id, normal, pressed, wxPoint(x, row_top), normal.GetSize(), wxBORDER_NONE);
        button->label_top_ = 164;
        button->SetForegroundColour(text_colour);
        // The place kept here is the unshifted one, which LayoutPage needs as its starting point.
        cards_.emplace_back(button, wxPoint(x, row_top));
        return button;
    };
    int photo_width = ImageUtil::GetBitmapResource("image/content/photo-normal.png").GetWidth();
    int media_width = ImageUtil::GetBitmapResource("image/content/media-normal.png").GetWidth();
    int document_width = ImageUtil::GetBitmapResource("image/content/document-normal.png").GetWidth();
    all_ = make(kAllId, "all", 34);
    all_->SetValue(true);
    // The gaps between cards come out at 22 when the pictures are equally wide: with 150 each, the
    // cards start at 34, 206, 378 and 550.
    photo_ = make(kPhotoId, "photo", photo_width + 56);
    int media_x = photo_width + media_width + 78;
    media_ = make(kMediaId, "media", media_x);
    document_ = make(kDocumentId, "document", media_x + document_width + 22);

    CutCardBackgrounds();
    deep_at_ = DomainFace::Rect("/face/type-window/deep-scan").GetPosition();
    deep_ = new DhCheckButton(this, kDeepId, ImageUtil::GetBitmapResource("image/content/deep-normal.png"),
                              ImageUtil::GetBitmapResource("image/content/deep-pressed.png"), deep_at_);
    deep_->SetForegroundColour(text_colour);

    next_ = CreateBottomButton(kNextId);
    next_->Move(30, next_->GetPosition().y);
    next_->Bind(wxEVT_SIZE, &DhRecoveryTypeWindow::DoControlNextLayout, this);
    Bind(wxEVT_DH_CHECK_BUTTON_SELECTED, &DhRecoveryTypeWindow::OnKindToggled, this);
    // Comes last because it labels next_, the four cards and deep_, which must all exist by now.
    SetupString();
    return true;
}

void DhRecoveryTypeWindow::CutCardBackgrounds() {
    for (auto& [card, at] : cards_) {
        wxRect rect = card->GetRect();
        card->SetBackgroundImage(
            ImageUtil::GetBackgroundImageFromPosition(*background_, rect.x, rect.y, rect.width, rect.height));
    }
}

void DhRecoveryTypeWindow::LayoutPage() {
    int shift = CentringOffset();
    // Adding the shift to the stored place keeps repeated layouts from piling up: a card stored at
    // 206 goes to 256 for a shift of 50, then to 286 for 80.
    for (auto& [card, at] : cards_) card->Move(at.x + shift, at.y);
    // Reads each card's current rectangle, so it has to follow the moves.
    CutCardBackgrounds();
    deep_->Move(deep_at_.x + shift, deep_at_.y);
    FitBottomRow({next_});
    // The deep-scan label's fit and the picture behind it.
    SetupString();
}

DhCheckButton* DhRecoveryTypeWindow::CheckButton(int id) const {
    switch (id) {
    case kAllId: return all_;
    case kPhotoId: return photo_;
    case kDocumentId: return document_;
    case kMediaId: return media_;
    default: return nullptr;
    }
}

std::vector<wxWindow*> DhRecoveryTypeWindow::FocusOrder() const {
    return {all_, photo_, media_, document_, deep_, next_};
}

void DhRecoveryTypeWindow::SetupString() {
    LabelBottomButtons({{next_, _("Next"), "Next"}},
                       PageFont(DomainFace::Rect("/face/base-button/big-button-crop").height, true));
    wxFont font = PageFont(DomainFace::Rect("/face/type-window/type-text/font").height, true);
    std::pair<DhCheckButton*, wxString> labels[] = {
        {all_, _("All")}, {photo_, _("Photo")}, {media_, _("Media")}, {document_, _("Document")}};
    for (auto& [button, label] : labels) {
        button->SetText(label, kCheckTextBottom);
        button->SetTextFont(font);
    }
    deep_->SetText(_("Deep scan: also files that do not start on a sector; slower"), kCheckTextRight);
    // Its size follows the label, which must stay on the page in every language.
    wxPoint at = deep_->GetPosition();
    // Shrinks the font a point at a time until the right margin is at least as wide as the left.
    // On a page 800 wide with the box at 100, the label must end by 700. If nothing fits, it stays
    // at 8 points.
    for (int points = DomainFace::Rect("/face/type-window/tiptext/font").height; points >= 8; --points) {
        deep_->SetTextFont(PageFont(points, false));
        if (at.x + deep_->GetSize().x <= page_width_ - at.x) break;
    }
    wxSize size = deep_->GetSize();
    // The picture behind it is cut to match.
    deep_->SetBackgroundImage(ImageUtil::GetBackgroundImageFromPosition(*background_, at.x, at.y, size.x, size.y));
}

void DhRecoveryTypeWindow::AcceptMessage(CjxSubject* subject, void*) {
    if (subject && subject->message_code == 2) Show();
}

void DhRecoveryTypeWindow::DoControlNextLayout(wxSizeEvent& event) {
    wxPoint at = next_->GetPosition();
    int width = event.GetSize().x;
    // Pulls the button left when a longer label would cross the page's edge: at 700 and 130 wide
    // on a page of 800, it moves to 670.
    if (at.x + width > page_width_) next_->Move(page_width_ - width, at.y);
    event.Skip();
}

void DhRecoveryTypeWindow::PaintPage(wxDC& dc) {
    dc.SetTextForeground(DomainFace::Colour("/face/type-window/tiptext/colour"));
    dc.SetFont(PageFont(DomainFace::Rect("/face/type-window/tiptext/font").height, false));
    wxString tip = _("To get started,please check Recovery Options below.");
    int width = dc.GetTextExtent(tip).x;
    dc.DrawText(tip, (page_width_ - width) / 2, DomainFace::Rect("/face/type-window/tiptext/rect").y);
}

void DhRecoveryTypeWindow::OnKindToggled(wxCommandEvent& event) {
    // What is ticked is what is scanned: All and a single kind exclude each
    // other, and with nothing ticked (every type is scanned) All shows it.
    DhCheckButton* kinds[] = {photo_, document_, media_};
    DhCheckButton* pressed = CheckButton(event.GetId());
    // CheckButton knows just the four cards, so a toggle of the deep-scan box ends here and leaves
    // the kinds alone.
    if (!pressed) return;
    if (pressed == all_ && all_->GetValue()) {
        for (DhCheckButton* kind : kinds) SetShownValue(kind, false);
    } else if (pressed != all_ && pressed->GetValue()) {
        SetShownValue(all_, false);
    }
    // Counted after the exclusions above. Unticking the last kind, or All while it stands alone,
    // therefore ticks All again.
    bool any = all_->GetValue();
    for (DhCheckButton* kind : kinds) any = any || kind->GetValue();
    if (!any) SetShownValue(all_, true);
}

void DhRecoveryTypeWindow::SetShownValue(DhCheckButton* button, bool value) {
    if (button->GetValue() == value) return;
    button->SetValue(value);
    button->Refresh(false);
}

void DhRecoveryTypeWindow::OnNext(wxCommandEvent&) { GoNext(); }

void DhRecoveryTypeWindow::GoNext() {
    Hide();
    int mask = RecoveryTypeMask(all_->GetValue(), photo_->GetValue(), document_->GetValue(), media_->GetValue());
    // Added after the kinds, so All with a deep scan sends the deep bit alone and not 0.
    if (deep_->GetValue()) mask |= static_cast<int>(kScanDeep);
    // Set before Notify, since receivers tell messages apart by this code, as AcceptMessage does.
    // The mask is a local variable, so a receiver must copy the number and not keep the pointer.
    message_code = 1;
    Notify(&mask);
}
