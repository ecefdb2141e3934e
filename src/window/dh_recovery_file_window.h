// The wizard's third page: the scan of the chosen partition with its progress,
// Pause/Resume and Stop, the found-files browser, Recover and Back.
//   in:  code 3 (the drive page's Scan, message = the query)
//   out: code 4 (Back, null)
// Every scan event carries its scan's generation; events of an earlier scan
// (queued before Back) are dropped before anything they point to is read.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <cstdint>

#include "window/dh_wizard_page.h"

class DhSplitterWindow;
class DhStaticText;
class DhWordButton;
class wxButton;
class wxGauge;
class wxThreadEvent;
struct RecoveryQueryObject;

// The percentage shown during one scan: clamped to 0..100 and never lower than
// what was shown before; the end of a completed scan is 100.
class ScanProgress {
public:
    void Reset() { shown_ = 1; }
    // The value to show after a report of percent.
    int Report(int percent);
    int Finish() { return shown_ = 100; }
    int Shown() const { return shown_; }

private:
    int shown_ = 1;
};

// What the status line beside the gauge says. Durations: "3 s", "2 min 5 s",
// "1 h 3 min". Counts with the locale's thousands separator.
wxString FormatDuration(long seconds);
// During the scan: files found, time since the start (pauses left out) and,
// from 1 % on and after 2 s, the time left at the pace so far.
wxString ScanRunningText(uint64_t files, long elapsed_seconds, int percent);
// At the end: why nothing was read (trouble as the end event gives it:
// "unreadable:<errno>", "empty"; "failed:<errno>" or "lost" for a scan cut short), or the count, the time and the largest
// type folders ("jpg 3,000, png 2,000").
wxString ScanEndText(const wxString& trouble, const wxString& path, uint64_t files, long elapsed_seconds,
                     bool stopped, const wxString& kinds);
// The reason of an errno as the user reads it.
wxString ReadErrorText(int error);

class DhRecoveryFileWindow : public DhWizardPage {
public:
    enum { kBackId = 1, kRecoverId = 2, kBrowserId = 3, kPauseId = 5, kStopId = 6 };

    DhRecoveryFileWindow() = default;
    ~DhRecoveryFileWindow() override;
    void AcceptMessage(CjxSubject* subject, void* message) override;
    void SetupString() override;
    // The browser's texts and the status line too.
    void ChangeLanguage() override;

    std::vector<wxWindow*> FocusOrder() const override;
    DhWordButton* DefaultButton() const override { return recover_; }
    // Back asks before it throws found files away, so Escape may press it.
    DhWordButton* EscapeButton() const override { return back_; }
    // The found files, not Pause: Enter there must not pause the scan.
    wxWindow* InitialFocus() const override;

    DhSplitterWindow* Browser() const { return browser_; }
    wxGauge* Gauge() const { return gauge_; }
    DhStaticText* PercentText() const { return percent_; }
    DhStaticText* StatusText() const { return status_; }
    // True when the last scan read nothing (its status line says why).
    bool ScanReadNothing() const {
        return !trouble_.empty() && trouble_ != "lost" && !trouble_.StartsWith("failed:");
    }
    bool ScanEndedEarly() const { return !trouble_.empty(); }
    wxButton* PauseButton() const { return pause_; }
    wxButton* StopButton() const { return stop_; }
    DhWordButton* BackButton() const { return back_; }
    DhWordButton* RecoverButton() const { return recover_; }

protected:
    bool BuildPage() override;
    void PaintPage(wxDC& dc) override;
    // The progress row along the top, the browser filling the middle, the
    // buttons at the bottom.
    void LayoutPage() override;

private:
    void LayoutControlButton();
    wxRect BrowserRect() const;
    void PlaceStatusLine();
    void ShowPercent(int percent);
    void ShowStatus();
    void OnStatusTimer(wxTimerEvent& event);
    uint64_t FilesFound() const;
    wxString LargestKinds() const;
    // Asks before found files are thrown away; true to go on.
    bool MayDiscardResults();
    // Stops the scan (bounded); a time-out or a lost helper counts as stopped.
    void StopScan();
    void ScanGivenUp();
    // The scan is over for this page: buttons off, clock stopped, the summary.
    void ScanOver();
    // Pause, Resume or Stop had no answer within the bound.
    void AckLate();

    void OnStop(wxCommandEvent& event);
    void OnPauseResume(wxCommandEvent& event);
    void OnBack(wxCommandEvent& event);
    void OnRecovery(wxCommandEvent& event);
    void OnLoadFiles(wxThreadEvent& event);
    void OnHelperLost(wxThreadEvent& event);

    DhSplitterWindow* browser_ = nullptr;
    DhWordButton* back_ = nullptr;
    DhWordButton* recover_ = nullptr;
    RecoveryQueryObject* query_ = nullptr;
    wxGauge* gauge_ = nullptr;
    DhStaticText* percent_ = nullptr;
    wxButton* pause_ = nullptr;
    wxButton* stop_ = nullptr;
    ScanProgress progress_;
    DhStaticText* status_ = nullptr;
    wxTimer status_timer_;
    wxStopWatch scan_clock_;
    wxString trouble_;
    bool stopped_by_user_ = false;
    bool scan_over_ = false;  // this page's scan has ended (its summary stands)

    wxDECLARE_DYNAMIC_CLASS(DhRecoveryFileWindow);
    wxDECLARE_EVENT_TABLE();
};
