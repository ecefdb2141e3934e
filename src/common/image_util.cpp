/*
 * Loads skin pictures from the theme archive, cuts or enlarges them, and decodes found picture
 * files into plain pixel buffers. The bitmap operations go through wxImage, whose colour and alpha
 * bytes can be reached directly, and give the null bitmap on failure. The variants ending in P
 * wrap the same results on the heap, with null in place of a null bitmap.
 */
#include "common/image_util.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/log.h>

#include "common/app_paths.h"

wxString ImageUtil::ThemeEntryLocation(const wxString& entry) {
    wxFileName archive(AppUtil::getInstallDirectory() + "/Themes/default.zip");
    return wxFileSystem::FileNameToURL(archive) + "#zip:" + entry;
}

wxBitmap ImageUtil::GetBitmapResource(const wxString& entry, wxBitmapType type) {
    wxLogNull quiet;  // a missing picture is the caller's to report, not a message box
    wxFileSystem fs;
    // The stream belongs to the wxFSFile, so the file object has to live until LoadFile has
    // finished.
    std::unique_ptr<wxFSFile> file(fs.OpenFile(ThemeEntryLocation(entry)));
    if (!file || !file->GetStream()) return wxNullBitmap;
    wxImage image;
    if (!image.LoadFile(*file->GetStream(), type, -1) || !image.IsOk()) return wxNullBitmap;
    wxBitmap bitmap(image);
    return bitmap.IsOk() ? bitmap : wxNullBitmap;
}

wxBitmap* ImageUtil::GetBitmapResourceP(const wxString& entry, wxBitmapType type) {
    wxBitmap bitmap = GetBitmapResource(entry, type);
    return bitmap.IsOk() ? new wxBitmap(bitmap) : nullptr;
}

wxBitmap ImageUtil::GetBackgroundImageFromPosition(const wxBitmap& source, int x, int y, int width, int height) {
    if (width < 1 || height < 1 || !source.IsOk()) return wxNullBitmap;
    // Cut through wxImage so the source's alpha survives (a memory DC copy
    // would flatten it onto black).
    wxImage whole = source.ConvertToImage();
    // With x = -10, width 50 and a source 100 wide, the overlap starts at 0 and is 40 wide; it is
    // pasted at 0 - (-10) = 10, leaving the first ten columns blank.
    wxRect inside = wxRect(x, y, width, height).Intersect(wxRect(0, 0, whole.GetWidth(), whole.GetHeight()));
    wxImage part(width, height);  // black
    if (whole.HasAlpha()) {
        part.InitAlpha();
        // InitAlpha makes the new picture opaque; zeroing it keeps whatever the paste does not
        // cover transparent.
        std::memset(part.GetAlpha(), 0, size_t(width) * size_t(height));
    }
    if (!inside.IsEmpty())
        part.Paste(whole.GetSubImage(inside), inside.x - x, inside.y - y, wxIMAGE_ALPHA_BLEND_COMPOSE);
    return wxBitmap(part);
}

wxBitmap* ImageUtil::GetBackgroundImageFromPositionP(const wxBitmap& source, int x, int y, int width, int height) {
    wxBitmap part = GetBackgroundImageFromPosition(source, x, y, width, height);
    return part.IsOk() ? new wxBitmap(part) : nullptr;
}

wxBitmap ImageUtil::GrowBackground(const wxBitmap& source, const wxSize& size, int x, int y) {
    if (!source.IsOk()) return wxNullBitmap;
    wxImage from = source.ConvertToImage();
    int sw = from.GetWidth(), sh = from.GetHeight();
    int width = std::max(size.x, sw), height = std::max(size.y, sh);
    if (width == sw && height == sh) return source;
    // Keeps x within the source, so the tail copied by grow_row, sw - x - 1 pixels, never has a
    // negative length.
    x = std::clamp(x, 0, sw - 1);
    y = std::clamp(y, 0, sh - 1);
    int extra_x = width - sw, extra_y = height - sh;
    // Not cleared, because the loop below writes every pixel of every row.
    wxImage grown(width, height, false);
    bool alpha = from.HasAlpha();
    if (alpha) grown.InitAlpha();
    // Each row of the result: the source row up to the column, the column's
    // pixel repeated, the rest of the row; the rows below the named one are
    // shifted down after it is repeated.
    auto grow_row = [&](const unsigned char* in, unsigned char* out, size_t size) {
        std::memcpy(out, in, size * size_t(x + 1));
        for (int i = 1; i <= extra_x; ++i) std::memcpy(out + size * size_t(x + i), in + size * size_t(x), size);
        // With sw = 4, width = 6 and x = 1, the row comes out as source columns 0, 1, 1, 1, 2, 3.
        std::memcpy(out + size * size_t(x + 1 + extra_x), in + size * size_t(x + 1), size * size_t(sw - x - 1));
    };
    for (int row = 0; row < height; ++row) {
        // With sh = 3, height = 5 and y = 1, rows 0 to 4 are taken from source rows 0, 1, 1, 1, 2.
        int from_row = row <= y ? row : row <= y + extra_y ? y : row - extra_y;
        grow_row(from.GetData() + size_t(from_row) * size_t(sw) * 3, grown.GetData() + size_t(row) * size_t(width) * 3, 3);
        if (alpha)
            grow_row(from.GetAlpha() + size_t(from_row) * size_t(sw), grown.GetAlpha() + size_t(row) * size_t(width), 1);
    }
    return wxBitmap(grown);
}

void ImageUtil::ConvertMaskToAlpha(wxImage& image) {
    if (!image.HasMask() || image.HasAlpha()) return;
    // Read before InitAlpha, since the mask colour is needed below after the mask itself is gone.
    unsigned char mr = image.GetMaskRed(), mg = image.GetMaskGreen(), mb = image.GetMaskBlue();
    image.InitAlpha();  // wx turns the mask into alpha here and drops it
    if (image.HasMask()) image.SetMask(false);
    const unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    size_t n = size_t(image.GetWidth()) * size_t(image.GetHeight());
    for (size_t i = 0; i < n; ++i) {
        bool masked = rgb[3 * i] == mr && rgb[3 * i + 1] == mg && rgb[3 * i + 2] == mb;
        alpha[i] = masked ? 0 : 255;
    }
}

unsigned char* ImageUtil::GetImageRGBData(const wxString& path, int& width, int& height) {
    // Zeroed first, so every null return leaves both sizes at 0.
    width = height = 0;
    wxLogNull quiet;  // found files are often damaged: no message box per picture
    wxImage image;
    if (!image.LoadFile(path, wxBITMAP_TYPE_ANY) || !image.IsOk()) return nullptr;
    int w = image.GetWidth(), h = image.GetHeight();
    if (w < 1 || h < 1) return nullptr;
    size_t pixels = size_t(w) * size_t(h);
    // Dividing back detects a product that wrapped around; the pixel limit then keeps the
    // multiplication by 3 from overflowing.
    if (pixels / size_t(w) != size_t(h) || pixels > kMaxPreviewPixels) return nullptr;
    size_t bytes = pixels * 3;
    // The pixels of image are freed when it goes out of scope, so the caller gets its own copy.
    auto* data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!data) return nullptr;
    std::memcpy(data, image.GetData(), bytes);
    width = w;
    height = h;
    return data;
}
