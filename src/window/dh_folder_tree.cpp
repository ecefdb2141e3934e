// The browser's folder tree: its items, counts and check states.
#include "window/dh_folder_tree.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/numformatter.h>
#include <wx/utils.h>

#include <algorithm>

#include "common/image_util.h"
#include "window/dh_file_list.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhFolderTree, wxTreeCtrl);

DhFolderTree::DhFolderTree(wxWindow* parent, wxWindowID id, long style)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style) {
    wxBusyCursor busy;
    AssignStateImageList(NewCheckBoxImages(this, *wxWHITE, false));
    auto* images = new wxImageList(20, 20, true);
    auto scaled = [](const char* entry) {
        wxImage image = ImageUtil::GetBitmapResource(entry).ConvertToImage();
        return wxBitmap(image.IsOk() ? image.Scale(20, 20) : wxImage(20, 20));
    };
    auto plain = [](const char* entry) {
        wxBitmap bitmap = ImageUtil::GetBitmapResource(entry);
        return bitmap.IsOk() ? bitmap : wxBitmap(20, 20);
    };
    for (int i = 0; i < 3; ++i) images->Add(scaled("image/base/usb.png"));
    for (int i = 0; i < 3; ++i) images->Add(scaled("image/base/search.png"));
    for (int i = 0; i < 2; ++i) images->Add(plain("image/base/file-20.png"));
    for (int i = 0; i < 3; ++i) images->Add(plain("image/base/folder-20.png"));
    // A folder of the Folders view whose files are all deleted: the folder with
    // the list's deleted mark in its corner.
    wxBitmap deleted = plain("image/base/folder-20.png");
    {
        wxMemoryDC dc(deleted);
        DrawStateMark(dc, kPodFileDeleted, wxRect(9, 9, 11, 11));
    }
    images->Add(deleted);
    AssignImageList(images);
    // The tree handles its own events, so they are handled once whatever
    // window holds it (a tree event also travels up to the parents).
    Bind(wxEVT_TREE_SEL_CHANGED, &DhFolderTree::OnSelChanged, this);
    Bind(wxEVT_TREE_STATE_IMAGE_CLICK, &DhFolderTree::OnStateClick, this);
    Bind(wxEVT_TREE_ITEM_GETTOOLTIP, &DhFolderTree::OnToolTip, this);
    Bind(wxEVT_TREE_KEY_DOWN, &DhFolderTree::OnTreeKey, this);
}

void DhFolderTree::ShowPartition(ZqDir* partition) {
    // A long image name is cut in the middle to fit; the full name is the tooltip.
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    wxString label = FitFileName(partition->name, dc, std::max(80, GetClientSize().x - 70));
    partition_ = partition;
    root_item_ = AddRoot(label, 0, 0, new DhTreeItemData(partition, partition->name));
    SetItemState(root_item_, 0);
    SetItemImage(root_item_, 2, wxTreeItemIcon_Expanded);
    AppendSubFolders(root_item_, partition);
    SyncFoldersView();
    root_selection_guard_ = true;
    SelectItem(root_item_);
    root_selection_guard_ = false;
}

void DhFolderTree::AppendSubFolders(const wxTreeItemId& parent, ZqDir* dir) {
    for (ZqDir* child = dir->first_child.load(std::memory_order_acquire); child;
         child = child->next_brother.load(std::memory_order_acquire)) {
        wxTreeItemId item = AppendItem(parent, child->name, 8, 9, new DhTreeItemData(child, child->name));
        SetItemState(item, child->check_state.load() ? 1 : 0);
        if (parent == root_item_) folder_items_[child->name] = item;
        AppendSubFolders(item, child);
    }
}

void DhFolderTree::AddFolder(ZqDir* folder) {
    if (!root_item_.IsOk() || folder_items_.count(folder->name)) return;
    wxTreeItemId item = AppendItem(root_item_, folder->name, 8, 9, new DhTreeItemData(folder, folder->name));
    SetItemState(item, folder->check_state.load() ? 1 : 0);
    folder_items_[folder->name] = item;
    RefreshCounts();
}

void DhFolderTree::Forget() {
    DeleteAllItems();
    root_item_ = wxTreeItemId();
    folder_items_.clear();
    partition_ = nullptr;
    view_items_.clear();
    folders_item_ = wxTreeItemId();
}

