// A skinned button whose picture is an icon with the label centred under it
// (the toolbar's Home and Help).
#pragma once

#include "window/base/dh_word_button.h"

class DhBottomWordButton : public DhWordButton {
public:
    // The icons are used whole; the two widths are ignored.
    void SetStatusBitmap(wxBitmap& normal, int left_cap, int middle, const wxBitmap& current,
                         const wxBitmap& pressed) override;

    int icon_text_gap_ = 0;

protected:
    wxBitmap DrawDestBitmap(const wxBitmap& icon, const wxBitmap& unused_middle, const wxBitmap& unused_right) override;
    void CalcTextX() override;
    void CalcTextY() override;

private:
    wxDECLARE_DYNAMIC_CLASS(DhBottomWordButton);
};
