// A static picture on a skinned page or dialog.
#pragma once

#include <wx/statbmp.h>

#include "window/base/dh_transparent.h"

class DhStaticBitmapBase : public DhTransparent<wxStaticBitmap> {
public:
    using DhTransparent<wxStaticBitmap>::DhTransparent;
};

class DhStaticBitmap : public DhStaticBitmapBase {
public:
    using DhStaticBitmapBase::DhStaticBitmapBase;
};