void DhFolderTree::RefreshCounts() {
    for (auto& [name, item] : folder_items_) {
        auto* data = static_cast<DhTreeItemData*>(GetItemData(item));
        if (!data) continue;
        wxString label = name + " (" + wxNumberFormatter::ToString(long(data->Dir()->file_count.load())) + ")";
        if (GetItemText(item) != label) SetItemText(item, label);
    }
    SyncFoldersView();
    for (auto& [dir, shown] : view_items_) ShowViewItem(dir, shown.item);
}

wxString DhFolderTree::ViewLabel(const ZqDir* dir) const {
    wxString count = wxNumberFormatter::ToString(long(dir->files_below.load()));
    if (dir == partition_->original_root.load()) return _("Folders") + " (" + count + ")";
    return dir->name + " (" + count + ")";
}

bool DhFolderTree::IsDeletedFolder(const ZqDir* dir) const {
    // Every file it held is deleted: so is the folder, as far as the records
    // tell (they hold no entries for folders).
    return dir != partition_->original_root.load() && dir->files_below.load() > 0 && dir->live_below.load() == 0;
}

void DhFolderTree::ShowViewItem(const ZqDir* dir, const wxTreeItemId& item) {
    wxString label = ViewLabel(dir);
    if (GetItemText(item) != label) SetItemText(item, label);
    int image = IsDeletedFolder(dir) ? kDeletedFolderImage : kFolderImage;
    if (GetItemImage(item) != image) {
        SetItemImage(item, image);
        SetItemImage(item, image == kFolderImage ? kFolderImage + 1 : image, wxTreeItemIcon_Selected);
    }
}

void DhFolderTree::SyncFoldersView() {
    ZqDir* root = partition_ ? partition_->original_root.load(std::memory_order_acquire) : nullptr;
    if (!root || !root_item_.IsOk()) return;
    if (!folders_item_.IsOk()) {
        // First under the partition: the tree as the disk holds it, then the type folders.
        folders_item_ = InsertItem(root_item_, 0, ViewLabel(root), kFolderImage, kFolderImage + 1,
                                   new DhTreeItemData(root, _("Folders")));
        SetItemState(folders_item_, root->check_state.load() ? 1 : 0);
        view_items_[root] = ViewItem{folders_item_};
    }
    SyncViewChildren(root);
}

void DhFolderTree::SyncViewChildren(ZqDir* dir) {
    ViewItem& shown = view_items_[dir];  // stays valid while others are added
    ZqDir* child = shown.last_shown ? shown.last_shown->next_brother.load(std::memory_order_acquire)
                                    : dir->first_child.load(std::memory_order_acquire);
    for (; child; child = child->next_brother.load(std::memory_order_acquire)) {
        wxTreeItemId item = AppendItem(shown.item, ViewLabel(child), kFolderImage, kFolderImage + 1,
                                       new DhTreeItemData(child, child->name));
        SetItemState(item, child->check_state.load() ? 1 : 0);
        ShowViewItem(child, item);
        view_items_[child] = ViewItem{item};
        shown.last_shown = child;
    }
    for (child = dir->first_child.load(std::memory_order_acquire); child;
         child = child->next_brother.load(std::memory_order_acquire))
        SyncViewChildren(child);
}

wxTreeItemId DhFolderTree::OriginalFolderItem(const wxString& path) const {
    ZqDir* dir = partition_ ? partition_->original_root.load() : nullptr;
    // Through the published links: the work thread may be adding folders (and
    // their name index is its own).
    for (const wxString& part : wxSplit(path, '/', '\0')) {
        if (!dir || part.empty()) continue;
        ZqDir* child = dir->first_child.load(std::memory_order_acquire);
        while (child && child->name != part) child = child->next_brother.load(std::memory_order_acquire);
        dir = child;
    }
    auto shown = dir ? view_items_.find(dir) : view_items_.end();
    return shown == view_items_.end() ? wxTreeItemId() : shown->second.item;
}

wxTreeItemId DhFolderTree::FolderItem(const wxString& name) const {
    auto it = folder_items_.find(name);
    return it == folder_items_.end() ? wxTreeItemId() : it->second;
}

