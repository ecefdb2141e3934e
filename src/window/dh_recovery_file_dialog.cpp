#include "window/dh_recovery_file_dialog.h"

#include <wx/button.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>

#include "common/events.h"
#include "domain/domain_dr.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_event_router.h"

namespace {
// Now in milliseconds on a clock that only moves forward.
long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

wxString RecoveryOutcomeText(int recovered, int failed, int skipped, bool stopped, int identical) {
    wxString text = failed == 0 && skipped == 0 && !stopped
                        ? _("Recovery finish.")
                        : wxString::Format(_("Recovered %d, failed %d, skipped %d."), recovered, failed, skipped);
    if (identical > 0)
        text += " " + wxString::Format(_("%d were in the folder already, the same to the byte: not copied again."),
                                       identical);
    return text;
}

wxString RecoveryProgressText(int answered, int total, uint64_t bytes_answered, uint64_t bytes_total,
                              long elapsed_seconds) {
    wxString text = wxString::Format(_("%d of %d files"), answered, total);
    if (elapsed_seconds >= 3 && bytes_answered > 0 && bytes_answered < bytes_total) {
        double left = double(elapsed_seconds) * double(bytes_total - bytes_answered) / double(bytes_answered);
        // Something is still to come: never "0 s".
        text += wxString(L" \u00b7 ") +
                wxString::Format(_("About %s left"), FormatDuration(std::max(1L, long(left + 0.5))));
    }
    return text;
}

wxIMPLEMENT_DYNAMIC_CLASS(DhRecoveryFileDialog, wxDialog);

wxBEGIN_EVENT_TABLE(DhRecoveryFileDialog, wxDialog)
    EVT_BUTTON(DhRecoveryFileDialog::kStopId, DhRecoveryFileDialog::OnClickButton)
    EVT_BUTTON(DhRecoveryFileDialog::kCloseId, DhRecoveryFileDialog::OnClickButton)
    EVT_BUTTON(DhRecoveryFileDialog::kOpenFolderId, DhRecoveryFileDialog::OnClickButton)
wxEND_EVENT_TABLE()

DhRecoveryFileDialog::~DhRecoveryFileDialog() {
    // The batch may still post (a late reply): it must find nobody.
    StopRoutingTo(this);
}

bool DhRecoveryFileDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                                  const wxSize& size, long style, const wxString& name) {
    if (!wxDialog::Create(parent, id, title, position, size, style, name)) return false;
    stop_ = new wxButton(this, kStopId, _("Stop"));
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxPoint(0, 0), wxSize(200, 10), long(wxGA_HORIZONTAL) | wxBORDER_NONE);
    gauge_->Pulse();
    message_ = new wxStaticText(this, wxID_ANY, _("Recovery finish."));
    close_ = new wxButton(this, kCloseId, _("Close"));
    open_folder_ = new wxButton(this, kOpenFolderId, _("Open folder"));
    progress_ = new wxStaticText(this, wxID_ANY, _("Preparing..."));
    message_->Hide();
    close_->Hide();
    open_folder_->Hide();
    // While the batch runs, Escape is Stop.
    SetEscapeId(kStopId);

    auto* first = new wxBoxSizer(wxHORIZONTAL);
    first->AddSpacer(10);
    first->Add(gauge_, 1, wxALIGN_CENTER_VERTICAL);
    first->AddSpacer(10);
    first->Add(stop_);
    first->AddSpacer(10);
    auto* second = new wxBoxSizer(wxHORIZONTAL);
    second->AddSpacer(10);
    second->Add(message_, 0, wxALIGN_CENTER_VERTICAL);
    second->AddSpacer(10);
    second->Add(open_folder_);
    second->AddSpacer(6);
    second->Add(close_);
    second->AddSpacer(10);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->AddSpacer(10);
    all->Add(first, 0, wxEXPAND);
    all->AddSpacer(6);
    all->Add(progress_, 0, wxLEFT | wxRIGHT, 10);
    all->AddSpacer(10);
    all->Add(second, 0, wxALIGN_RIGHT);
    all->AddSpacer(10);
    SetSizerAndFit(all);
    FitTitle();

    Bind(wxEVT_WRITE_FILE_TASK, &DhRecoveryFileDialog::OnWriteFile, this);
    Bind(wxEVT_HELPER_LOST, &DhRecoveryFileDialog::OnHelperLost, this);
    Bind(wxEVT_IDLE, &DhRecoveryFileDialog::OnIdleEvent, this);
    // The main window takes no keys while this dialog is up: Ctrl+Q and the
    // close box work here.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetModifiers() == wxMOD_CONTROL && (event.GetKeyCode() == 'Q' || event.GetKeyCode() == 'q')) {
            AskToQuit();
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (ended_) EndModal(0);
        else if (event.CanVeto()) AskToQuit();
        else EndModal(wxID_CANCEL);
    });
    quiet_.SetOwner(this);
    Bind(wxEVT_TIMER, &DhRecoveryFileDialog::OnQuiet, this);
    return true;
}

