// The shipped skin as the program will see it: the staged face file read the
// way the face store reads it (element paths, x/y/width, any other name is the
// height), and every theme picture read through wx's archive file system from
// default.zip. The checks are the ones a broken skin would fail at run time:
// a missing key or picture, numbers that do not fit the pictures, states that
// look alike, text that cannot be read on what lies under it.
#include <expat.h>
#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

using Face = std::map<std::string, Rect>;

struct FaceReader {
    Face face;
    std::vector<std::string> paths;
};

void StartElement(void* data, const char* name, const char** attributes) {
    auto* reader = static_cast<FaceReader*>(data);
    std::string path = (reader->paths.empty() ? std::string() : reader->paths.back()) + "/" + name;
    reader->paths.push_back(path);
    if (!attributes[0]) return;
    Rect rect;
    for (int i = 0; attributes[i]; i += 2) {
        std::string key = attributes[i];
        int value = std::atoi(attributes[i + 1]);
        (key == "x" ? rect.x : key == "y" ? rect.y : key == "width" ? rect.width : rect.height) = value;
    }
    reader->face[path] = rect;
}

void EndElement(void* data, const char*) { static_cast<FaceReader*>(data)->paths.pop_back(); }

// Empty when the file is missing or not well-formed.
Face ReadFace(const std::string& path) {
    FaceReader reader;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file) return {};
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    char block[1024];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (XML_Parse(parser.get(), block, static_cast<int>(n), 0) == XML_STATUS_ERROR) return {};
    }
    if (XML_Parse(parser.get(), block, 0, 1) == XML_STATUS_ERROR) return {};
    return reader.face;
}

const std::string kDataDir = PICTAVO_STAGED_DATA_DIR;

class Skin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        wxInitAllImageHandlers();
        face_ = ReadFace(kDataDir + "/Themes/face.xml");
    }

    // The program's address of a theme entry: the archive's file address,
    // "#zip:", the entry path.
    static wxImage Picture(const std::string& entry) {
        wxLogNull quiet;
        wxFileSystem fs;
        wxString location = wxFileSystem::FileNameToURL(wxString::FromUTF8(kDataDir + "/Themes/default.zip")) +
                            "#zip:" + wxString::FromUTF8(entry);
        std::unique_ptr<wxFSFile> file(fs.OpenFile(location));
        wxImage image;
        if (file) image.LoadFile(*file->GetStream(), wxBITMAP_TYPE_PNG);
        return image;
    }

    static Rect Key(const std::string& key) {
        auto it = face_.find(key);
        return it == face_.end() ? Rect{} : it->second;
    }

    static Face face_;
};

Face Skin::face_;

