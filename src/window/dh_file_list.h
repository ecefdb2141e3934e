// The found-files list of the browser: pages of at most 100 files of one type
// folder, and where a preview picture is drawn. The window that shows them is
// DhFilePane (dh_file_pane.h); the rules live here on their own.
#pragma once

#include <wx/gdicmn.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <cstdint>
#include <vector>

#include <wx/string.h>

struct ZqDir;
struct ZqFile;

class DhListCtrl : public wxListCtrl {
public:
    DhListCtrl() = default;
    DhListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
        : wxListCtrl(parent, id, position, size, style) {}

private:
    wxDECLARE_DYNAMIC_CLASS(DhListCtrl);
};

// How the list shows a folder: in the order found (the folder as it grows), or
// a snapshot sorted by name, size or date and/or filtered by a piece of the
// name and a smallest size.
struct FileOrder {
    enum Key { kFound, kName, kSize, kDate } key = kFound;
    bool descending = false;
    wxString name_contains;  // case-insensitive; empty: any name
    uint64_t min_size = 0;

    bool IsFound() const { return key == kFound && name_contains.empty() && min_size == 0; }
};

// The folder's files as order shows them (a snapshot).
std::vector<ZqFile*> OrderedFiles(ZqDir* folder, const FileOrder& order);

// Pages through a type folder's file list while the work thread appends to it.
// Page n holds files 100(n-1)+1 to 100n of the folder whatever arrives later:
// a short last page that has grown is filled up by Next before Next moves on.
// "Page n of N" counts the folder's files as they are now.
class FilePager {
public:
    static constexpr int kPageSize = 100;

    // Page 1 of folder (empty when it has no files yet), in order.
    const std::vector<ZqFile*>& First(ZqDir* folder, const FileOrder& order = FileOrder());
    const FileOrder& Order() const { return order_; }
    ZqDir* Folder() const { return folder_; }
    // False (and the page unchanged) when there is nothing after it.
    bool Next();
    // False on page 1 or without a page.
    bool Previous();
    // The last page of the folder as it is now; false without a page.
    bool Last();
    // Pages the folder fills now (at least 1 once a page is shown).
    int PageCount() const;
    void Clear();

    const std::vector<ZqFile*>& Rows() const { return rows_; }
    int PageNumber() const { return page_; }
    ZqFile* PageFirst() const { return rows_.empty() ? nullptr : rows_.front(); }
    ZqFile* PageLast() const { return rows_.empty() ? nullptr : rows_.back(); }

private:
    void FillFrom(ZqFile* first);

    ZqDir* folder_ = nullptr;
    FileOrder order_;
    // A sorted or filtered view: its files, and where the page starts in it.
    std::vector<ZqFile*> view_;
    size_t view_start_ = 0;
    bool ShowView(size_t start);

    std::vector<ZqFile*> rows_;
    int page_ = 0;
};

// Where a picture of size picture lands in a panel of size panel: scaled down
// to fit, keeping its shape, when it is larger in either side, else unscaled;
// centred. The scaled sides are at least 1 pixel.
wxRect PreviewDrawRect(const wxSize& panel, const wxSize& picture);

// Native check boxes, unchecked (0) and checked (1), on background; masked
// leaves the background out (the tree's state images).
wxImageList* NewCheckBoxImages(wxWindow* window, const wxColour& background, bool masked);

// The mark of a deleted file (a red disc with a white cross) or of a partly
// overwritten one (an orange triangle with a white bar: apart in shape as well
// as colour) in rect; nothing for another state.
void DrawStateMark(wxDC& dc, int32_t state, const wxRect& rect);

// name as it fits width pixels in dc's font: cut in the middle, so the
// extension stays in sight.
wxString FitFileName(const wxString& name, class wxDC& dc, int width);

// True when a found file of this name is previewed as a picture (exact-case
// extension jpg, png, bmp or gif).
bool IsPreviewPicture(const wxString& name);
