// A link drawn on the parent's skin (the generic control, so it paints itself
// and can report a transparent background).
#pragma once

#include <wx/bitmap.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>

class DhHyperLinkCtrlBase : public wxGenericHyperlinkCtrl {
public:
    using wxGenericHyperlinkCtrl::wxGenericHyperlinkCtrl;
    ~DhHyperLinkCtrlBase() override = default;
    void SetBg(wxBitmap* background) { background_ = background; }
    bool HasTransparentBackground() override { return true; }

private:
    wxBitmap* background_ = nullptr;
};

class DhHyperLinkCtrl : public DhHyperLinkCtrlBase {
public:
    using DhHyperLinkCtrlBase::DhHyperLinkCtrlBase;
};
