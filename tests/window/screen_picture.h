// A picture of the X display as the server shows it, read over a connection of
// its own (so any thread may take one), saved as PNG.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>

#include "x_picture.h"
// Xlib names that clash with the toolkit and the test library.
#undef Status
#undef None
#undef Bool
#undef Success

#include <string>

// The rectangle of the screen (all of it when empty) to path; false when the
// display cannot be read or the file not written.
inline bool SaveScreenPicture(const std::string& path, wxRect rect = wxRect()) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    if (rect.IsEmpty())
        rect = wxRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(display);
        return false;
    }
    wxImage picture = PictureOf(image, rect.width, rect.height);
    XDestroyImage(image);
    XCloseDisplay(display);
    return picture.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}
