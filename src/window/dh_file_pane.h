// The browser's right half: a filter, the chosen folder's files a page at a
// time with check boxes, the pager's buttons and a picture preview. It reads
// the client's tree, which the work thread extends meanwhile, and writes the
// files' selections; the paging and ordering rules are in dh_file_list.h.
#pragma once

#include <wx/imaglist.h>
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <vector>

#include "domain/zq_dir.h"
#include "window/dh_file_list.h"

class DhThumbnailGrid;
class wxButton;
class wxToggleButton;
class wxChoice;
class wxTextCtrl;
class wxStaticText;
class wxThreadEvent;
struct RecoveryQueryObject;

// "Deleted" or "Deleted, partly overwritten" for a file the file system lists
// so; "" for a live or carved one.
wxString FileStateText(const ZqFile* file);

class DhFilePane : public wxPanel {
public:
    enum { kListId = 2, kPrevId = 3, kNextId = 4, kFirstId = 5, kLastId = 6, kNameFilterId = 7, kSizeFilterId = 8,
           kViewToggleId = 9, kGridId = 10 };

    DhFilePane() = default;
    explicit DhFilePane(wxWindow* parent);

    // The user ticked a row (its folders are ticked then).
    void OnRowTicked(std::function<void(ZqFile*)> ticked) { row_ticked_ = std::move(ticked); }

    // Page 1 of folder, in the order and filter the user chose.
    void ShowFolder(ZqDir* folder);
    // Forgets the rows and the preview (they point into the scan's results).
    void Forget();
    // The rows' check boxes follow their files' selections again.
    void RedrawChecks();
    // "Page n of N" as the folder grows.
    void RefreshPageLabel();
    void ChangeLanguage();
    // A preview the client decoded (routed to the browser, handed on here).
    void ShowArrivedPreview(wxThreadEvent& event);
    // The query whose previews are asked for.
    void SetQuery(RecoveryQueryObject* query) { query_ = query; }

    // The page as thumbnails instead of rows (what the toggle does).
    void ShowGrid(bool grid);

    // The filters, the list or grid, the toggle and the pager's buttons, in Tab order.
    std::vector<wxWindow*> FocusOrder() const;

    void InsertFile(long index, int number, ZqFile* file);
    void SetListAllItemChecked(bool checked);
    bool IsListItemChecked(long index) const;

    DhListCtrl* List() const { return list_; }
    wxWindow* PreviewPanel() const { return preview_panel_; }
    wxStaticText* PageLabel() const { return page_label_; }
    wxButton* PrevButton() const { return prev_button_; }
    wxButton* NextButton() const { return next_button_; }
    wxButton* FirstButton() const { return first_button_; }
    wxButton* LastButton() const { return last_button_; }
    wxTextCtrl* NameFilter() const { return name_filter_; }
    wxChoice* SizeFilter() const { return size_filter_; }
    wxToggleButton* ViewToggle() const { return view_toggle_; }
    DhThumbnailGrid* Grid() const { return grid_; }
    const FilePager& Pager() const { return pager_; }
    bool HasPreviewPicture() const { return preview_picture_ && preview_picture_->IsOk(); }
    // The line under "No preview..." when the helper could not copy the file ("" for none).
    wxString PreviewFailureText() const;

private:
    void Build();
    void SetupString();
    void FitListColumns();
    // file's name as it fits the Name column, beside its mark if it has one.
    wxString FittedName(const ZqFile* file, wxDC& dc) const;
    void RefitNames();
    // The row showing file, or -1 (the rows are the page's files in order).
    long RowOf(const ZqFile* file) const;
    void OnGridTick(ZqFile* file, bool checked);
    void ChooseRow(long row);
    void ShowRows();
    void ClearRows();
    void ClearPreview();
    void ApplyFilter();
    void ApplyOrder();
    void ToggleRow(long row);
    void PreviewRow(long row);
    void ShowLarge();

    void OnFirstList(wxCommandEvent& event);
    void OnPrevList(wxCommandEvent& event);
    void OnNextList(wxCommandEvent& event);
    void OnLastList(wxCommandEvent& event);
    void OnListKeyDown(wxKeyEvent& event);
    void OnListMotion(wxMouseEvent& event);
    void OnListSelected(wxListEvent& event);
    void OnListActivated(wxListEvent& event);
    void OnListHeaderClick(wxListEvent& event);
    void OnListClick(wxMouseEvent& event);
    void OnPaintPreview(wxPaintEvent& event);

    DhListCtrl* list_ = nullptr;
    std::unique_ptr<wxImageList> list_images_;
    wxStaticText* page_label_ = nullptr;
    wxButton* prev_button_ = nullptr;
    wxButton* next_button_ = nullptr;
    wxButton* first_button_ = nullptr;
    wxButton* last_button_ = nullptr;
    wxTextCtrl* name_filter_ = nullptr;
    wxChoice* size_filter_ = nullptr;
    wxToggleButton* view_toggle_ = nullptr;
    DhThumbnailGrid* grid_ = nullptr;
    FileOrder order_;  // how every folder's list is shown (header clicks, filter)
    wxPanel* preview_panel_ = nullptr;
    std::unique_ptr<wxImage> preview_picture_;
    long last_clicked_row_ = -1;
    ZqFile* preview_wanted_ = nullptr;  // the file whose preview may be shown
    ZqFile* preview_shown_ = nullptr;   // the file whose preview is shown
    wxString preview_failure_;          // why the helper made no copy to preview ("" when it did not say)
    bool enlarge_wanted_ = false;       // shown large once its preview is in
    FilePager pager_;
    RecoveryQueryObject* query_ = nullptr;
    std::function<void(ZqFile*)> row_ticked_;

    wxDECLARE_DYNAMIC_CLASS(DhFilePane);
};