wxString DhRecoveryFileDialog::MessageText() const { return message_->GetLabel(); }

wxString DhRecoveryFileDialog::ProgressText() const { return progress_->GetLabel(); }

void DhRecoveryFileDialog::FitTitle() {
    // Wide enough for the whole title in every language, beside the caption's
    // own buttons.
    wxClientDC dc(this);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font.Bold());
    int width = dc.GetTextExtent(GetTitle()).x + 120;
    if (GetSize().x < width) {
        SetMinSize(wxSize(width, GetMinSize().y));
        SetSize(wxSize(width, GetSize().y));
    }
}

void DhRecoveryFileDialog::OnIdleEvent(wxIdleEvent&) {
    Unbind(wxEVT_IDLE, &DhRecoveryFileDialog::OnIdleEvent, this);
    if (!query_ || !DomainDr::dr_ || DomainDr::dr_->IsHelperLost()) {
        End(_("Pictavo cannot reach its helper service, which reads the disks for it."), false);
        return;
    }
    // The toolkit ignores the main window's close box while this dialog is
    // modal; it asks here as Ctrl+Q does.
    if (wxWindow* top = wxTheApp->GetTopWindow(); top && top != this)
        close_watch_ = std::make_unique<CloseRequestWatch>(top, this, [this] { AskToQuit(); });
    RouteToWindow(EventRouter::Receiver::kRecoveryDialog, this, query_);
    // StartRecovery records the batch before it returns, so Stop pressed at
    // once is not lost (the client layer runs the batch on its own thread).
    DomainDr::dr_->StartRecovery(query_);
    clock_.Start();
    last_word_ = SteadyMs();
    quiet_.Start(kWatchMs);
}

void DhRecoveryFileDialog::AskToQuit() {
    if (quitting_ || asking_) return;
    if (!ended_) {
        wxMessageDialog ask(this, _("Files are being recovered. Stop the recovery and quit?"), GetTitle(),
                            wxYES_NO | wxNO_DEFAULT | wxCENTRE);
        asking_ = true;
        const int answer = ask.ShowModal();
        asking_ = false;
        // No holds even when the batch ended meanwhile: its end stays on screen.
        if (answer != wxID_YES) return;
        if (ended_) {
            Quit();
            return;
        }
        // The program ends once the batch is over: the helper stops the copy in
        // progress and the report says which files were not written. A stop
        // that goes unanswered ends it within kStopAnswerMs all the same.
        quitting_ = true;
        stop_->Enable(false);
        progress_->SetLabel(_("Stopping the recovery..."));
        if (!stopped_) {
            gRecoveryFileStatus = RecoveryState::kStopRequested;
            stopped_ = true;
            stop_asked_ = SteadyMs();
            if (DomainDr::dr_ && query_) DomainDr::dr_->StopRecovery(query_);
        }
        return;
    }
    Quit();
}

void DhRecoveryFileDialog::Quit() {
    quitting_ = true;
    EndModal(wxID_CANCEL);
    // The program ends from the event loop, once this dialog's loop is over;
    // the question was asked here already.
    wxTheApp->CallAfter([] {
        if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
    });
}

void DhRecoveryFileDialog::OnClickButton(wxCommandEvent& event) {
    if (event.GetId() == kOpenFolderId) {
        // The desktop's file manager shows what came back.
        if (query_ && !query_->output_folder.empty()) wxLaunchDefaultApplication(query_->output_folder);
        return;
    }
    if (event.GetId() == kStopId) {
        gRecoveryFileStatus = RecoveryState::kStopRequested;
        stopped_ = true;
        stop_asked_ = SteadyMs();
        if (DomainDr::dr_ && query_) DomainDr::dr_->StopRecovery(query_);
        stop_->Enable(false);
        return;
    }
    EndModal(0);
}

