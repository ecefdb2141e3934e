#include "window/dh_recovery_file_window.h"

#include <wx/button.h>
#include <wx/dc.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/numformatter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/app_paths.h"
#include "common/events.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "window/base/dh_static_text.h"
#include "window/base/dh_word_button.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_splitter_window.h"

// Clamps first, then keeps the maximum: after 40 a report of 35 still shows 40, a report of 150
// shows 100, and a first report of 0 shows the starting 1.
int ScanProgress::Report(int percent) {
    shown_ = std::max(shown_, std::clamp(percent, 0, 100));
    return shown_;
}

wxString FormatDuration(long seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 60) return wxString::Format(_("%ld s"), seconds);
    if (seconds < 3600) return wxString::Format(_("%ld min %ld s"), seconds / 60, seconds % 60);
    return wxString::Format(_("%ld h %ld min"), seconds / 3600, seconds / 60 % 60);
}

static wxString Count(uint64_t n) { return wxNumberFormatter::ToString(static_cast<long>(n)); }

wxString ScanRunningText(uint64_t files, long elapsed_seconds, int percent) {
    wxString text = wxString::Format(_("Files found: %s"), Count(files)) + wxString(L" \u00b7 ") +
                    wxString::Format(_("Elapsed: %s"), FormatDuration(elapsed_seconds));
    if (percent >= 1 && percent < 100 && elapsed_seconds >= 2) {
        long left = static_cast<long>(double(elapsed_seconds) * (100 - percent) / percent + 0.5);
        text += wxString(L" \u00b7 ") + wxString::Format(_("About %s left"), FormatDuration(left));
    }
    return text;
}

wxString ReadErrorText(int error) {
    switch (error) {
    case EPERM:
    case EACCES: return _("permission denied");
    case EIO: return _("the disk reports a read error");
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return _("the device is not there any more");
    case 0: return _("it cannot be opened");
    default: return wxString::FromUTF8(strerror(error));
    }
}

wxString ScanEndText(const wxString& trouble, const wxString& path, uint64_t files, long elapsed_seconds,
                     bool stopped, const wxString& kinds) {
    if (trouble == "empty") return wxString::Format(_("%s is empty: there is nothing to scan."), path);
    if (trouble == "lost")
        return wxString::Format(_("The scan ended early: the helper service was lost. Files found: %s"), Count(files));
    long error = 0;
    if (trouble.StartsWith("failed:") && trouble.Mid(7).ToLong(&error))
        return wxString::Format(_("The scan ended early: %s. Files found so far: %s"),
                                error == ENOMEM ? _("the helper ran out of memory")
                                : error != 0    ? wxString::FromUTF8(strerror(int(error)))
                                                : _("an error in the helper"),
                                Count(files));
    if (trouble.StartsWith("unreadable:") && trouble.Mid(11).ToLong(&error))
        return wxString::Format(_("Cannot read %s: %s. Nothing was scanned."), path, ReadErrorText(int(error)));
    wxString text = wxString::Format(stopped ? _("Stopped. Files found: %s in %s") : _("Files found: %s in %s"),
                                     Count(files), FormatDuration(elapsed_seconds));
    if (!kinds.empty()) text += ": " + kinds;
    return text;
}

wxIMPLEMENT_DYNAMIC_CLASS(DhRecoveryFileWindow, DhWizardPage);

wxBEGIN_EVENT_TABLE(DhRecoveryFileWindow, DhWizardPage)
    EVT_BUTTON(DhRecoveryFileWindow::kStopId, DhRecoveryFileWindow::OnStop)
    EVT_BUTTON(DhRecoveryFileWindow::kPauseId, DhRecoveryFileWindow::OnPauseResume)
    EVT_BUTTON(DhRecoveryFileWindow::kBackId, DhRecoveryFileWindow::OnBack)
    EVT_BUTTON(DhRecoveryFileWindow::kRecoverId, DhRecoveryFileWindow::OnRecovery)
wxEND_EVENT_TABLE()

DhRecoveryFileWindow::~DhRecoveryFileWindow() { StopRoutingTo(this); }

bool DhRecoveryFileWindow::BuildPage() {
    LayoutControlButton();
    stop_ = new wxButton(this, kStopId, "");
    pause_ = new wxButton(this, kPauseId, "");
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(0, 0), wxDefaultSize, long(wxGA_HORIZONTAL) | wxBORDER_NONE);
    gauge_->SetValue(1);
    percent_ = new DhStaticText(this, wxID_ANY, "1%");
    percent_->SetBg(background_);
    percent_->SetForegroundColour(wxColour(43, 144, 104));
    // A fixed width (the label does not grow into Pause): a long line ends in "...".
    status_ = new DhStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    status_->SetBg(background_);
    status_timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &DhRecoveryFileWindow::OnStatusTimer, this);
    SetupString();
    wxRect area = BrowserRect();
    browser_ = new DhSplitterWindow(this, kBrowserId, area.GetPosition(), area.GetSize(), wxSP_LIVE_UPDATE,
                                    "splitter");
    Bind(wxEVT_SCAN_PARTITION_TASK, &DhRecoveryFileWindow::OnLoadFiles, this);
    Bind(wxEVT_HELPER_LOST, &DhRecoveryFileWindow::OnHelperLost, this);
    return true;
}

