#include "window/dh_recovery_file_window.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>

#include <algorithm>

#include "common/events.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "window/base/dh_static_text.h"
#include "window/base/dh_word_button.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_splitter_window.h"

int ScanProgress::Report(int percent) {
    shown_ = std::max(shown_, std::clamp(percent, 0, 100));
    return shown_;
}

wxIMPLEMENT_DYNAMIC_CLASS(DhRecoveryFileWindow, DhWizardPage);

wxBEGIN_EVENT_TABLE(DhRecoveryFileWindow, DhWizardPage)
    EVT_PAINT(DhRecoveryFileWindow::OnPaint)
    EVT_BUTTON(DhRecoveryFileWindow::kStopId, DhRecoveryFileWindow::OnStop)
    EVT_BUTTON(DhRecoveryFileWindow::kPauseId, DhRecoveryFileWindow::OnPauseResume)
    EVT_BUTTON(DhRecoveryFileWindow::kBackId, DhRecoveryFileWindow::OnBack)
    EVT_BUTTON(DhRecoveryFileWindow::kRecoverId, DhRecoveryFileWindow::OnRecovery)
wxEND_EVENT_TABLE()

DhRecoveryFileWindow::~DhRecoveryFileWindow() { StopRoutingTo(this); }

bool DhRecoveryFileWindow::Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position,
                                  const wxSize&, long, const wxValidator& validator) {
    if (!CreatePage(background, parent, id, position, validator)) return false;
    LayoutControlButton();
    stop_ = new wxButton(this, kStopId, "");
    pause_ = new wxButton(this, kPauseId, "");
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(0, 0), wxDefaultSize, long(wxGA_HORIZONTAL) | wxBORDER_NONE);
    gauge_->SetValue(1);
    percent_ = new DhStaticText(this, wxID_ANY, "1%");
    percent_->SetBg(background_);
    percent_->SetForegroundColour(wxColour(43, 144, 104));
    SetupString();
    int top = stop_->GetSize().y + 2 * stop_->GetPosition().y;
    browser_ = new DhSplitterWindow(this, kBrowserId, wxPoint(3, top),
                                    wxSize(page_width_ - 4, back_->GetPosition().y - 22 - top), wxSP_LIVE_UPDATE,
                                    "splitter");
    Bind(wxEVT_SCAN_PARTITION_TASK, &DhRecoveryFileWindow::OnLoadFiles, this);
    Bind(wxEVT_HELPER_LOST, &DhRecoveryFileWindow::OnHelperLost, this);
    return true;
}

void DhRecoveryFileWindow::LayoutControlButton() {
    int y = page_height_ - BigButtonHeight() - 10;
    back_ = CreateBigWordButton(this, kBackId, *background_, y);
    recover_ = CreateBigWordButton(this, kRecoverId, *background_, y);
}

void DhRecoveryFileWindow::SetupString() {
    wxFont font = PageFont(14, true);
    back_->SetText(_("Back"), font);
    recover_->SetText(_("Recover"), font);
    AssignMnemonics({{back_, "Back"}, {recover_, "Recover"}}, MenuMnemonicLetters());
    bool paused = gOperateFileStatus == ScanState::kPaused && query_;
    pause_->SetLabel(paused ? _("Resume") : _("Pause"));
    stop_->SetLabel(_("Stop"));
    pause_->SetSize(pause_->GetBestSize());
    stop_->SetSize(stop_->GetBestSize());

    back_->Move(30, recover_->GetPosition().y);
    recover_->Move(back_->GetSize().x + 40, recover_->GetPosition().y);

    int p = DomainFace::Rect("/face/file-window/progress").y;
    int g = DomainFace::Rect("/face/file-window/progress/gauge").height;
    int stop_height = stop_->GetSize().y;
    stop_->Move(page_width_ - 10 - stop_->GetSize().x, p);
    pause_->Move(stop_->GetPosition().x - 10 - pause_->GetSize().x, p);
    // The percentage needs the 40 pixels before Pause ("100%" in the page's font).
    percent_->Move(pause_->GetPosition().x - 40, p + (stop_height - 16) / 2);
    gauge_->SetSize(pause_->GetPosition().x - 60, g);
    gauge_->Move(10, p + (stop_height - g) / 2);
}

std::vector<wxWindow*> DhRecoveryFileWindow::FocusOrder() const {
    std::vector<wxWindow*> order = {pause_, stop_};
    for (wxWindow* part : browser_->FocusOrder()) order.push_back(part);
    order.insert(order.end(), {back_, recover_});
    return order;
}

wxWindow* DhRecoveryFileWindow::InitialFocus() const { return browser_->Tree(); }

void DhRecoveryFileWindow::ChangeLanguage() {
    browser_->ChangeLanguage();
    SetupString();
    Refresh(false);
    Update();
}

