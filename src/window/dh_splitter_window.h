// The found-files browser in the middle of the scan page: the folder tree on
// the left (dh_folder_tree.h), the chosen folder's files with their preview
// on the right (dh_file_pane.h), and Recover. A file is recovered when the
// partition's and its folder's check states are set and it is selected.
#pragma once

#include <wx/splitter.h>

#include <vector>

#include "window/dh_file_pane.h"
#include "window/dh_folder_tree.h"

class wxThreadEvent;
struct RecoveryQueryObject;

class DhSplitterWindow : public wxSplitterWindow {
public:
    // The tree's first width: enough for its labels, the rest for the list's names.
    enum { kTreeId = 1, kTreeWidth = 220 };

    DhSplitterWindow() = default;
    DhSplitterWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                     const wxString& name);
    ~DhSplitterWindow() override;

    void RefreshRootDir(ZqDir* partition) { tree_->ShowPartition(partition); }
    void AddFolderToTree(ZqDir* folder) { tree_->AddFolder(folder); }
    void DeleteTreeAndList();
    void ChangeLanguage() { files_->ChangeLanguage(); }
    // Recover: asks for the output folder, checks it, runs the recovery dialog.
    void DoCopyFileToComputer(RecoveryQueryObject* query);
    // The folders' counts and the page count as they grow.
    void RefreshCounts();
    // The query whose preview events are current (set by the scan page).
    void SetQuery(RecoveryQueryObject* query) { files_->SetQuery(query); }

    // The tree, then the file pane's filters, list and pager's buttons, in Tab order.
    std::vector<wxWindow*> FocusOrder() const;

    DhFolderTree* Tree() const { return tree_; }
    DhFilePane* Files() const { return files_; }

    // Seen by tests and the screenshot run.
    wxTreeItemId RootItem() const { return tree_->RootItem(); }
    wxTreeItemId FolderItem(const wxString& name) const { return tree_->FolderItem(name); }
    DhListCtrl* List() const { return files_->List(); }
    wxWindow* PreviewPanel() const { return files_->PreviewPanel(); }
    wxStaticText* PageLabel() const { return files_->PageLabel(); }
    wxButton* PrevButton() const { return files_->PrevButton(); }
    wxButton* NextButton() const { return files_->NextButton(); }
    wxButton* FirstButton() const { return files_->FirstButton(); }
    wxButton* LastButton() const { return files_->LastButton(); }
    wxTextCtrl* NameFilter() const { return files_->NameFilter(); }
    wxChoice* SizeFilter() const { return files_->SizeFilter(); }
    wxToggleButton* ViewToggle() const { return files_->ViewToggle(); }
    DhThumbnailGrid* Grid() const { return files_->Grid(); }
    const FilePager& Pager() const { return files_->Pager(); }
    bool HasPreviewPicture() const { return files_->HasPreviewPicture(); }
    wxString PreviewFailureText() const { return files_->PreviewFailureText(); }
    bool IsListItemChecked(long index) const { return files_->IsListItemChecked(index); }

private:
    void OnPositionChanging(wxSplitterEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnPreview(wxThreadEvent& event) { files_->ShowArrivedPreview(event); }

    DhFolderTree* tree_ = nullptr;
    DhFilePane* files_ = nullptr;

    wxDECLARE_DYNAMIC_CLASS(DhSplitterWindow);
};
