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
    wxRect inside = wxRect(x, y, width, height).Intersect(wxRect(0, 0, whole.GetWidth(), whole.GetHeight()));
    wxImage part(width, height);  // black
    if (whole.HasAlpha()) {
        part.InitAlpha();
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
    x = std::clamp(x, 0, sw - 1);
    y = std::clamp(y, 0, sh - 1);
    int extra_x = width - sw, extra_y = height - sh;
    // Where a pixel of the result comes from: up to the column (row) itself, the
    // same place; over the added ones, the column (row); after them, shifted.
    auto source_x = [&](int at) { return at <= x ? at : at <= x + extra_x ? x : at - extra_x; };
    auto source_y = [&](int at) { return at <= y ? at : at <= y + extra_y ? y : at - extra_y; };
    wxImage grown(width, height, false);
    const unsigned char* in = from.GetData();
    unsigned char* out = grown.GetData();
    bool alpha = from.HasAlpha();
    if (alpha) grown.InitAlpha();
    for (int row = 0; row < height; ++row) {
        int from_row = source_y(row);
        for (int column = 0; column < width; ++column) {
            size_t s = size_t(from_row) * size_t(sw) + size_t(source_x(column));
            size_t d = size_t(row) * size_t(width) + size_t(column);
            std::memcpy(out + 3 * d, in + 3 * s, 3);
            if (alpha) grown.GetAlpha()[d] = from.GetAlpha()[s];
        }
    }
    return wxBitmap(grown);
}

void ImageUtil::ConvertMaskToAlpha(wxImage& image) {
    if (!image.HasMask() || image.HasAlpha()) return;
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
    width = height = 0;
    wxLogNull quiet;  // found files are often damaged: no message box per picture
    wxImage image;
    if (!image.LoadFile(path, wxBITMAP_TYPE_ANY) || !image.IsOk()) return nullptr;
    int w = image.GetWidth(), h = image.GetHeight();
    if (w < 1 || h < 1) return nullptr;
    size_t pixels = size_t(w) * size_t(h);
    if (pixels / size_t(w) != size_t(h) || pixels > kMaxPreviewPixels) return nullptr;
    size_t bytes = pixels * 3;
    auto* data = static_cast<unsigned char*>(std::malloc(bytes));
    if (!data) return nullptr;
    std::memcpy(data, image.GetData(), bytes);
    width = w;
    height = h;
    return data;
}
