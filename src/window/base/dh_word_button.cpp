#include "window/base/dh_word_button.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

#include "common/image_util.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhWordButton, wxControl);

wxBEGIN_EVENT_TABLE(DhWordButton, wxControl)
    EVT_PAINT(DhWordButton::OnPaint)
    EVT_ENTER_WINDOW(DhWordButton::OnEnter)
    EVT_LEAVE_WINDOW(DhWordButton::OnLeave)
    EVT_LEFT_DOWN(DhWordButton::OnDown)
    EVT_LEFT_DCLICK(DhWordButton::OnDClick)
    EVT_LEFT_UP(DhWordButton::OnUp)
    EVT_KEY_DOWN(DhWordButton::OnKeyDown)
    EVT_SET_FOCUS(DhWordButton::OnFocusChange)
    EVT_KILL_FOCUS(DhWordButton::OnFocusChange)
wxEND_EVENT_TABLE()

namespace {
// Tiles pattern over the whole of target.
void DrawBrushBitmap(wxBitmap& target, const wxBitmap& pattern) {
    wxMemoryDC dc(target);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(pattern));
    dc.DrawRectangle(0, 0, target.GetWidth(), target.GetHeight());
}

}  // namespace

DhWordButton::DhWordButton() = default;

bool DhWordButton::Create(wxWindow* parent, wxWindowID id, const wxPoint& position) {
    // Create resets the background mode and the text offsets, so values set before it are lost.
    bg_mode_ = kBgModeColour;
    text_x_ = text_y_ = 0;
    state_ = kButtonNormal;
    if (!wxControl::Create(parent, id, position, wxDefaultSize, wxBORDER_NONE, wxDefaultValidator)) return false;
    // wxAutoBufferedPaintDC in OnPaint expects this style, and DrawBackground then has to cover
    // the whole button.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    return true;
}

// This only stores the pieces; the visible pictures change at the next SetText.
void DhWordButton::SetStatusBitmap(wxBitmap& normal, int a, int b, const wxBitmap& current, const wxBitmap& pressed) {
    wxASSERT_MSG(normal.IsOk(), "DhWordButton needs a normal picture");
    wxASSERT_MSG(a >= 1 && b >= 1, "DhWordButton cap and middle widths must be at least 1");
    if (!normal.IsOk() || a < 1 || b < 1) return;
    auto slice = [a, b](const wxBitmap& source, wxBitmap* out) {
        wxImage image = source.ConvertToImage();
        ImageUtil::ConvertMaskToAlpha(image);
        wxBitmap picture(image);
        int h = picture.GetHeight(), w = picture.GetWidth();
        out[0] = ImageUtil::GetBackgroundImageFromPosition(picture, 0, 0, a, h);
        out[1] = ImageUtil::GetBackgroundImageFromPosition(picture, a, 0, b, h);
        // A picture 100 wide with a = 10 and b = 5 leaves a right cap 85 wide starting at 15. The
        // lower limit of 1 keeps the width positive when the first two pieces already use up the
        // picture.
        out[2] = ImageUtil::GetBackgroundImageFromPosition(picture, a + b, 0, std::max(1, w - a - b), h);
        return picture;
    };
    // The caller's normal bitmap is overwritten with the version whose mask has become alpha. The
    // hover and pressed pictures are const, so their converted copies are dropped after cutting.
    normal = slice(normal, normal_bitmap_);
    if (current.IsOk()) slice(current, current_bitmap_);
    if (pressed.IsOk()) slice(pressed, pressed_bitmap_);
}

wxSize DhWordButton::TextExtent() const {
    if (label_.empty()) return wxSize(0, 0);
    // wxClientDC takes a non-const window; the DC is used here only for measuring.
    wxClientDC dc(const_cast<DhWordButton*>(this));
    dc.SetFont(GetFont());
    return dc.GetTextExtent(label_);
}

