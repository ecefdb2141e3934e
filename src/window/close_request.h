// The window manager's request to close a window (its close box), seen while a
// modal dialog is up. The toolkit drops such a request for every window outside
// the dialog (the dialog holds the input grab), so without this the main
// window's close box would do nothing during a long recovery.
#pragma once

#include <functional>

class wxWindow;

class CloseRequestWatch {
public:
    // on_close runs from the event loop, never inside the toolkit's dispatch.
    // One watch at a time.
    CloseRequestWatch(wxWindow* window, wxWindow* handler, std::function<void()> on_close);
    ~CloseRequestWatch();
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    // Puts the watch back in place after the toolkit has reset its event
    // dispatch (it does so after any yield); cheap, call it now and then.
    void Renew();

private:
    static void OnToolkitEvent(void* event, void* watch);

    void* toolkit_window_ = nullptr;
    wxWindow* handler_ = nullptr;
    std::function<void()> on_close_;
};
