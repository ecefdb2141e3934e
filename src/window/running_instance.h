// One Pictavo per user (the helper serves one client at a time). The first
// start holds a lock and listens on a socket in a private folder of the user;
// a later start hands its request to it (come to the front, and perhaps open
// a disk image) and ends.
#pragma once

#include <wx/ipc.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include <functional>
#include <memory>

class RunningInstance {
public:
    // Called on the GUI thread with the image a later start named (empty: none).
    using Request = std::function<void(const wxString& image)>;

    RunningInstance();
    ~RunningInstance();
    // True when this process is the first in folder (a folder only the user
    // can enter); it then serves later starts with on_request.
    bool Claim(const wxString& folder, Request on_request);
    // Hands image (may be empty) to the first process; true when it took it.
    static bool HandOver(const wxString& folder, const wxString& image);

private:
    class Server;
    std::unique_ptr<wxSingleInstanceChecker> lock_;
    std::unique_ptr<Server> server_;
};
