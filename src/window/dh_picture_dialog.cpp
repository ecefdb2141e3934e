/*
 * Shows one picture in a resizable, modeless-capable dialog that frees itself. The constructor
 * does all the work: it fits the picture to the parent's display, keeps the result in shown_, and
 * sets up a canvas whose paint handler draws that bitmap centred, without scaling it again when
 * the dialog is resized.
 */
#include "window/dh_picture_dialog.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "window/dh_file_list.h"

DhPictureDialog::DhPictureDialog(wxWindow* parent, const wxImage& picture, const wxString& name)
    : wxDialog(parent, wxID_ANY, name, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER) {
    int index = wxDisplay::GetFromWindow(parent);
    // A parent that lies on no display falls back to the first one.
    wxRect screen = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    // A client area of 1920 by 1080 leaves room for 1536 by 804.
    wxSize room(screen.width * 4 / 5, screen.height * 4 / 5 - 60);
    wxRect at = PreviewDrawRect(room, picture.GetSize());
    // A picture that already fits is used as it is, which spares it the resampling.
    shown_ = wxBitmap(at.GetSize() == picture.GetSize() ? picture
                                                         : picture.Scale(at.width, at.height, wxIMAGE_QUALITY_HIGH));
    auto* canvas = new wxPanel(this, wxID_ANY, wxDefaultPosition, shown_.GetSize() + wxSize(20, 20));
    canvas->SetBackgroundStyle(wxBG_STYLE_PAINT);
    canvas->Bind(wxEVT_PAINT, [this, canvas](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(canvas);
        dc.SetBackground(wxBrush(wxColour(224, 224, 224)));
        dc.Clear();
        wxSize size = canvas->GetClientSize();
        dc.DrawBitmap(shown_, (size.x - shown_.GetWidth()) / 2, (size.y - shown_.GetHeight()) / 2, true);
    });
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(canvas, 1, wxEXPAND);
    auto* close = new wxButton(this, wxID_CLOSE, _("Close"));
    all->Add(close, 0, wxALL | wxALIGN_RIGHT, 8);
    SetSizerAndFit(all);
    close->SetDefault();
    SetEscapeId(wxID_CLOSE);
    // Create it with new: both ways out call Destroy.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_CLOSE);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    CentreOnParent();
}
