// The browser's tree of type folders, its check states and the start of a recovery.
#include "window/dh_splitter_window.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/dcclient.h>
#include <wx/numformatter.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "common/events.h"
#include "common/image_util.h"
#include "domain/domain_dr.h"
#include "domain/output_folder.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_recovery_file_dialog.h"
#include "window/dh_thumbnail_grid.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhTreeCtrl, wxTreeCtrl);
wxIMPLEMENT_DYNAMIC_CLASS(DhSplitterWindow, wxSplitterWindow);

wxBEGIN_EVENT_TABLE(DhSplitterWindow, wxSplitterWindow)
    EVT_SPLITTER_SASH_POS_CHANGING(wxID_ANY, DhSplitterWindow::OnPositionChanging)
    EVT_SIZE(DhSplitterWindow::OnSize)
    EVT_BUTTON(DhSplitterWindow::kPrevId, DhSplitterWindow::OnPrevList)
    EVT_BUTTON(DhSplitterWindow::kNextId, DhSplitterWindow::OnNextList)
    EVT_BUTTON(DhSplitterWindow::kFirstId, DhSplitterWindow::OnFirstList)
    EVT_BUTTON(DhSplitterWindow::kLastId, DhSplitterWindow::OnLastList)
    EVT_TREE_SEL_CHANGED(DhSplitterWindow::kTreeId, DhSplitterWindow::OnSelChanged)
    EVT_TREE_STATE_IMAGE_CLICK(DhSplitterWindow::kTreeId, DhSplitterWindow::OnTreeItemStateClick)
    EVT_TREE_ITEM_GETTOOLTIP(DhSplitterWindow::kTreeId, DhSplitterWindow::OnTreeToolTip)
    EVT_TREE_KEY_DOWN(DhSplitterWindow::kTreeId, DhSplitterWindow::OnTreeKeyDown)
wxEND_EVENT_TABLE()

DhTreeCtrl::DhTreeCtrl(wxWindow* parent, wxWindowID id, long style)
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
    AssignImageList(images);
}

DhSplitterWindow::DhSplitterWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                   long style, const wxString& name)
    : wxSplitterWindow(parent, id, position, size, style, name) {
    SetBackgroundColour(wxColour(131, 131, 131));
    tree_ = new DhTreeCtrl(this, kTreeId, wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_FULL_ROW_HIGHLIGHT);
    right_pane_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    BuildFilePane();
    SplitVertically(tree_, right_pane_, 240);
    SetMinimumPaneSize(10);
    // A larger window widens the tree a quarter as much as the list and preview.
    SetSashGravity(0.25);
    SetupString();
    Bind(wxEVT_PREVIEW_SELECTED_FILE, &DhSplitterWindow::OnAsyncPreivew, this);
}

DhSplitterWindow::~DhSplitterWindow() { StopRoutingTo(this); }

void DhSplitterWindow::OnPositionChanging(wxSplitterEvent& event) {
    SizeWindows();
    event.Skip();
}

void DhSplitterWindow::OnSize(wxSizeEvent& event) {
    SizeWindows();
    event.Skip();
}

void DhSplitterWindow::ChangeLanguage() {
    SetupString();
    if (list_->GetColumnCount() > 1) {
        const wxString titles[] = {_("No."), _("Name"), _("Size"), _("Date")};
        for (int i = 0; i < 4; ++i) {
            wxListItem column;
            column.SetMask(wxLIST_MASK_TEXT);
            column.SetText(titles[i]);
            list_->SetColumn(i, column);
        }
        FitListColumns();
    }
}

void DhSplitterWindow::RefreshRootDir(ZqDir* partition) {
    // A long image name is cut in the middle to fit; the full name is the tooltip.
    wxClientDC dc(tree_);
    dc.SetFont(tree_->GetFont());
    wxString label = FitFileName(partition->name, dc, std::max(80, tree_->GetClientSize().x - 70));
    root_item_ = tree_->AddRoot(label, 0, 0, new DhTreeItemData(partition, partition->name));
    tree_->SetItemState(root_item_, 0);
    tree_->SetItemImage(root_item_, 2, wxTreeItemIcon_Expanded);
    AppendSubFolders(root_item_, partition);
    root_selection_guard_ = true;
    tree_->SelectItem(root_item_);
    root_selection_guard_ = false;
}

void DhSplitterWindow::AppendSubFolders(const wxTreeItemId& parent, ZqDir* dir) {
    for (ZqDir* child = dir->first_child.load(std::memory_order_acquire); child;
         child = child->next_brother.load(std::memory_order_acquire)) {
        wxTreeItemId item = tree_->AppendItem(parent, child->name, 8, 9, new DhTreeItemData(child, child->name));
        tree_->SetItemState(item, child->check_state.load() ? 1 : 0);
        if (parent == root_item_) folder_items_[child->name] = item;
        AppendSubFolders(item, child);
    }
}

void DhSplitterWindow::AddFolderToTree(ZqDir* folder) {
    if (!root_item_.IsOk() || folder_items_.count(folder->name)) return;
    wxTreeItemId item = tree_->AppendItem(root_item_, folder->name, 8, 9, new DhTreeItemData(folder, folder->name));
    tree_->SetItemState(item, 0);
    folder_items_[folder->name] = item;
    RefreshCounts();
}

std::vector<wxWindow*> DhSplitterWindow::FocusOrder() const {
    return {tree_,        name_filter_, size_filter_, list_,        grid_,
            view_toggle_, first_button_, prev_button_, next_button_, last_button_};
}

