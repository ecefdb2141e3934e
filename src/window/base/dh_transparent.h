// The one change the transparent static controls make to the toolkit's
// control: it reports a transparent background, so the parent's painted skin
// shows behind the text, picture or link. The owner's background picture is
// kept (not owned); drawing does not depend on it.
#pragma once

#include <wx/bitmap.h>

template <class Control>
class DhTransparent : public Control {
public:
    using Control::Control;
    ~DhTransparent() override = default;
    void SetBg(wxBitmap* background) { background_ = background; }
    bool HasTransparentBackground() override { return true; }

private:
    wxBitmap* background_ = nullptr;
};