void DhRecoveryFileWindow::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.DrawBitmap(*background_, 0, 0, false);
    dc.SetPen(wxPen(wxColour(229, 247, 236), 1, wxPENSTYLE_SOLID));
    dc.DrawLine(1, 33, 1, 33);
    dc.DrawLine(page_width_ - 1, 33, page_width_ - 1, 33);
    dc.SetPen(wxPen(wxColour(43, 144, 104), 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(1, 1, page_width_ - 2, back_->GetPosition().y - 20);
}

void DhRecoveryFileWindow::ShowPercent(int percent) {
    gauge_->SetValue(percent);
    percent_->SetLabel(wxString::Format("%d", percent) + "%");
}

void DhRecoveryFileWindow::AcceptMessage(CjxSubject* subject, void* message) {
    if (!subject || subject->message_code != 3 || !message) return;
    Show();
    query_ = static_cast<RecoveryQueryObject*>(message);
    RouteToWindow(EventRouter::Receiver::kScanPage, this, query_);
    RouteToWindow(EventRouter::Receiver::kBrowser, browser_, query_);
    browser_->SetQuery(query_);
    browser_->RefreshRootDir(query_->partition);
    progress_.Reset();
    ShowPercent(progress_.Shown());
    stop_->Enable(true);
    pause_->Enable(true);
    pause_->SetLabel(_("Pause"));
    // StartScan records the scan state and its generation before it returns,
    // so a Stop pressed at once reaches this scan.
    if (DomainDr::dr_ && !DomainDr::dr_->IsHelperLost()) DomainDr::dr_->StartScan(query_);
    else ScanGivenUp();
}

void DhRecoveryFileWindow::OnLoadFiles(wxThreadEvent& event) {
    // The router passes only the current scan's events: an older scan's folder
    // pointers may be gone already.
    if (!query_) return;
    if (auto* file = static_cast<ZqFile*>(EventClientData(event))) {
        if (file->parent) browser_->AddFolderToTree(file->parent);
        return;
    }
    int value = event.GetInt();
    if (value != kScanEventEnded) {
        if (gOperateFileStatus != ScanState::kStopped) ShowPercent(progress_.Report(value));
        return;
    }
    if (gOperateFileStatus != ScanState::kStopped) ShowPercent(progress_.Finish());
    gOperateFileStatus = ScanState::kFinished;
    pause_->Enable(false);
    stop_->Enable(false);
}

void DhRecoveryFileWindow::ScanGivenUp() {
    gOperateFileStatus = ScanState::kFinished;
    pause_->Enable(false);
    stop_->Enable(false);
}

void DhRecoveryFileWindow::OnPauseResume(wxCommandEvent&) {
    if (!query_ || !DomainDr::dr_) return;
    // The client layer sets the state, sends and waits (bounded) for the
    // helper's acknowledgement under the query's lock.
    ScanState state = gOperateFileStatus;
    if (state == ScanState::kScanning) {
        if (!DomainDr::dr_->PauseScan(query_, kHelperAckTimeoutMs)) {
            StopScan();
            return;
        }
        pause_->SetLabel(_("Resume"));
    } else if (state == ScanState::kPaused) {
        if (!DomainDr::dr_->ResumeScan(query_, kHelperAckTimeoutMs)) {
            StopScan();
            return;
        }
        pause_->SetLabel(_("Pause"));
    }
}

void DhRecoveryFileWindow::StopScan() {
    pause_->Enable(false);
    stop_->Enable(false);
    if (!query_ || !DomainDr::dr_) return;
    ScanState state = gOperateFileStatus;
    if (state == ScanState::kStopped || state == ScanState::kFinished || state == ScanState::kNone) return;
    if (!DomainDr::dr_->StopScan(query_, kHelperAckTimeoutMs)) {
        // No acknowledgement in time, or the helper is gone: the scan is over
        // for this window either way.
        ShowNotice(this, _("Pictavo cannot reach its helper service, which reads the disks for it."), wxICON_WARNING);
        gOperateFileStatus = ScanState::kStopped;
    }
}

void DhRecoveryFileWindow::OnStop(wxCommandEvent&) { StopScan(); }

void DhRecoveryFileWindow::OnBack(wxCommandEvent&) {
    StopScan();
    progress_.Reset();
    ShowPercent(progress_.Shown());
    Hide();
    // Neither takes events of this scan any more, and the browser lets go of
    // the tree before the tree goes.
    StopRoutingTo(this);
    StopRoutingTo(browser_);
    browser_->DeleteTreeAndList();
    if (query_) {
        // The client layer waits (bounded) for the scan's end, retires its
        // generation, destroys the partition's results and tells the helper.
        if (DomainDr::dr_) DomainDr::dr_->DeletePodDirChild(query_, kHelperAckTimeoutMs);
    }
    message_code = 4;
    Notify(nullptr);
}

void DhRecoveryFileWindow::OnRecovery(wxCommandEvent&) {
    if (query_) browser_->DoCopyFileToComputer(query_);
}

void DhRecoveryFileWindow::OnHelperLost(wxThreadEvent&) {
    ScanGivenUp();
    TellHelperLost(this);
}