void DhSplitterWindow::RefreshCounts() {
    for (auto& [name, item] : folder_items_) {
        auto* data = static_cast<DhTreeItemData*>(tree_->GetItemData(item));
        if (!data) continue;
        wxString label = name + " (" + wxNumberFormatter::ToString(long(data->Dir()->file_count.load())) + ")";
        if (tree_->GetItemText(item) != label) tree_->SetItemText(item, label);
    }
    // The page count grows with the folder.
    if (pager_.PageNumber() > 0)
        page_label_->SetLabel(wxString::Format(_("Page %d of %d"), pager_.PageNumber(), pager_.PageCount()));
}

void DhSplitterWindow::OnTreeToolTip(wxTreeEvent& event) {
    if (auto* data = static_cast<DhTreeItemData*>(tree_->GetItemData(event.GetItem()))) event.SetToolTip(data->Name());
}

wxTreeItemId DhSplitterWindow::FolderItem(const wxString& name) const {
    auto it = folder_items_.find(name);
    return it == folder_items_.end() ? wxTreeItemId() : it->second;
}

void DhSplitterWindow::DeleteTreeAndList() {
    ClearRows();
    // The rows and tree items point into the scan's results, which go next.
    preview_wanted_ = nullptr;
    preview_shown_ = nullptr;
    enlarge_wanted_ = false;
    tree_->DeleteAllItems();
    root_item_ = wxTreeItemId();
    folder_items_.clear();
    pager_.Clear();
    grid_->Clear();
    page_label_->SetLabel("");
}

void DhSplitterWindow::OnSelChanged(wxTreeEvent& event) {
    if (root_selection_guard_) {
        event.Skip();
        return;
    }
    wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? static_cast<DhTreeItemData*>(tree_->GetItemData(item)) : nullptr;
    if (!data) return;
    pager_.First(data->Dir(), order_);
    ShowRows();
}

void DhSplitterWindow::SetTreeNodeState(const wxTreeItemId& item, int state, bool user_set) {
    tree_->SetItemState(item, state);
    if (auto* data = static_cast<DhTreeItemData*>(tree_->GetItemData(item))) {
        data->Dir()->check_state.store(state);
        if (user_set) data->Dir()->user_set.store(true);
    }
}

void DhSplitterWindow::SetTreeItemState(const wxTreeItemId& item, int state, bool set_children) {
    SetTreeNodeState(item, state, true);
    if (!set_children) return;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(item, cookie); child.IsOk();
         child = tree_->GetNextChild(item, cookie))
        SetTreeNodeState(child, state, true);
}

void DhSplitterWindow::SetTreeItemAndParentState(const wxTreeItemId& item, int state, bool include_item) {
    if (include_item) SetTreeNodeState(item, state, false);
    for (wxTreeItemId up = tree_->GetItemParent(item); up.IsOk(); up = tree_->GetItemParent(up)) {
        if (tree_->GetItemState(up) != 0) break;
        SetTreeNodeState(up, state, false);
    }
}

namespace {
void SelectAllBelow(ZqDir* dir, int selected) {
    for (ZqFile* file = dir->first_file.load(std::memory_order_acquire); file;
         file = file->next_file.load(std::memory_order_acquire))
        file->selected.store(selected);
    for (ZqDir* child = dir->first_child.load(std::memory_order_acquire); child;
         child = child->next_brother.load(std::memory_order_acquire))
        SelectAllBelow(child, selected);
}
}  // namespace

void DhSplitterWindow::OnTreeItemStateClick(wxTreeEvent& event) { ToggleTreeItem(event.GetItem()); }

void DhSplitterWindow::OnTreeKeyDown(wxTreeEvent& event) {
    // Space ticks or unticks the selected folder, as a click on its box does.
    if (event.GetKeyCode() == WXK_SPACE && !event.GetKeyEvent().HasAnyModifiers()) {
        ToggleTreeItem(tree_->GetSelection());
        return;
    }
    event.Skip();
}

void DhSplitterWindow::ToggleTreeItem(const wxTreeItemId& item) {
    if (!item.IsOk()) return;
    int state = tree_->GetItemState(item) == 1 ? 0 : 1;
    SetTreeItemState(item, state, true);
    if (state == 1) SetTreeItemAndParentState(item, 1, false);
    if (auto* data = static_cast<DhTreeItemData*>(tree_->GetItemData(item))) SelectAllBelow(data->Dir(), state);
    // Whatever item is selected, the rows on show follow their files.
    RedrawListChecks();
}

void DhSplitterWindow::DoCopyFileToComputer(RecoveryQueryObject* query) {
    if (!query || !query->partition) return;
    // Said before anything is asked: choosing a folder for nothing is no use.
    if (!query->partition->HasSelectedFile()) {
        ShowNotice(this, _("Nothing selected."));
        return;
    }
    wxString folder = ChooseOutputFolder(_("Recovery output dir can not in scanning disk."));
    if (folder.empty()) return;
    OutputFolderCheck check = CheckOutputFolder(query->partition->path.utf8_string(), folder.utf8_string());
    if (!check.allowed()) {
        ShowNotice(this, OutputFolderRefusalText(check.verdict, check.reason, folder), wxICON_WARNING);
        return;
    }
    RememberOutputFolder(folder);
    DhRecoveryFileDialog dialog;
    dialog.Create(nullptr, wxID_ANY, _("Recovery progress dialog."), wxDefaultPosition, wxDefaultSize,
                  wxCAPTION | wxCLOSE_BOX);
    wxPoint origin = GetScreenPosition();
    wxSize own = GetSize(), size = dialog.GetSize();
    dialog.Move(origin.x + (own.x - size.x) / 2, origin.y + (own.y - size.y) / 2);
    query->output_folder = folder;
    query->write_report = true;
    query->skip_identical = true;
    dialog.SetQuery(query);
    dialog.ShowModal();
}