wxBitmap DhWordButton::DrawDestBitmap(const wxBitmap& left, const wxBitmap& middle, const wxBitmap& right) {
    int w = TextExtent().x;
    int h = left.GetHeight();
    int width = left.GetWidth() + w + right.GetWidth();
    // Compose in wxImage space, which keeps the caps' alpha exactly.
    wxImage result(width, h);
    result.InitAlpha();
    // InitAlpha makes an unmasked image opaque, so the alpha is zeroed by hand. Otherwise the
    // black of the new image would show through the transparent parts of the caps.
    std::fill_n(result.GetAlpha(), size_t(width) * size_t(h), 0);
    result.Paste(left.ConvertToImage(), 0, 0, wxIMAGE_ALPHA_BLEND_COMPOSE);
    if (w > 0) {
        wxImage piece = middle.ConvertToImage();
        for (int x = 0; x < w; x += piece.GetWidth()) {
            wxImage part = piece;
            // With a label 25 wide and a middle 10 wide, pieces go to 0 and 10 and the one at 20
            // is cut to 5. Uncut, it would reach under the right cap and show through its
            // transparent pixels.
            if (x + piece.GetWidth() > w) part = piece.GetSubImage(wxRect(0, 0, w - x, piece.GetHeight()));
            result.Paste(part, left.GetWidth() + x, 0, wxIMAGE_ALPHA_BLEND_COMPOSE);
        }
    }
    result.Paste(right.ConvertToImage(), left.GetWidth() + w, 0, wxIMAGE_ALPHA_BLEND_COMPOSE);
    return wxBitmap(result, 32);
}

// The tiled middle is exactly as wide as the label, so text that starts where the left cap ends
// also stops where the right cap begins.
void DhWordButton::CalcTextX() { text_x_ = normal_bitmap_[0].GetWidth(); }

// text_y_ stays as the owner set it; a derived class can compute it here.
void DhWordButton::CalcTextY() {}

void DhWordButton::SetText(const wxString& label, const wxFont& font) {
    wxASSERT_MSG(normal_bitmap_[0].IsOk(), "DhWordButton::SetText before SetStatusBitmap");
    if (!normal_bitmap_[0].IsOk()) return;
    label_ = label;
    // Screen readers read the label as the button's name.
    SetName(label);
    SetLabel(label);
    SetFont(font);
    CalcTextX();
    CalcTextY();
    normal_bitmap_[3] = DrawDestBitmap(normal_bitmap_[0], normal_bitmap_[1], normal_bitmap_[2]);
    SetSize(normal_bitmap_[3].GetWidth(), normal_bitmap_[3].GetHeight());
    SetMinSize(normal_bitmap_[3].GetSize());
    disable_bitmap_ = normal_bitmap_[3].ConvertToDisabled(100);
    if (current_bitmap_[0].IsOk())
        current_bitmap_[3] = DrawDestBitmap(current_bitmap_[0], current_bitmap_[1], current_bitmap_[2]);
    if (pressed_bitmap_[0].IsOk())
        pressed_bitmap_[3] = DrawDestBitmap(pressed_bitmap_[0], pressed_bitmap_[1], pressed_bitmap_[2]);
    cached_rect_ = wxRect();
    Refresh();
}

DhWordButton* DhWordButton::SetBackgroundMode(const wxBitmap& background, DhWordButtonBgMode mode) {
    background_[0] = background;
    bg_mode_ = mode;
    // The button's rectangle may be the same while the picture is new, so the cache is dropped to
    // make the next DrawBackground cut again. No repaint is requested here.
    cached_rect_ = wxRect();
    return this;
}

bool DhWordButton::SetBackgroundColour(const wxColour& colour) {
    // A colour takes over from any background picture until SetBackgroundMode is called again.
    bg_mode_ = kBgModeColour;
    return wxControl::SetBackgroundColour(colour);
}

bool DhWordButton::Enable(bool enable) {
    bool changed = wxControl::Enable(enable);
    // The state is set even if the enabled flag did not change, so enabling an enabled button ends
    // a hover or a press in progress.
    SetState(enable ? kButtonNormal : kButtonDisable, false);
    return changed;
}

void DhWordButton::SetState(int state, bool erase) {
    state_ = state;
    Refresh(erase);
    // Update paints before returning, so the new look is on screen before a click handler starts
    // its work.
    Update();
}

void DhWordButton::DrawBackground(wxDC& dc) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    // The position is relative to the parent, so a crop for a button at (20, 30) starts at (20,
    // 30) of the background. This lines up when the background is drawn from the parent's origin.
    wxPoint at = GetPosition();
    wxSize size = GetSize();
    wxRect rect(at, size);
    if (bg_mode_ == kBgModeCrop && background_[0].IsOk()) {
        if (rect != cached_rect_) {
            cached_rect_ = rect;
            // A button pushed partly off its background (a very long label) shows
            // black there rather than stopping the program.
            background_[1] = ImageUtil::GetBackgroundImageFromPosition(background_[0], at.x, at.y,
                                                                      std::max(size.x, 1), std::max(size.y, 1));
        }
        dc.DrawBitmap(background_[1], 0, 0, true);
    } else if (bg_mode_ == kBgModeTile && background_[0].IsOk()) {
        if (rect != cached_rect_) {
            cached_rect_ = rect;
            // The band is as wide as the button and as high as the background, and its tiles start
            // at the button's left edge. Only the y position then selects the part shown.
            wxBitmap band(std::max(size.x, 1), background_[0].GetHeight());
            DrawBrushBitmap(band, background_[0]);
            background_[1] = ImageUtil::GetBackgroundImageFromPosition(band, 0, at.y, std::max(size.x, 1),
                                                                      std::max(size.y, 1));
        }
        dc.DrawBitmap(background_[1], 0, 0, true);
    } else {
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(0, 0, size.x, size.y);
    }
}