void DhRecoveryFileWindow::LayoutControlButton() {
    back_ = CreateBottomButton(kBackId);
    recover_ = CreateBottomButton(kRecoverId);
}

wxRect DhRecoveryFileWindow::BrowserRect() const {
    int top = stop_->GetSize().y + 2 * stop_->GetPosition().y;
    return wxRect(3, top, page_width_ - 4, back_->GetPosition().y - 22 - top);
}

void DhRecoveryFileWindow::LayoutPage() {
    FitBottomRow({back_, recover_});
    // The progress row follows the right edge.
    SetupString();
    browser_->SetSize(BrowserRect());
}

void DhRecoveryFileWindow::SetupString() {
    LabelBottomButtons({{back_, _("Back"), "Back"}, {recover_, _("Recover"), "Recover"}}, PageFont(14, true));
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
    // The gauge takes two fifths of the row; the status line the rest.
    int row = pause_->GetPosition().x - 60;
    gauge_->SetSize(row * 2 / 5, g);
    gauge_->Move(10, p + (stop_height - g) / 2);
    PlaceStatusLine();
}

void DhRecoveryFileWindow::PlaceStatusLine() {
    // Once the scan is over the percentage tells what the gauge did, and the
    // summary takes the gauge's room too (in German it does not fit beside it).
    // A line longer still ends in "..." and shows whole as its tooltip.
    gauge_->Show(!scan_over_);
    int status_x = scan_over_ ? 10 : gauge_->GetPosition().x + gauge_->GetSize().x + 10;
    int stop_height = stop_->GetSize().y;
    status_->SetSize(std::max(10, percent_->GetPosition().x - 14 - status_x), -1);
    status_->Move(status_x, stop_->GetPosition().y + (stop_height - status_->GetSize().y) / 2);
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
    DhWizardPage::ChangeLanguage();
    if (query_) ShowStatus();
}

void DhRecoveryFileWindow::PaintPage(wxDC& dc) {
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
    trouble_.clear();
    stopped_by_user_ = false;
    scan_over_ = false;
    PlaceStatusLine();
    status_->SetForegroundColour(wxColour(60, 60, 60));
    scan_clock_.Start();
    status_timer_.Start(1000);
    // StartScan records the scan state and its generation before it returns,
    // so a Stop pressed at once reaches this scan.
    if (DomainDr::dr_ && !DomainDr::dr_->IsHelperLost()) DomainDr::dr_->StartScan(query_);
    else ScanGivenUp();
    ShowStatus();
}

void DhRecoveryFileWindow::OnLoadFiles(wxThreadEvent& event) {
    // The router passes only the current scan's events: an older scan's folder
    // pointers may be gone already.
    if (!query_) return;
    if (auto* file = static_cast<ZqFile*>(EventClientData(event))) {
        if (file->parent) browser_->AddFolderToTree(file->parent);
        ShowStatus();
        return;
    }
    int value = event.GetInt();
    if (value != kScanEventEnded) {
        if (gOperateFileStatus != ScanState::kStopped) ShowPercent(progress_.Report(value));
        // At most one a percent: the line and the counts keep up with the gauge.
        ShowStatus();
        return;
    }
    trouble_ = event.GetString();
    // The end a lost connection gives is no end of the scan.
    if (trouble_.empty() && (!DomainDr::dr_ || DomainDr::dr_->IsHelperLost())) trouble_ = "lost";
    // A scan that read nothing is not shown as done to 100 %.
    if (gOperateFileStatus != ScanState::kStopped && trouble_.empty()) ShowPercent(progress_.Finish());
    ScanOver();
}

void DhRecoveryFileWindow::ScanOver() {
    scan_over_ = true;
    gOperateFileStatus = ScanState::kFinished;
    pause_->Enable(false);
    stop_->Enable(false);
    status_timer_.Stop();
    scan_clock_.Pause();
    PlaceStatusLine();
    ShowStatus();
}

uint64_t DhRecoveryFileWindow::FilesFound() const {
    uint64_t files = 0;
    if (query_ && query_->partition)
        for (ZqDir* folder = query_->partition->first_child.load(); folder; folder = folder->next_brother.load())
            files += folder->file_count.load();
    return files;
}

wxString DhRecoveryFileWindow::LargestKinds() const {
    std::vector<std::pair<uint64_t, wxString>> kinds;
    if (query_ && query_->partition)
        for (ZqDir* folder = query_->partition->first_child.load(); folder; folder = folder->next_brother.load())
            kinds.emplace_back(folder->file_count.load(), folder->name);
    std::sort(kinds.begin(), kinds.end(), [](auto& a, auto& b) { return a.first > b.first; });
    wxString text;
    for (size_t i = 0; i < kinds.size() && i < 4; ++i)
        text += (i ? ", " : "") + kinds[i].second + " " + Count(kinds[i].first);
    if (kinds.size() > 4) text += wxString(L", \u2026");
    return text;
}

