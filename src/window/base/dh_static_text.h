// Static text on a skinned page or dialog.
#pragma once

#include <wx/stattext.h>

#include "window/base/dh_transparent.h"

class DhStaticTextBase : public DhTransparent<wxStaticText> {
public:
    using DhTransparent<wxStaticText>::DhTransparent;
};

class DhStaticText : public DhStaticTextBase {
public:
    using DhStaticTextBase::DhStaticTextBase;
};
