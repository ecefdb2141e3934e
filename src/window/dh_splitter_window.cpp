// The browser: its two halves side by side, wired to each other, and Recover.
#include "window/dh_splitter_window.h"

#include <wx/utils.h>

#include "common/events.h"
#include "domain/domain_dr.h"
#include "domain/output_folder.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_recovery_file_dialog.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhSplitterWindow, wxSplitterWindow);

DhSplitterWindow::DhSplitterWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                                   long style, const wxString& name)
    : wxSplitterWindow(parent, id, position, size, style, name) {
    SetBackgroundColour(wxColour(131, 131, 131));
    tree_ = new DhFolderTree(this, kTreeId, wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_FULL_ROW_HIGHLIGHT);
    files_ = new DhFilePane(this);
    SplitVertically(tree_, files_, kTreeWidth);
    SetMinimumPaneSize(10);
    // A larger window widens the tree a quarter as much as the list and preview.
    SetSashGravity(0.25);
    // The panes do not call each other; this window passes word between them. A chosen folder
    // fills the list, ticks changed in the tree redraw the list's boxes, and a ticked row ticks
    // its folder and the parents, without which the file would not be recovered.
    tree_->OnFolderChosen([this](ZqDir* folder) { files_->ShowFolder(folder); });
    tree_->OnTicksChanged([this] { files_->RedrawChecks(); });
    files_->OnRowTicked([this](ZqFile* file) { tree_->TickSelectedAndParents(file); });
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &DhSplitterWindow::OnPositionChanging, this);
    Bind(wxEVT_SIZE, &DhSplitterWindow::OnSize, this);
    Bind(wxEVT_PREVIEW_SELECTED_FILE, &DhSplitterWindow::OnPreview, this);
}

// Runs before the base class destroys the panes, so routing ends while they still exist.
DhSplitterWindow::~DhSplitterWindow() { StopRoutingTo(this); }

void DhSplitterWindow::OnPositionChanging(wxSplitterEvent& event) {
    SizeWindows();
    event.Skip();
}

void DhSplitterWindow::OnSize(wxSizeEvent& event) {
    SizeWindows();
    // A handler attached with Bind is tried before the base class's event table. Without Skip the
    // splitter's own size handling, sash gravity included, would not run.
    event.Skip();
}

void DhSplitterWindow::DeleteTreeAndList() {
    // The rows and tree items point into the scan's results, which go next.
    files_->Forget();
    tree_->Forget();
}

void DhSplitterWindow::RefreshCounts() {
    tree_->RefreshCounts();
    files_->RefreshPageLabel();
}

std::vector<wxWindow*> DhSplitterWindow::FocusOrder() const {
    std::vector<wxWindow*> order = {tree_};
    for (wxWindow* part : files_->FocusOrder()) order.push_back(part);
    return order;
}

// Each early return leaves the query as it was; its output fields are filled in only once a folder
// has passed the check.
void DhSplitterWindow::DoCopyFileToComputer(RecoveryQueryObject* query) {
    if (!query || !query->partition) return;
    // Said before anything is asked: choosing a folder for nothing is no use.
    if (!query->partition->HasSelectedFile()) {
        ShowNotice(this, _("Nothing selected."));
        return;
    }
    wxString folder = ChooseOutputFolder(_("Recovery output dir can not in scanning disk."));
    if (folder.empty()) return;
    // The folder is weighed against the partition being recovered, and a refused one is not
    // remembered.
    OutputFolderCheck check = CheckOutputFolder(query->partition->path.utf8_string(), folder.utf8_string());
    if (!check.allowed()) {
        ShowNotice(this, OutputFolderRefusalText(check.verdict, check.reason, folder), wxICON_WARNING);
        return;
    }
    RememberOutputFolder(folder);
    DhRecoveryFileDialog dialog;
    dialog.Create(nullptr, wxID_ANY, _("Recovery progress dialog."), wxDefaultPosition, wxDefaultSize,
                  wxCAPTION | wxCLOSE_BOX);
    // The dialog has no parent, so it is centred over this window by hand, in screen coordinates:
    // a window at 100 and 800 wide puts a dialog 500 wide at 250.
    wxPoint origin = GetScreenPosition();
    wxSize own = GetSize(), size = dialog.GetSize();
    dialog.Move(origin.x + (own.x - size.x) / 2, origin.y + (own.y - size.y) / 2);
    // The query is shared and not copied here, so these settings stay on it after the dialog has
    // gone.
    query->output_folder = folder;
    query->write_report = true;
    query->skip_identical = true;
    dialog.SetQuery(query);
    // Blocks until the dialog is closed, which keeps the local dialog object alive for the whole
    // run.
    dialog.ShowModal();
}