void DhRecoveryFileWindow::ShowStatus() {
    browser_->RefreshCounts();
    long elapsed = scan_clock_.Time() / 1000;
    wxString text;
    if (gOperateFileStatus == ScanState::kFinished || gOperateFileStatus == ScanState::kNone) {
        wxString path = query_ && query_->partition ? query_->partition->path : wxString();
        text = ScanEndText(trouble_, path, FilesFound(), elapsed, stopped_by_user_, LargestKinds());
        // Red only for a scan that read nothing or was cut short.
        status_->SetForegroundColour(trouble_.empty() ? wxColour(43, 144, 104) : *wxRED);
    } else if (gOperateFileStatus == ScanState::kPaused) {
        text = _("Paused") + wxString(L" \u00b7 ") + ScanRunningText(FilesFound(), elapsed, 0);
    } else {
        text = ScanRunningText(FilesFound(), elapsed, progress_.Shown());
    }
    if (status_->GetLabel() != text) {
        status_->SetLabel(text);
        status_->SetToolTip(text);
    }
}

void DhRecoveryFileWindow::OnStatusTimer(wxTimerEvent& event) {
    if (event.GetTimer().GetId() != status_timer_.GetId()) {
        event.Skip();
        return;
    }
    ShowStatus();
}

void DhRecoveryFileWindow::ScanGivenUp() {
    // A scan that had ended keeps its summary: the helper went afterwards.
    if (scan_over_) return;
    if (trouble_.empty()) trouble_ = "lost";
    ScanOver();
}

void DhRecoveryFileWindow::OnPauseResume(wxCommandEvent&) {
    if (!query_ || !DomainDr::dr_) return;
    // The client layer sets the state, sends and waits (bounded) for the
    // helper's acknowledgement under the query's lock.
    // The button and the status line change at once; the wait for the helper
    // follows (a busy stream may take it a moment).
    ScanState state = gOperateFileStatus;
    if (state == ScanState::kScanning) {
        pause_->SetLabel(_("Resume"));
        scan_clock_.Pause();
        status_->SetLabel(_("Pausing..."));
        Update();
        if (!DomainDr::dr_->PauseScan(query_, kHelperAckTimeoutMs)) {
            AckLate();
            return;
        }
    } else if (state == ScanState::kPaused) {
        pause_->SetLabel(_("Pause"));
        Update();
        if (!DomainDr::dr_->ResumeScan(query_, kHelperAckTimeoutMs)) {
            AckLate();
            return;
        }
        scan_clock_.Resume();
    }
    ShowStatus();
}

void DhRecoveryFileWindow::StopScan() {
    pause_->Enable(false);
    stop_->Enable(false);
    if (!query_ || !DomainDr::dr_) return;
    ScanState state = gOperateFileStatus;
    if (state == ScanState::kStopped || state == ScanState::kFinished || state == ScanState::kNone) return;
    if (!DomainDr::dr_->StopScan(query_, kHelperAckTimeoutMs)) {
        // The scan is stopped for this window either way; its end follows.
        gOperateFileStatus = ScanState::kStopped;
        AckLate();
    }
}

void DhRecoveryFileWindow::AckLate() {
    // A lost helper is told as such; a live one is only slow (a busy stream),
    // and the command it has not confirmed is on its way: nothing is undone.
    if (!DomainDr::dr_ || DomainDr::dr_->IsHelperLost()) {
        ScanGivenUp();
        TellHelperLost(this);
        return;
    }
    status_->SetLabel(_("The helper has not confirmed yet; it may be busy. Its answer will follow."));
}

void DhRecoveryFileWindow::OnStop(wxCommandEvent&) {
    ScanState state = gOperateFileStatus;
    if (state == ScanState::kScanning || state == ScanState::kPaused) stopped_by_user_ = true;
    StopScan();
}

bool DhRecoveryFileWindow::MayDiscardResults() {
    uint64_t files = FilesFound();
    ScanState state = gOperateFileStatus;
    bool running = state == ScanState::kScanning || state == ScanState::kPaused;
    if (files == 0 && !running) return true;
    wxString text =
        wxString::Format(running ? _("The scan is still running (files found: %s). Stop it and go back? What was "
                                     "found is discarded.")
                                 : _("Go back and discard what was found (files: %s)?"),
                         Count(files));
    wxMessageDialog ask(wxGetTopLevelParent(this), text, GetWholeProductAlias(), wxYES_NO | wxNO_DEFAULT | wxCENTRE);
    return ask.ShowModal() == wxID_YES;
}

void DhRecoveryFileWindow::OnBack(wxCommandEvent&) {
    if (!MayDiscardResults()) return;
    status_timer_.Stop();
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

// Settles the page's state before the user is told, so the buttons are already disabled when the
// notice shows.
void DhRecoveryFileWindow::OnHelperLost(wxThreadEvent&) {
    ScanGivenUp();
    TellHelperLost(this);
}