void DhFolderTree::OnToolTip(wxTreeEvent& event) {
    // The root's label may be cut (its name in full); deep folders' labels run
    // past the edge (their label in full).
    wxTreeItemId item = event.GetItem();
    auto* data = static_cast<DhTreeItemData*>(GetItemData(item));
    if (!data) return;
    if (item == root_item_) event.SetToolTip(data->Name());
    else if (IsDeletedFolder(data->Dir())) event.SetToolTip(GetItemText(item) + ": " + _("Deleted"));
    else event.SetToolTip(GetItemText(item));
}

void DhFolderTree::OnSelChanged(wxTreeEvent& event) {
    if (root_selection_guard_) {
        event.Skip();
        return;
    }
    wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? static_cast<DhTreeItemData*>(GetItemData(item)) : nullptr;
    if (data && folder_chosen_) folder_chosen_(data->Dir());
}

void DhFolderTree::SetNodeState(const wxTreeItemId& item, int state, bool user_set) {
    SetItemState(item, state);
    if (auto* data = static_cast<DhTreeItemData*>(GetItemData(item))) {
        data->Dir()->check_state.store(state);
        if (user_set) data->Dir()->user_set.store(true);
    }
}

void DhFolderTree::SetItemStateAndChildren(const wxTreeItemId& item, int state) {
    SetNodeState(item, state, true);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk(); child = GetNextChild(item, cookie))
        SetNodeState(child, state, true);
}

void DhFolderTree::SetItemAndParentState(const wxTreeItemId& item, int state, bool include_item) {
    if (include_item) SetNodeState(item, state, false);
    for (wxTreeItemId up = GetItemParent(item); up.IsOk(); up = GetItemParent(up)) {
        if (GetItemState(up) != 0) break;
        SetNodeState(up, state, false);
    }
}

void DhFolderTree::TickSelectedAndParents(ZqFile* file) {
    if (GetSelection().IsOk()) SetItemAndParentState(GetSelection(), 1, true);
    TickTypeFolderOf(file);
}

void DhFolderTree::TickTypeFolderOf(const ZqFile* file) {
    // What is recovered is read from the type folders: a file ticked in the
    // Folders view ticks its type folder too.
    if (!file || !file->parent) return;
    wxTreeItemId item = FolderItem(file->parent->name);
    if (item.IsOk() && GetItemState(item) != 1) SetItemAndParentState(item, 1, true);
    // A type folder whose item is still to come takes the state with it.
    if (!item.IsOk()) file->parent->check_state.store(1);
}

namespace {
// Selects or unselects every file in dir and below; calls ticked for each file
// selected.
void SelectAllBelow(ZqDir* dir, int selected, const std::function<void(ZqFile*)>& ticked) {
    for (ZqFile* file = dir->first_file.load(std::memory_order_acquire); file; file = NextFileIn(dir, file)) {
        file->selected.store(selected);
        if (selected) ticked(file);
    }
    for (ZqDir* child = dir->first_child.load(std::memory_order_acquire); child;
         child = child->next_brother.load(std::memory_order_acquire))
        SelectAllBelow(child, selected, ticked);
}
}  // namespace

void DhFolderTree::OnStateClick(wxTreeEvent& event) { ToggleTick(event.GetItem()); }

void DhFolderTree::OnTreeKey(wxTreeEvent& event) {
    // Space ticks or unticks the selected folder, as a click on its box does.
    if (event.GetKeyCode() == WXK_SPACE && !event.GetKeyEvent().HasAnyModifiers()) {
        ToggleTick(GetSelection());
        return;
    }
    event.Skip();
}

void DhFolderTree::ToggleTick(const wxTreeItemId& item) {
    if (!item.IsOk()) return;
    int state = GetItemState(item) == 1 ? 0 : 1;
    SetItemStateAndChildren(item, state);
    if (state == 1) SetItemAndParentState(item, 1, false);
    if (auto* data = static_cast<DhTreeItemData*>(GetItemData(item))) {
        ZqDir* last_type_folder = nullptr;
        SelectAllBelow(data->Dir(), state, [&](ZqFile* file) {
            if (!data->Dir()->in_folders_view || file->parent == last_type_folder) return;
            last_type_folder = file->parent;
            TickTypeFolderOf(file);
        });
    }
    // Whatever item is selected, the rows on show follow their files.
    if (ticks_changed_) ticks_changed_();
}
