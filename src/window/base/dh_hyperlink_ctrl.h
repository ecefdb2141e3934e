// A link on a skinned page or dialog (the generic control, which paints itself
// and its focus ring). Enter follows it as Space does.
#pragma once

#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>

#include <utility>

#include "window/base/dh_transparent.h"

class DhHyperLinkCtrlBase : public DhTransparent<wxGenericHyperlinkCtrl> {
public:
    using DhTransparent<wxGenericHyperlinkCtrl>::DhTransparent;
};

class DhHyperLinkCtrl : public DhHyperLinkCtrlBase {
public:
    template <class... Arguments>
    explicit DhHyperLinkCtrl(Arguments&&... arguments) : DhHyperLinkCtrlBase(std::forward<Arguments>(arguments)...) {
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            int key = event.GetKeyCode();
            if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) SendEvent();
            else event.Skip();
        });
    }
};
