// The found-files browser in the middle of the scan page: a tree with the
// scanned partition as root and one folder per file type on the left; on the
// right a paged list of the selected folder's files with check boxes and a
// picture preview. Its check boxes decide what is recovered: a file is when
// the partition's and its folder's check states are set and it is selected.
// It only reads the client's tree and writes check states and selections; the
// client's work thread extends that tree meanwhile.
#pragma once

#include <wx/imaglist.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>

#include <memory>
#include <vector>

#include "domain/zq_dir.h"
#include "window/dh_file_list.h"

class wxButton;
class wxChoice;
class wxTextCtrl;
class wxPanel;
class wxStaticText;
class wxThreadEvent;
struct RecoveryQueryObject;

WX_DECLARE_STRING_HASH_MAP(wxTreeItemId, DirNameTreeItemIdHashMap);

class DhTreeCtrl : public wxTreeCtrl {
public:
    DhTreeCtrl() = default;
    DhTreeCtrl(wxWindow* parent, wxWindowID id, long style);

private:
    wxDECLARE_DYNAMIC_CLASS(DhTreeCtrl);
};

class DhTreeItemData : public wxTreeItemData {
public:
    DhTreeItemData(ZqDir* dir, const wxString& name) : dir_(dir), name_(name) {}
    ZqDir* Dir() const { return dir_; }
    const wxString& Name() const { return name_; }

private:
    ZqDir* dir_;
    wxString name_;
};

class DhSplitterWindow : public wxSplitterWindow {
public:
    enum { kTreeId = 1, kListId = 2, kPrevId = 3, kNextId = 4, kFirstId = 5, kLastId = 6, kNameFilterId = 7,
           kSizeFilterId = 8 };

    DhSplitterWindow() = default;
    DhSplitterWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                     const wxString& name);
    ~DhSplitterWindow() override;

    void RefreshRootDir(ZqDir* partition);
    void AddFolderToTree(ZqDir* folder);
    void DeleteTreeAndList();
    void ChangeLanguage();
    void SetupString();
    // Recover: asks for the output folder, checks it, runs the recovery dialog.
    void DoCopyFileToComputer(RecoveryQueryObject* query);

    // The list and its rows (dh_file_list.cpp).
    void InsertFile(long index, int number, ZqFile* file);
    void SetListAllItemChecked(bool checked);
    bool IsListItemChecked(long index) const;
    void SetTreeItemAndParentState(const wxTreeItemId& item, int state, bool include_item);

    // The tree, the list and the pager's buttons, in Tab order.
    std::vector<wxWindow*> FocusOrder() const;

    // Seen by tests and the screenshot run.
    DhTreeCtrl* Tree() const { return tree_; }
    DhListCtrl* List() const { return list_; }
    wxWindow* PreviewPanel() const { return preview_panel_; }
    wxStaticText* PageLabel() const { return page_label_; }
    wxButton* PrevButton() const { return prev_button_; }
    wxButton* NextButton() const { return next_button_; }
    wxButton* FirstButton() const { return first_button_; }
    wxButton* LastButton() const { return last_button_; }
    wxTextCtrl* NameFilter() const { return name_filter_; }
    wxChoice* SizeFilter() const { return size_filter_; }
    // The type folders' labels show their counts as they grow ("png (4,000)").
    void RefreshCounts();
    const FilePager& Pager() const { return pager_; }
    bool HasPreviewPicture() const { return preview_picture_ && preview_picture_->IsOk(); }
    wxTreeItemId RootItem() const { return root_item_; }
    wxTreeItemId FolderItem(const wxString& name) const;
    // The query whose preview events are current (set by the scan page).
    void SetQuery(RecoveryQueryObject* query) { query_ = query; }

private:
    void BuildFilePane();
    void FitListColumns();
    void AppendSubFolders(const wxTreeItemId& parent, ZqDir* dir);
    void SetTreeItemState(const wxTreeItemId& item, int state, bool set_children);
    void SetTreeNodeState(const wxTreeItemId& item, int state, bool user_set);
    void RedrawListChecks();
    void ShowRows();
    void ClearRows();
    void ClearPreview();

    void OnPositionChanging(wxSplitterEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnSelChanged(wxTreeEvent& event);
    void OnTreeItemStateClick(wxTreeEvent& event);
    void OnTreeToolTip(wxTreeEvent& event);
    void OnTreeKeyDown(wxTreeEvent& event);
    void ToggleTreeItem(const wxTreeItemId& item);
    void OnListKeyDown(wxKeyEvent& event);
    void OnListSelected(wxListEvent& event);
    void ToggleRow(long row);
    void PreviewRow(long row);
    void OnListActivated(wxListEvent& event);
    void ShowLarge();
    void OnPrevList(wxCommandEvent& event);
    void OnNextList(wxCommandEvent& event);
    void OnFirstList(wxCommandEvent& event);
    void OnListHeaderClick(wxListEvent& event);
    void ApplyFilter();
    void ApplyOrder();
    void OnLastList(wxCommandEvent& event);
    void OnListClick(wxMouseEvent& event);
    void OnAsyncPreivew(wxThreadEvent& event);
    void OnPaintPreviewWindow(wxPaintEvent& event);

    DhTreeCtrl* tree_ = nullptr;
    wxPanel* right_pane_ = nullptr;
    wxTreeItemId root_item_;
    DirNameTreeItemIdHashMap folder_items_{100};
    bool root_selection_guard_ = false;

    DhListCtrl* list_ = nullptr;
    std::unique_ptr<wxImageList> list_images_;
    wxStaticText* page_label_ = nullptr;
    wxButton* prev_button_ = nullptr;
    wxButton* next_button_ = nullptr;
    wxButton* first_button_ = nullptr;
    wxButton* last_button_ = nullptr;
    wxTextCtrl* name_filter_ = nullptr;
    wxChoice* size_filter_ = nullptr;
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

    wxDECLARE_DYNAMIC_CLASS(DhSplitterWindow);
    wxDECLARE_EVENT_TABLE();
};
