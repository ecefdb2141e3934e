// The desktop program's application object: start-up in a fixed order
// (language, handlers, folders, options, skin, main frame, helper) and the exit.
#pragma once

#include <wx/app.h>

#include <memory>

#include "window/dh_event_router.h"

class MainApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    // English catalogue "language" under Themes, in effect while the options and
    // skin are read.
    static void SelectLanguage(int language);

private:
    bool InitAppConfig();
    // Logs why the skin cannot be used, tells the user and ends with status 1.
    [[noreturn]] void FailStart(const wxString& why);

    // Where the lock and the socket of the running instance live.
    static wxString InstanceFolder();
    // Takes the client layer's events for the windows; made first, so it
    // outlives the client, which the main frame closes.
    std::unique_ptr<DhEventRouter> router_;
};

wxDECLARE_APP(MainApp);
