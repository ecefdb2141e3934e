// Pictures of the skin and of previews. The skin's pictures are PNG entries of
// Themes/default.zip in the data folder, read anew on every call (windows keep
// what they need).
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/string.h>

#include <cstddef>

class ImageUtil {
public:
    virtual ~ImageUtil() = default;

    // The picture at entry of the theme archive, or the null bitmap. Needs the
    // archive file-system handler and the PNG handler registered.
    static wxBitmap GetBitmapResource(const wxString& entry, wxBitmapType type = wxBITMAP_TYPE_PNG);
    // The same on the heap (the caller deletes it), or null.
    static wxBitmap* GetBitmapResourceP(const wxString& entry, wxBitmapType type = wxBITMAP_TYPE_PNG);
    // The address of an entry of the theme archive; the folder is turned into a
    // file URL, so blanks or "#" in it are escaped.
    static wxString ThemeEntryLocation(const wxString& entry);

    // A new width x height bitmap holding the source's part at (x, y); parts of
    // the rectangle outside the source stay black (transparent when it has alpha).
    static wxBitmap GetBackgroundImageFromPosition(const wxBitmap& source, int x, int y, int width, int height);
    static wxBitmap* GetBackgroundImageFromPositionP(const wxBitmap& source, int x, int y, int width, int height);
    // The skin's background at a larger size: the column at x is repeated to
    // widen it and the row at y to heighten it, so nothing is scaled and every
    // edge, band and curve stays sharp; both should be plain in the picture.
    // A size smaller than the source in a side keeps the source's side.
    static wxBitmap GrowBackground(const wxBitmap& source, const wxSize& size, int x, int y);

    // A masked picture without alpha becomes an alpha picture without mask
    // (alpha 0 where the pixel is the mask colour). Other pictures stay as they are.
    static void ConvertMaskToAlpha(wxImage& image);

    // Refuses pictures with more pixels than this (a preview of a found file
    // whose header claims a huge size must not take all memory).
    static constexpr size_t kMaxPreviewPixels = size_t(64) * 1024 * 1024;
    // The file's pixels as packed RGB rows (width * height * 3 bytes, malloc'ed;
    // the caller frees them), or null when it cannot be decoded or is too large.
    static unsigned char* GetImageRGBData(const wxString& path, int& width, int& height);
};
