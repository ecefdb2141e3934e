// The found-files browser's second view of a page: the same files as the
// list, as a grid of thumbnails with a check box each. The thumbnails are
// copies the helper makes (the preview path) decoded and shrunk on the
// client's decoding thread; they arrive one by one and a cell shows its
// file's name until its picture is in. Ticks are the files' own selected
// fields, so the list and the grid always show the same ones; what the grid
// does with them (and with a chosen or opened file) its owner decides.
#pragma once

#include <wx/bitmap.h>
#include <wx/scrolwin.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct RecoveryQueryObject;
struct ZqFile;
class wxThreadEvent;

// Where the cells go: rows of equal cells, as many to a row as the width holds
// (at least one), read left to right, top to bottom.
struct ThumbnailLayout {
    static constexpr int kPicture = 80;  // a thumbnail fits in this square
    static constexpr int kCellWidth = 96;
    static constexpr int kCellHeight = 112;  // the picture, then a line for the name
    static constexpr int kCheckArea = 22;    // the check box in the cell's top left corner

    int columns = 1;
    int count = 0;

    ThumbnailLayout(int width, int cells) : columns(std::max(1, width / kCellWidth)), count(cells) {}
    int Rows() const { return (count + columns - 1) / columns; }
    wxRect Cell(int index) const {
        return wxRect(index % columns * kCellWidth, index / columns * kCellHeight, kCellWidth, kCellHeight);
    }
    // The cell under a point of the whole grid, or -1.
    int At(const wxPoint& point) const;
    // The cell an arrow key (or Home, End, Page Up, Page Down with page_rows
    // rows to a screen) moves to from current; current itself at an edge.
    int Move(int current, int key, int page_rows) const;
};

// A thumbnail: packed RGB rows, malloc'ed (the decoder's result).
struct ThumbnailPicture {
    unsigned char* rgb;
    int width;
    int height;
};
// Decodes a preview copy and shrinks it to fit ThumbnailLayout::kPicture;
// null when it cannot be read. Runs on the client's decoding thread.
void* DecodeThumbnail(const wxString& path);
void DisposeThumbnail(void* picture);

class DhThumbnailGrid : public wxScrolledWindow {
public:
    // What the owner does when the user ticks or unticks a file, chooses it
    // (a click, the arrow keys) or opens it (a double click, Enter).
    struct Actions {
        std::function<void(ZqFile*, bool checked)> tick;
        std::function<void(ZqFile*)> choose;
        std::function<void(ZqFile*)> open;
    };

    DhThumbnailGrid(wxWindow* parent, wxWindowID id, Actions actions);
    ~DhThumbnailGrid() override;

    // The page to show; its pictures' thumbnails are asked for (for query's
    // scan) when the grid is on show, else when it is shown next.
    void ShowFiles(const std::vector<ZqFile*>& files, RecoveryQueryObject* query);
    void Clear();
    // The ticks changed elsewhere (the tree, the list): drawn again.
    void RedrawChecks() { Refresh(false); }
    bool Show(bool show = true) override;
    // The cell of file becomes the current one (the list's selection).
    void SetCurrent(ZqFile* file);

    bool AcceptsFocus() const override { return true; }

    // Seen by tests and the screenshot run.
    const std::vector<ZqFile*>& Files() const { return files_; }
    int Current() const { return current_; }
    int ThumbnailsShown() const;
    bool HasThumbnail(int index) const;
    wxRect CellRect(int index) const;  // in client coordinates
    ThumbnailLayout Layout() const { return ThumbnailLayout(GetClientSize().x, int(files_.size())); }

private:
    void AskThumbnails();
    void ChooseCell(int index);
    void TickCell(int index);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnDoubleClick(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnThumbnail(wxThreadEvent& event);
    void FitVirtualSize();

    Actions actions_;
    std::vector<ZqFile*> files_;
    std::vector<wxBitmap> thumbnails_;  // beside files_; null until it arrived
    // The cells of the pictures asked for, by their preview copy's leaf name
    // (files_[i]->path is not read: a recovery's thread writes it).
    std::map<std::string, std::vector<size_t>> cells_by_copy_;
    RecoveryQueryObject* query_ = nullptr;
    bool asked_ = false;  // the page's thumbnails were asked for
    int current_ = -1;
    wxBitmap checked_, unchecked_;

    wxDECLARE_ABSTRACT_CLASS(DhThumbnailGrid);
};