// sRGB relative luminance and the contrast ratio of two colours (1 to 21);
// 4.5 is the usual floor for body text.
double Luminance(int r, int g, int b) {
    auto channel = [](int c) {
        double s = c / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

double Contrast(const Rect& colour, const wxColour& under) {
    double a = Luminance(colour.x, colour.y, colour.width);
    double b = Luminance(under.Red(), under.Green(), under.Blue());
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The average colour of a region of a picture, its transparent parts seen
// over `behind`.
wxColour Average(const wxImage& image, int x, int y, int w, int h, wxColour behind = wxColour(255, 255, 255)) {
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            double a = image.HasAlpha() ? image.GetAlpha(i, j) / 255.0 : 1.0;
            sum[0] += image.GetRed(i, j) * a + behind.Red() * (1 - a);
            sum[1] += image.GetGreen(i, j) * a + behind.Green() * (1 - a);
            sum[2] += image.GetBlue(i, j) * a + behind.Blue() * (1 - a);
            ++count;
        }
    }
    return wxColour(sum[0] / count, sum[1] / count, sum[2] / count);
}

// Mean difference per channel of two pictures of one size, alpha included.
double Difference(const wxImage& a, const wxImage& b) {
    double total = 0;
    for (int y = 0; y < a.GetHeight(); ++y) {
        for (int x = 0; x < a.GetWidth(); ++x) {
            total += std::abs(a.GetRed(x, y) - b.GetRed(x, y)) + std::abs(a.GetGreen(x, y) - b.GetGreen(x, y)) +
                     std::abs(a.GetBlue(x, y) - b.GetBlue(x, y)) +
                     std::abs((a.HasAlpha() ? a.GetAlpha(x, y) : 255) - (b.HasAlpha() ? b.GetAlpha(x, y) : 255));
        }
    }
    return total / (4.0 * a.GetWidth() * a.GetHeight());
}

TEST_F(Skin, EveryKeyTheWindowsReadIsThereWithTheFieldsTheyUse) {
    ASSERT_FALSE(face_.empty()) << "face.xml is missing or not well-formed";
    enum Fields { kHeight, kPosition, kColour, kSize, kRow, kCrop, kY, kBrush };
    const struct {
        const char* key;
        Fields fields;
    } keys[] = {
        {"/face/toolwindow", kHeight},
        {"/face/toolwindow/logo", kPosition},
        {"/face/toolwindow/titletext", kPosition},
        {"/face/toolwindow/titlefont", kHeight},
        {"/face/toolwindow/textcolour", kColour},
        {"/face/toolwindow/home-button", kRow},
        {"/face/toolwindow/home-button/textcolour", kColour},
        {"/face/toolwindow/home-button/textsize", kHeight},
        {"/face/base-button/big-button-crop", kCrop},
        {"/face/base-button/big-button-crop/textcolour", kColour},
        {"/face/type-window/tiptext/font", kHeight},
        {"/face/type-window/tiptext/colour", kColour},
        {"/face/type-window/tiptext/rect", kY},
        {"/face/type-window/type-text/font", kHeight},
        {"/face/type-window/check-button", kY},
        {"/face/type-window/check-button/textcolour", kColour},
        {"/face/partition-window/paint-color/erase-line", kColour},
        {"/face/partition-window/paint-color/drive-partition/light-rect", kColour},
        {"/face/partition-window/paint-color/drive-partition/deep-rect", kColour},
        {"/face/partition-window/paint-color/client-rect-line", kColour},
        {"/face/partition-window/hyperlink/textcolour", kColour},
        {"/face/partition-window/import-file", kY},
        {"/face/partition-window/disk-radio-button/selected-pen", kColour},
        {"/face/partition-window/disk-radio-button/selected-brush", kBrush},
        {"/face/partition-window/disk-radio-button/used-pen", kColour},
        {"/face/file-window/progress", kY},
        {"/face/file-window/progress/gauge", kHeight},
        {"/face/file-window/list-window", kSize},
        {"/face/file-window/preview-window", kSize},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ASSERT_EQ(face_.count(k.key), 1u);
        Rect r = face_.at(k.key);
        auto byte = [](int v) { return v >= 0 && v <= 255; };
        switch (k.fields) {
        case kHeight: EXPECT_GT(r.height, 0); break;
        case kPosition: EXPECT_TRUE(r.x > 0 && r.y > 0); break;
        case kColour: EXPECT_TRUE(byte(r.x) && byte(r.y) && byte(r.width)); break;
        case kBrush: EXPECT_TRUE(byte(r.x) && byte(r.y) && byte(r.width) && r.height > 0 && r.height <= 255); break;
        case kSize: EXPECT_TRUE(r.width > 0 && r.height > 0); break;
        case kRow: EXPECT_TRUE(r.x > 0 && r.y >= 0 && r.height >= 0); break;
        case kCrop: EXPECT_TRUE(r.x >= 1 && r.width >= 1 && r.y >= 0 && r.height > 0); break;
        case kY: EXPECT_GT(r.y, 0); break;
        }
    }
}

TEST_F(Skin, EveryPictureIsInTheArchiveAndDecodes) {
    const char* entries[] = {
        "application/application.png",       "image/base/bg.png",
        "image/toolbar/home-normal.png",     "image/toolbar/home-current.png",
        "image/toolbar/home-pressed.png",    "image/toolbar/help-normal.png",
        "image/toolbar/help-current.png",    "image/toolbar/help-pressed.png",
        "image/base/big-normal.png",         "image/base/big-current.png",
        "image/base/big-pressed.png",        "image/content/all-normal.png",
        "image/content/all-pressed.png",     "image/content/photo-normal.png",
        "image/content/photo-pressed.png",   "image/content/media-normal.png",
        "image/content/media-pressed.png",   "image/content/document-normal.png",
        "image/content/document-pressed.png", "image/base/disk.png",
        "image/base/folder-20.png",          "image/base/file-20.png",
        "image/base/search.png",             "image/base/usb.png",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(Picture(entry).IsOk());
    }
    EXPECT_FALSE(Picture("image/base/no-such-picture.png").IsOk());
}

// Each row: pictures that stand for states of one control; every pair must be
// of one size and differ enough to be told apart at a glance.
TEST_F(Skin, StatesOfOneControlHaveOneSizeAndLookDifferent) {
    const std::vector<std::vector<std::string>> groups = {
        {"image/toolbar/home-normal.png", "image/toolbar/home-current.png", "image/toolbar/home-pressed.png"},
        {"image/toolbar/help-normal.png", "image/toolbar/help-current.png", "image/toolbar/help-pressed.png"},
        {"image/base/big-normal.png", "image/base/big-current.png", "image/base/big-pressed.png"},
        {"image/content/all-normal.png", "image/content/all-pressed.png"},
        {"image/content/photo-normal.png", "image/content/photo-pressed.png"},
        {"image/content/media-normal.png", "image/content/media-pressed.png"},
        {"image/content/document-normal.png", "image/content/document-pressed.png"},
    };
    for (const auto& group : groups) {
        for (size_t i = 0; i < group.size(); ++i) {
            for (size_t j = i + 1; j < group.size(); ++j) {
                SCOPED_TRACE(group[i] + " / " + group[j]);
                wxImage a = Picture(group[i]), b = Picture(group[j]);
                ASSERT_TRUE(a.IsOk() && b.IsOk());
                ASSERT_EQ(a.GetSize(), b.GetSize());
                EXPECT_GT(Difference(a, b), 6.0);
            }
        }
    }
}

TEST_F(Skin, FrameAndToolbarNumbersFitTheBackground) {
    wxImage bg = Picture("image/base/bg.png");
    ASSERT_TRUE(bg.IsOk());
    EXPECT_EQ(bg.GetSize(), wxSize(760, 560));
    EXPECT_FALSE(bg.HasAlpha() && bg.GetAlpha(bg.GetWidth() / 2, bg.GetHeight() / 2) < 255);
    const int band = Key("/face/toolwindow").height;
    ASSERT_GT(band, 48);
    ASSERT_LT(band, bg.GetHeight() / 4);

    Rect logo = Key("/face/toolwindow/logo");
    EXPECT_LE(logo.y + 48, band);
    Rect title = Key("/face/toolwindow/titletext");
    EXPECT_GE(title.x, logo.x + 48);
    // Two toolbar buttons: icon, gap, a label of the label size and the 10
    // transparent pixels below it must stay inside the band.
    Rect row = Key("/face/toolwindow/home-button");
    wxImage home = Picture("image/toolbar/home-normal.png");
    ASSERT_TRUE(home.IsOk());
    const int label = Key("/face/toolwindow/home-button/textsize").height * 96 / 72 + 4;
    EXPECT_LE(row.y + home.GetHeight() + row.height + label + 10, band);

    // Title and labels on the band, sampled where they are drawn.
    wxColour under_title = Average(bg, title.x, title.y, 120, 20);
    EXPECT_GE(Contrast(Key("/face/toolwindow/textcolour"), under_title), 4.5);
    wxColour under_labels = Average(bg, 620, row.y + home.GetHeight(), 120, 16);
    EXPECT_GE(Contrast(Key("/face/toolwindow/home-button/textcolour"), under_labels), 4.5);
}

TEST_F(Skin, LargeButtonsSliceAndTileCleanly) {
    Rect crop = Key("/face/base-button/big-button-crop");
    for (const char* entry : {"image/base/big-normal.png", "image/base/big-current.png", "image/base/big-pressed.png"}) {
        SCOPED_TRACE(entry);
        wxImage big = Picture(entry);
        ASSERT_TRUE(big.IsOk());
        ASSERT_GE(big.GetWidth() - crop.x - crop.width, 1) << "no right cap left";
        // The middle piece is tiled under the label: every column of it the
        // same, and opaque, or the tiling shows seams or holes.
        for (int y = 0; y < big.GetHeight(); ++y) {
            for (int x = crop.x; x < crop.x + crop.width; ++x) {
                EXPECT_EQ(big.GetRed(x, y), big.GetRed(crop.x, y)) << x << "," << y;
                if (big.HasAlpha()) {
                    EXPECT_EQ(big.GetAlpha(x, y), 255) << x << "," << y;
                }
            }
        }
        // A 14-point bold label, about 22 pixels high, fits below text_y.
        EXPECT_LE(crop.y + 22, big.GetHeight());
        wxColour face = Average(big, crop.x, crop.y, crop.width, 20);
        EXPECT_GE(Contrast(Key("/face/base-button/big-button-crop/textcolour"), face), 3.0);
    }
}

TEST_F(Skin, TypePageFitsItsCardsTipAndNextButton) {
    wxImage bg = Picture("image/base/bg.png");
    ASSERT_TRUE(bg.IsOk());
    const int top = Key("/face/toolwindow").height;
    const int page_w = bg.GetWidth(), page_h = bg.GetHeight() - top;
    const int row = Key("/face/type-window/check-button").y;
    const int tip = Key("/face/type-window/tiptext/rect").y;
    const int tip_h = Key("/face/type-window/tiptext/font").height * 96 / 72 + 4;
    EXPECT_LE(tip + tip_h, row);

    // x positions as the page computes them from the picture widths.
    int width[4];
    const char* names[] = {"all", "photo", "media", "document"};
    for (int i = 0; i < 4; ++i) {
        wxImage off = Picture(std::string("image/content/") + names[i] + "-normal.png");
        ASSERT_TRUE(off.IsOk());
        width[i] = off.GetWidth();
        // The label is drawn at y 164 under the picture, inside the control.
        EXPECT_GE(off.GetHeight(), 164 + Key("/face/type-window/type-text/font").height * 96 / 72 + 4);
        EXPECT_LE(row + off.GetHeight(), page_h);
        wxColour label_band = Average(off, 20, 164, off.GetWidth() - 40, 16);
        EXPECT_GE(Contrast(Key("/face/type-window/check-button/textcolour"), label_band), 4.5) << names[i];
        wxImage on = Picture(std::string("image/content/") + names[i] + "-pressed.png");
        ASSERT_TRUE(on.IsOk());
        label_band = Average(on, 20, 164, on.GetWidth() - 40, 16);
        EXPECT_GE(Contrast(Key("/face/type-window/check-button/textcolour"), label_band), 4.5) << names[i];
    }
    const int media_x = width[1] + width[2] + 78;
    const int document_x = media_x + width[3] + 22;
    EXPECT_LE(document_x + width[3], page_w - 10);

    wxImage big = Picture("image/base/big-normal.png");
    ASSERT_TRUE(big.IsOk());
    const int button_row = page_h - big.GetHeight() - 10;
    EXPECT_GT(button_row, row + Picture("image/content/all-normal.png").GetHeight());

    wxColour under_tip = Average(bg, 200, top + tip, 360, tip_h);
    EXPECT_GE(Contrast(Key("/face/type-window/tiptext/colour"), under_tip), 4.5);
    // The disk-image link sits right-aligned on the button row.
    wxColour under_link = Average(bg, page_w - 360, top + button_row + Key("/face/partition-window/import-file").y,
                                  350, 16);
    EXPECT_GE(Contrast(Key("/face/partition-window/hyperlink/textcolour"), under_link), 4.5);
}

TEST_F(Skin, PartitionAndScanPagesFitTheirPictures) {
    wxImage bg = Picture("image/base/bg.png");
    wxImage disk = Picture("image/base/disk.png");
    ASSERT_TRUE(bg.IsOk() && disk.IsOk());
    // A partition button is (picture + 16) high, its label at y 4 and its
    // 18-pixel usage bar at h - 34: they must not overlap.
    const int h = disk.GetHeight() + 16;
    EXPECT_GE(h - 34, 4 + 16);
    // The heading is white text from x 51 on a 200-pixel deep tab; in most
    // languages it runs on over the band filled with the erase-line colour.
    for (const char* band : {"/face/partition-window/paint-color/drive-partition/deep-rect",
                             "/face/partition-window/paint-color/erase-line"}) {
        Rect c = Key(band);
        EXPECT_GE(Contrast(Rect{255, 255, 255, 0}, wxColour(c.x, c.y, c.width)), 4.5) << band;
    }

    // Tree pictures: the 20-pixel ones are used as they are, the others scaled.
    for (const char* entry : {"image/base/folder-20.png", "image/base/file-20.png"}) {
        EXPECT_EQ(Picture(entry).GetSize(), wxSize(20, 20)) << entry;
    }

    // Browser: list and preview side by side right of the 220-pixel tree, the
    // list wide enough for names beside its number, size and date.
    const int browser_w = bg.GetWidth() - 4;
    Rect list = Key("/face/file-window/list-window");
    Rect preview = Key("/face/file-window/preview-window");
    EXPECT_LE(220 + 10 + list.width + preview.width, browser_w);
    EXPECT_GE(list.width, 360);
    const int top = Key("/face/toolwindow").height;
    const int page_h = bg.GetHeight() - top;
    const int back_y = page_h - Picture("image/base/big-normal.png").GetHeight() - 10;
    const int stop_h = 34;  // a GTK push button
    const int progress = Key("/face/file-window/progress").y;
    const int browser_h = back_y - 22 - stop_h - 2 * progress;
    EXPECT_LE(list.height, browser_h);
    EXPECT_LE(preview.height, browser_h);
    EXPECT_LE(Key("/face/file-window/progress/gauge").height, stop_h);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    return RUN_ALL_TESTS();
}
