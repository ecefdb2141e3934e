/*
 * Composes the button picture from a whole icon and a transparent strip for the label under it;
 * CalcTextX and CalcTextY work out where the label goes.
 */
#include "window/base/dh_bottom_word_button.h"

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(DhBottomWordButton, DhWordButton);

namespace {
// Space left under the label, so the pressed picture has room to look pressed.
constexpr int kSpaceBelowLabel = 10;
}

void DhBottomWordButton::SetStatusBitmap(wxBitmap& normal, int, int, const wxBitmap& current,
                                         const wxBitmap& pressed) {
    wxASSERT_MSG(normal.IsOk(), "DhBottomWordButton needs a normal icon");
    normal_bitmap_[0] = normal;
    if (current.IsOk()) current_bitmap_[0] = current;
    if (pressed.IsOk()) pressed_bitmap_[0] = pressed;
}

void DhBottomWordButton::CalcTextX() {
    int icon = normal_bitmap_[0].GetWidth(), text = TextExtent().x;
    // An icon 48 wide over a text 30 wide gives 9; a wider text starts at 0 and DrawDestBitmap
    // centres the icon instead.
    text_x_ = icon < text ? 0 : (icon - text) / 2;
}

void DhBottomWordButton::CalcTextY() { text_y_ = normal_bitmap_[0].GetHeight() + icon_text_gap_; }

wxBitmap DhBottomWordButton::DrawDestBitmap(const wxBitmap& icon, const wxBitmap&, const wxBitmap&) {
    wxSize text = TextExtent();
    int width = std::max(text.x, icon.GetWidth());
    // Needs text_y_ from CalcTextY: an icon 32 high, a gap of 4 and a text 14 high give 14 + 36 +
    // 10 = 60.
    int height = text.y + text_y_ + kSpaceBelowLabel;
    wxImage result(width, height);
    result.InitAlpha();
    // InitAlpha leaves the image opaque, so the alpha is cleared here.
    std::fill_n(result.GetAlpha(), size_t(width) * size_t(height), 0);
    result.Paste(icon.ConvertToImage(), (width - icon.GetWidth()) / 2, 0, wxIMAGE_ALPHA_BLEND_COMPOSE);
    return wxBitmap(result, 32);
}
