// The browser's left half: the scanned partition as root and one folder per
// file type below it, each with a check box and its count, and beside them the
// "Folders" view, the file system's own tree of the files it still lists
// (a folder whose files are all deleted bears the deleted mark). Its check states
// (with the files' selections below a ticked or unticked folder) decide what
// is recovered. It reads the client's tree, which the work thread extends
// meanwhile, and tells its owner through two callbacks what the user did.
#pragma once

#include <wx/hashmap.h>
#include <wx/treectrl.h>

#include <functional>
#include <unordered_map>

#include "domain/zq_dir.h"

WX_DECLARE_STRING_HASH_MAP(wxTreeItemId, DirNameTreeItemIdHashMap);

class DhTreeItemData : public wxTreeItemData {
public:
    DhTreeItemData(ZqDir* dir, const wxString& name) : dir_(dir), name_(name) {}
    ZqDir* Dir() const { return dir_; }
    const wxString& Name() const { return name_; }

private:
    ZqDir* dir_;
    wxString name_;
};

class DhFolderTree : public wxTreeCtrl {
public:
    // Pictures of the items: a folder (closed, open) and a deleted folder.
    enum { kFolderImage = 8, kDeletedFolderImage = 11 };

    DhFolderTree() = default;
    DhFolderTree(wxWindow* parent, wxWindowID id, long style);

    // The user chose a folder to look into (not the root's selection when it is shown).
    void OnFolderChosen(std::function<void(ZqDir*)> chosen) { folder_chosen_ = std::move(chosen); }
    // The user ticked or unticked a folder: its files' selections changed.
    void OnTicksChanged(std::function<void()> changed) { ticks_changed_ = std::move(changed); }

    // The partition as root, with the folders it has so far, selected.
    void ShowPartition(ZqDir* partition);
    // A type folder the work thread made under the root, once.
    void AddFolder(ZqDir* folder);
    // Forgets the items (they point into the scan's results, which go next).
    void Forget();
    // The type folders' labels show their counts as they grow ("png (4,000)").
    void RefreshCounts();
    // file's row in the selected folder was ticked: that folder and those above
    // it are, and so is file's type folder where the Folders view shows it.
    void TickSelectedAndParents(ZqFile* file);
    void SetItemAndParentState(const wxTreeItemId& item, int state, bool include_item);

    wxTreeItemId RootItem() const { return root_item_; }
    wxTreeItemId FolderItem(const wxString& name) const;
    // The Folders view's root, once a listed file came; and a folder of it by its
    // original path ("DCIM/100CANON"; "" for the root).
    wxTreeItemId FoldersItem() const { return folders_item_; }
    wxTreeItemId OriginalFolderItem(const wxString& path) const;

private:
    // Names apart from wxTreeCtrl's own (its virtual Toggle expands an item).
    void AppendSubFolders(const wxTreeItemId& parent, ZqDir* dir);
    void SetNodeState(const wxTreeItemId& item, int state, bool user_set);
    void SetItemStateAndChildren(const wxTreeItemId& item, int state);
    void ToggleTick(const wxTreeItemId& item);
    void SyncFoldersView();
    void SyncViewChildren(ZqDir* dir);
    wxString ViewLabel(const ZqDir* dir) const;
    bool IsDeletedFolder(const ZqDir* dir) const;
    // dir's label and picture as its counts are now.
    void ShowViewItem(const ZqDir* dir, const wxTreeItemId& item);
    void TickTypeFolderOf(const ZqFile* file);

    void OnSelChanged(wxTreeEvent& event);
    void OnStateClick(wxTreeEvent& event);
    void OnToolTip(wxTreeEvent& event);
    void OnTreeKey(wxTreeEvent& event);

    wxTreeItemId root_item_;
    DirNameTreeItemIdHashMap folder_items_{100};
    ZqDir* partition_ = nullptr;
    // The Folders view's items, and the last child folder each one shows.
    struct ViewItem {
        wxTreeItemId item;
        ZqDir* last_shown = nullptr;
    };
    std::unordered_map<const ZqDir*, ViewItem> view_items_;
    wxTreeItemId folders_item_;
    bool root_selection_guard_ = false;
    std::function<void(ZqDir*)> folder_chosen_;
    std::function<void()> ticks_changed_;

    wxDECLARE_DYNAMIC_CLASS(DhFolderTree);
};
