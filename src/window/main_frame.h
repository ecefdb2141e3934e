// The one top-level window. MainFrame: a frame with the icon, the update
// report and the orderly close. MainFrameDATARECOVERY: the product's frame,
// at least as large as the main background (which grows with it), with the
// toolbar on top, the page area below it and the Help menu; the size the user
// leaves it at comes back at the next start.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "window/dh_wizard_pages.h"

#include "common/events.h"

class DhToolbar;
class DomainDr;
class wxPanel;

// The face keys the frame and its toolbar read; start-up checks them once.
const std::vector<wxString>& MainFrameFaceKeys();

// What the user is told after an update check.
struct UpdateReport {
    enum Kind { kFailed, kNewer, kLatest } kind;
    wxString text;
};
// newest: the version the update file names (empty when the check failed).
UpdateReport MakeUpdateReport(const wxString& running, const wxString& newest, const wxString& name);

class MainFrame : public wxFrame {
public:
    MainFrame() = default;
    virtual bool Create(wxWindowID id, const wxString& title);
    virtual bool CreateWithSize(wxWindowID id, const wxString& title, const wxSize& size);
    // Refreshes of the frame itself are not needed: the children repaint.
    void Refresh(bool = true, const wxRect* = nullptr) override {}

protected:
    virtual void OnClose(wxCloseEvent& event);
    virtual void OnCheckForUpdate(wxThreadEvent& event);
    void SetAppIcon();
    // Called once the close is decided, before the window goes.
    virtual void ShutDown() {}

private:
    wxDECLARE_DYNAMIC_CLASS(MainFrame);
    wxDECLARE_EVENT_TABLE();
};

class MainFrameDATARECOVERY : public MainFrame {
public:
    enum {
        kFrameId = 2000,
        kToolbarId = 2003,
        // Not the historic 5000, 5003, 5004: on this toolkit those are the stock
        // ids of Open, Save and Save As, whose shortcuts (Ctrl+O, Ctrl+S) it
        // would attach to these entries.
        kMenuHelp = wxID_HIGHEST + 1,
        kMenuSupport = wxID_HIGHEST + 4,
        kMenuCheckUpdate = wxID_HIGHEST + 5,
    };

    MainFrameDATARECOVERY() = default;
    ~MainFrameDATARECOVERY() override;
    bool Create(wxWindowID id, const wxString& title) override;
    // Connects to the helper; on failure tells the user what to do and ends the
    // process with status 1.
    void ConnectHelper();
    // After the helper was lost: a new connection (to a helper that may have
    // been started meanwhile); the pages keep what was found.
    void Reconnect();
    void SetupMenu();
    // A later start of the program asked for this window: to the front, and
    // image (when not empty) opened on the drive page.
    void BringUp(const wxString& image);
    void SelectLanguage(int language);
    void ChangeLanguageTo(int language);

    int CurrentLanguage() const { return current_language_; }
    DhToolbar* Toolbar() const { return toolbar_; }
    wxPanel* PagePanel() const { return panel_; }
    // Where the wizard pages lie, in the panel's coordinates.
    wxRect PageArea() const { return page_area_; }
    // The main background at the window's present size.
    const wxBitmap& Background() const { return grown_background_; }
    // Where the size is kept between starts.
    static wxString GeometryFile();
    const DhWizardPages& Pages() const { return pages_; }

protected:
    void ShutDown() override;
    void OnClose(wxCloseEvent& event) override;
    void OnCheckForUpdate(wxThreadEvent& event) override;

private:
    void OnLanguage(wxCommandEvent& event);
    // The keyboard of the wizard: Tab, Enter, Escape and the mnemonics.
    void OnCharHook(wxKeyEvent& event);
    void OnSelectLanguage(wxThreadEvent& event);
    void OnMenuItemClick(wxCommandEvent& event);
    void OnFrameSize(wxSizeEvent& event);
    // The background, toolbar band and pages at the client size.
    void FitContents();
    void RestoreGeometry();
    void ShowAbout();
    bool Connect(std::string* error);

    DhToolbar* toolbar_ = nullptr;
    wxPanel* panel_ = nullptr;
    wxBitmap background_;          // the skin's own, the smallest size
    wxBitmap grown_background_;    // the same at the client size
    wxSize normal_size_;           // the client size when last neither maximised nor minimised
    wxRect page_area_;
    DhWizardPages pages_;
    int current_language_ = 0;

    wxDECLARE_DYNAMIC_CLASS(MainFrameDATARECOVERY);
    wxDECLARE_EVENT_TABLE();
};
