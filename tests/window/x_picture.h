// An image read from the X server as the toolkit's image.
#pragma once

#include <wx/image.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The pixels of an image read from the X server.
inline wxImage PictureOf(XImage* image, int width, int height) {
    wxImage picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            picture.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
    return picture;
}
