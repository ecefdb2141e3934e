// A found picture shown large (a double click on its row): as big as it is, or
// scaled down to most of the screen, on a neutral ground; Escape or Close
// takes it away.
#pragma once

#include <wx/dialog.h>
#include <wx/image.h>

class DhPictureDialog : public wxDialog {
public:
    DhPictureDialog(wxWindow* parent, const wxImage& picture, const wxString& name);
    // The size the picture is drawn at.
    wxSize ShownSize() const { return shown_.GetSize(); }

private:
    void OnPaint(wxPaintEvent& event);

    wxBitmap shown_;
};
