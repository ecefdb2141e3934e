// option.cfg: the web addresses the program opens, read by position (the root's
// first child holds seven elements whose texts are the values), and the update
// check against the update file published at value 5 + "-update.xml".
#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "domain/update_document.h"
#include "domain/update_fetch.h"

class wxInputStream;

// What one update check found: the newest version, or why there is none.
struct UpdateCheckResult {
    UpdateFetchError fetch = UpdateFetchError::kNone;
    UpdateDocumentError document = UpdateDocumentError::kNone;
    wxString version;    // empty unless both steps succeeded
    std::string detail;  // the reason, for the log
    bool ok() const { return !version.empty(); }
};

class DomainOption {
public:
    explicit DomainOption(const wxString& path = wxString());
    virtual ~DomainOption();

    void SetFilePath(const wxString& path) { file_path_ = path; }
    // True when the file exists and loads as XML with a root element.
    bool CheckIntegrity();
    // Reads the seven values; false (keeping what was read) when the file is
    // missing or ends before the seventh.
    bool Init();

    const wxString& HelpPage() const { return values_[0]; }
    const wxString& SupportPage() const { return values_[2]; }
    const wxString& UpdateAddress() const { return values_[4]; }
    const wxString& HomePage() const { return values_[5]; }
    // Value 1 to 7.
    const wxString& Value(int position) const { return values_[position - 1]; }

    // Starts the update check on its own thread; the result arrives at target as
    // wxEVT_CHECK_FOR_UPDATE (string: the newest version, empty on failure; a
    // failure is also written to the system log with its reason). False, and
    // nothing is posted, when the address is not a web address or a check is
    // still running.
    bool StartCheckVersionNoForUpdate(wxEvtHandler* target);
    bool IsCheckRunning() const;
    // The running check, if any, reports to nobody (its window is closing).
    void DetachUpdateTarget();
    // Tests point later checks at their own server and certificate; the
    // program keeps the defaults (the system's certificate store).
    void SetUpdateFetchSettings(const UpdateFetchSettings& settings) { fetch_settings_ = settings; }

    // The newest version of product in a document already loaded, or empty.
    static wxString GetVersionNo(const wxXmlDocument& document, const wxString& product);
    // Reads the update document from stream (at most kMaxUpdateBytes) and looks
    // this product up in it; empty when it cannot.
    static wxString CreateXmlFromInputStream(wxInputStream* stream);
    // Fetches url, reads the document and names this product's newest version.
    // Runs on the checking thread; bounded by the settings' deadline and caps.
    static UpdateCheckResult CheckForUpdate(const wxString& url, const UpdateFetchSettings& settings);
    // The same with the program's settings and the given deadline: the
    // version, or empty.
    static wxString DoGetVersionNoForUpdate(const wxString& url, int timeout_seconds);

    static constexpr size_t kMaxUpdateBytes = kMaxUpdateDocumentBytes;
    static constexpr int kUpdateTimeoutSeconds = kUpdateDeadlineMs / 1000;

private:
    wxString file_path_;
    wxXmlDocument document_;
    wxString values_[7];
    UpdateFetchSettings fetch_settings_;
    struct CheckState;
    std::shared_ptr<CheckState> check_;
    // Joined when the option object goes (the check is told to end first), so no
    // check outlives the program's libraries at exit.
    std::thread check_thread_;
};

extern DomainOption* kOption;

// The main window as the user left it: its client size and whether it was
// maximised (then the size is the one it had before). Kept per user in the
// support folder, as <window width=".." height=".." maximised="0|1"/>:
// option.cfg ships with the program and is the same for everyone.
struct WindowGeometry {
    int width = 0;
    int height = 0;
    bool maximised = false;
};
// False, and geometry untouched, when path is missing or holds no whole,
// positive size.
bool LoadWindowGeometry(const wxString& path, WindowGeometry* geometry);
bool SaveWindowGeometry(const wxString& path, const WindowGeometry& geometry);
