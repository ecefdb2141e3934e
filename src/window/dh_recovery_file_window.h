// The wizard's third page: the scan of the chosen partition with its progress,
// Pause/Resume and Stop, the found-files browser, Recover and Back.
//   in:  code 3 (the drive page's Scan, message = the query)
//   out: code 4 (Back, null)
// Every scan event carries its scan's generation; events of an earlier scan
// (queued before Back) are dropped before anything they point to is read.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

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

class DhRecoveryFileWindow : public DhWizardPage {
public:
    enum { kBackId = 1, kRecoverId = 2, kBrowserId = 3, kPauseId = 5, kStopId = 6 };

    DhRecoveryFileWindow() = default;
    ~DhRecoveryFileWindow() override;
    bool Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxValidator& validator = wxDefaultValidator);
    void AcceptMessage(CjxSubject* subject, void* message) override;
    void ChangeLanguage();
    void SetupString();

    std::vector<wxWindow*> FocusOrder() const override;
    DhWordButton* DefaultButton() const override { return recover_; }
    // The found files, not Pause: Enter there must not pause the scan.
    wxWindow* InitialFocus() const override;

    DhSplitterWindow* Browser() const { return browser_; }
    wxGauge* Gauge() const { return gauge_; }
    DhStaticText* PercentText() const { return percent_; }
    wxButton* PauseButton() const { return pause_; }
    wxButton* StopButton() const { return stop_; }
    DhWordButton* BackButton() const { return back_; }
    DhWordButton* RecoverButton() const { return recover_; }

private:
    void LayoutControlButton();
    void ShowPercent(int percent);
    // Stops the scan (bounded); a time-out or a lost helper counts as stopped.
    void StopScan();
    void ScanGivenUp();

    void OnPaint(wxPaintEvent& event);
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

    wxDECLARE_DYNAMIC_CLASS(DhRecoveryFileWindow);
    wxDECLARE_EVENT_TABLE();
};
