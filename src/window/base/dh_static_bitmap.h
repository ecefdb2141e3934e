// A static picture that lets the parent's painted skin show through its
// transparent parts.
#pragma once

#include <wx/bitmap.h>
#include <wx/statbmp.h>

class DhStaticBitmapBase : public wxStaticBitmap {
public:
    using wxStaticBitmap::wxStaticBitmap;
    ~DhStaticBitmapBase() override = default;
    void SetBg(wxBitmap* background) { background_ = background; }
    bool HasTransparentBackground() override { return true; }

private:
    wxBitmap* background_ = nullptr;
};

class DhStaticBitmap : public DhStaticBitmapBase {
public:
    using DhStaticBitmapBase::DhStaticBitmapBase;
};
