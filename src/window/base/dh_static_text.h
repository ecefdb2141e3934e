// Static text that lets the parent's painted skin show around its glyphs.
#pragma once

#include <wx/bitmap.h>
#include <wx/stattext.h>

class DhStaticTextBase : public wxStaticText {
public:
    using wxStaticText::wxStaticText;
    ~DhStaticTextBase() override = default;
    // The owner's background picture (not owned); drawing does not depend on it.
    void SetBg(wxBitmap* background) { background_ = background; }
    bool HasTransparentBackground() override { return true; }

private:
    wxBitmap* background_ = nullptr;
};

class DhStaticText : public DhStaticTextBase {
public:
    using DhStaticTextBase::DhStaticTextBase;
};
