// A link on a skinned page or dialog (the generic control, which paints itself).
#pragma once

#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>

#include "window/base/dh_transparent.h"

class DhHyperLinkCtrlBase : public DhTransparent<wxGenericHyperlinkCtrl> {
public:
    using DhTransparent<wxGenericHyperlinkCtrl>::DhTransparent;
};

class DhHyperLinkCtrl : public DhHyperLinkCtrlBase {
public:
    using DhHyperLinkCtrlBase::DhHyperLinkCtrlBase;
};
