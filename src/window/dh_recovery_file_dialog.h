// The small modal window of a recovery: a busy gauge and Stop while the helper
// copies the selected files, then the outcome and Close. It starts the batch on
// its first idle event and ends on the batch's end event, on a lost helper, or
// when a Stop has had no answer for kStopAnswerMs. The helper tells the bytes
// copied within a large file a few times a second, which also shows it alive; a
// long silence otherwise is only told, never ends the batch.
#pragma once

#include <wx/dialog.h>
#include <wx/longlong.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>

#include "window/close_request.h"

class wxButton;
class wxGauge;
class wxStaticText;
class wxThreadEvent;
struct RecoveryQueryObject;

// The closing line: "Recovery finish." when every selected file came back,
// else the counts.
// identical: files already in the folder the same to the byte (not copied again).
wxString RecoveryOutcomeText(int recovered, int failed, int skipped, bool stopped, int identical = 0);

// The line under the gauge while files come back: "12 of 40 files", and the
// time left at the pace so far once a few seconds have passed.
wxString RecoveryProgressText(int answered, int total, uint64_t bytes_answered, uint64_t bytes_total,
                              long elapsed_seconds);

class DhRecoveryFileDialog : public wxDialog {
public:
    enum { kStopId = 1, kCloseId = 2, kOpenFolderId = 3 };
    // Silence from a live helper this long is told (the batch goes on).
    static constexpr int kQuietLimitMs = 60000;
    // A Stop unanswered this long ends the batch for this window.
    static constexpr int kStopAnswerMs = 15000;
    // How often the dialog looks at the connection and the time since the last word.
    static constexpr int kWatchMs = 500;

    DhRecoveryFileDialog() = default;
    ~DhRecoveryFileDialog() override;
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxCAPTION, const wxString& name = "dialog");
    void SetQuery(RecoveryQueryObject* query) { query_ = query; }

    // The main window's close box is watched while this dialog runs.
    void EndModal(int code) override;

    bool IsEnded() const { return ended_; }
    wxString MessageText() const;
    wxButton* StopButton() const { return stop_; }
    wxButton* CloseButton() const { return close_; }
    wxButton* OpenFolderButton() const { return open_folder_; }
    wxString ProgressText() const;
    wxGauge* Gauge() const { return gauge_; }
    // The silence told as such (tests shorten it).
    void SetQuietLimitMs(int ms) { quiet_limit_ms_ = ms; }
    // How long a Stop may go unanswered (tests shorten it).
    void SetStopAnswerMs(int ms) { stop_answer_ms_ = ms; }

private:
    void OnIdleEvent(wxIdleEvent& event);
    // Ctrl+Q or a close box: asks while files come back, stops the batch and
    // ends the program once it is over; at once when it is over already.
    void AskToQuit();
    void Quit();
    void OnClickButton(wxCommandEvent& event);
    void OnWriteFile(wxThreadEvent& event);
    void OnHelperLost(wxThreadEvent& event);
    void OnQuiet(wxTimerEvent& event);
    void End(const wxString& text, bool all_well);
    void FitTitle();

    wxGauge* gauge_ = nullptr;
    wxButton* stop_ = nullptr;
    wxButton* close_ = nullptr;
    wxButton* open_folder_ = nullptr;
    wxStaticText* progress_ = nullptr;
    wxStopWatch clock_;
    wxStaticText* message_ = nullptr;
    RecoveryQueryObject* query_ = nullptr;
    bool stopped_ = false;
    bool ended_ = false;
    bool quitting_ = false;  // the program ends with the batch
    bool asking_ = false;    // the question to quit is on screen
    wxTimer quiet_;
    // Milliseconds on the steady clock (a change of the wall clock moves neither).
    long long last_word_ = 0;
    long long stop_asked_ = 0;
    int quiet_limit_ms_ = kQuietLimitMs;
    int stop_answer_ms_ = kStopAnswerMs;
    std::unique_ptr<CloseRequestWatch> close_watch_;

    wxDECLARE_DYNAMIC_CLASS(DhRecoveryFileDialog);
    wxDECLARE_EVENT_TABLE();
};