void DhRecoveryFileDialog::OnWriteFile(wxThreadEvent& event) {
    // The router passes only the current batch's events.
    if (ended_ || !query_) return;
    last_word_ = SteadyMs();
    switch (event.GetInt()) {
    case kWriteRefused: End(event.GetString(), false); break;
    case kWriteBatchOver:
        End(RecoveryOutcomeText(query_->recovered, query_->failed, query_->skipped, stopped_, query_->identical),
            query_->failed == 0 && query_->skipped == 0 && !stopped_);
        break;
    default: {
        // A file answered, or bytes copied within one: the bar and the time left
        // go by bytes, the line counts the files answered.
        uint64_t total = query_->bytes_total.load();
        uint64_t done = std::min(total, query_->bytes_answered.load() + query_->bytes_in_flight.load());
        gauge_->SetRange(1000);
        gauge_->SetValue(total ? int(std::min<uint64_t>(1000, done * 1000 / total)) : 0);
        int answered = query_->recovered.load() + query_->failed.load() + query_->identical.load();
        progress_->SetLabel(RecoveryProgressText(answered, query_->total.load(), done, total, clock_.Time() / 1000));
        break;
    }
    }
}

void DhRecoveryFileDialog::OnHelperLost(wxThreadEvent&) {
    if (ended_) return;
    End(_("Pictavo cannot reach its helper service, which reads the disks for it.") + "\n" +
        RecoveryOutcomeText(query_->recovered, query_->failed, query_->skipped, true), false);
}

void DhRecoveryFileDialog::EndModal(int code) {
    close_watch_.reset();
    wxDialog::EndModal(code);
}

void DhRecoveryFileDialog::OnQuiet(wxTimerEvent&) {
    if (close_watch_) close_watch_->Renew();
    if (ended_) return;
    // A connection lost before this dialog was the batch's receiver sent it no word.
    if (!DomainDr::dr_ || DomainDr::dr_->IsHelperLost()) {
        wxThreadEvent lost;
        OnHelperLost(lost);
        return;
    }
    // A helper that copies says so a few times a second; silence on a live
    // connection (a disk that hangs on a read) is told, never ends the batch.
    // A Stop that stays unanswered does end it, within a bound.
    const long long now = SteadyMs();
    if (stopped_ && stop_asked_ != 0 && now - stop_asked_ >= stop_answer_ms_) {
        // Ended through the batch, as an answered stop is: the report is
        // written and no half-copied file stays behind.
        if (DomainDr::dr_ && query_) DomainDr::dr_->GiveUpRecovery(query_);
        End(_("The helper has not answered the stop; the recovery is given up.") + "\n" +
                RecoveryOutcomeText(query_->recovered, query_->failed, query_->skipped, true),
            false);
        return;
    }
    long quiet = static_cast<long>((now - last_word_) / 1000);
    if (!stopped_ && now - last_word_ >= quiet_limit_ms_)
        progress_->SetLabel(wxString::Format(_("No answer from the helper for %s: a large file may still be copying."),
                                             FormatDuration(quiet)));
}

void DhRecoveryFileDialog::End(const wxString& text, bool all_well) {
    ended_ = true;
    quiet_.Stop();
    // The batch is over (or given up): closing the program no longer asks.
    gRecoveryFileStatus = RecoveryState::kIdle;
    StopRoutingTo(this);
    stop_->Hide();
    gauge_->Hide();
    // Red tells of trouble only; a full success reads in the ordinary colour.
    message_->SetForegroundColour(all_well ? GetForegroundColour() : *wxRED);
    message_->SetLabel(text);
    message_->Show();
    close_->Show();
    progress_->SetLabel(wxString::Format(_("%d of %d files"),
                                         query_ ? query_->recovered + query_->failed + query_->identical : 0,
                                         query_ ? query_->total.load() : 0));
    if (query_ && query_->recovered > 0) open_folder_->Show();
    // The keyboard is on Close now: Enter or Escape ends the dialog.
    close_->SetDefault();
    close_->SetFocus();
    SetEscapeId(kCloseId);
    GetSizer()->SetSizeHints(this);
    Fit();
    Layout();
    if (quitting_) Quit();
}