void DhWordButton::DrawExistBitmap(wxDC& dc, const wxBitmap& bitmap) {
    dc.DrawBitmap(bitmap.IsOk() ? bitmap : normal_bitmap_[3], 0, 0, true);
}

void DhWordButton::AddTextToBitmap(wxDC& dc) {
    dc.SetTextForeground(GetForegroundColour());
    dc.SetFont(GetFont());
    dc.DrawText(label_, text_x_, text_y_);
    if (mnemonic_ >= 0 && mnemonic_ < int(label_.length())) {
        int x = text_x_ + dc.GetTextExtent(label_.Left(mnemonic_)).x;
        wxSize letter = dc.GetTextExtent(label_.Mid(mnemonic_, 1));
        dc.SetPen(wxPen(GetForegroundColour(), 1));
        dc.DrawLine(x, text_y_ + letter.y - 1, x + letter.x, text_y_ + letter.y - 1);
    }
    if (HasFocus()) {
        // The focus ring: dotted, inside the picture, in the label's colour.
        wxSize size = GetClientSize();
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(GetForegroundColour(), 1, wxPENSTYLE_DOT));
        dc.DrawRoundedRectangle(3, 3, size.x - 6, size.y - 6, 3);
    }
}

void DhWordButton::SetMnemonic(int index) {
    mnemonic_ = index;
    Refresh(false);
}

void DhWordButton::OnKeyDown(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case WXK_SPACE:
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        if (!event.HasAnyModifiers()) {
            Press();
            return;
        }
        break;
    default: break;
    }
    event.Skip();
}

void DhWordButton::OnFocusChange(wxFocusEvent& event) {
    Refresh(false);
    event.Skip();
}

void DhWordButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    DrawBackground(dc);
    // kButtonUp and kButtonLeave have no picture of their own and take the default, the normal
    // one.
    switch (state_) {
    case kButtonEnter: DrawExistBitmap(dc, current_bitmap_[3]); break;
    case kButtonDown:
    case kButtonDownHold: DrawExistBitmap(dc, pressed_bitmap_[3]); break;
    case kButtonDisable: DrawExistBitmap(dc, disable_bitmap_); break;
    default:
        if (normal_bitmap_[3].IsOk()) dc.DrawBitmap(normal_bitmap_[3], 0, 0, true);
        break;
    }
    AddTextToBitmap(dc);
}

void DhWordButton::OnEnter(wxMouseEvent&) {
    if (IsEnabled()) SetState(kButtonEnter, true);
}

void DhWordButton::OnLeave(wxMouseEvent&) {
    if (IsEnabled()) SetState(kButtonLeave, true);
}

void DhWordButton::OnDown(wxMouseEvent&) {
    if (IsEnabled()) SetState(kButtonDown, true);
}

void DhWordButton::OnDClick(wxMouseEvent&) {
    // The second press of a fast pair arrives as a double-click, and without this state OnUp would
    // ignore its release.
    if (IsEnabled()) SetState(kButtonDown, false);
}

void DhWordButton::OnUp(wxMouseEvent& event) {
    // A release counts only if the press is still in force. A press begun elsewhere, or one ended
    // by a leave event, has another state and sends nothing.
    if (!IsEnabled() || state_ != kButtonDown) return;
    // The toolkit holds the pointer while the button is down, and may not tell
    // us that it left; a release outside is never a click.
    if (!wxRect(GetClientSize()).Contains(event.GetPosition())) {
        SetState(kButtonLeave, true);
        return;
    }
    // The state changes before the event goes out, so a handler that disables the button keeps the
    // disabled look. Nothing touches the button after SendClick.
    SetState(kButtonUp, true);
    SendClick();
}

void DhWordButton::SendClick() {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    // The handlers run inside this call, and a command event also travels up to the parent windows
    // if it is not handled here.
    ProcessWindowEvent(click);
}
