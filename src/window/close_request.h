// The window manager's request to close a window (its close box), seen while a
// modal dialog is up. The toolkit drops such a request for every window outside
// the dialog (the dialog holds the input grab), so without this the main
// window's close box would do nothing during a long recovery.
#pragma once

#include <functional>

class wxIdleEvent;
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
    // dispatch (it does so at the end of any yield). The watch renews itself on
    // the handler's idle events, which every full yield sends after the reset;
    // a yield for some kinds of event only sends none: call this now and then.
    void Renew();

private:
    static void OnToolkitEvent(void* event, void* watch);
    void OnIdle(wxIdleEvent& event);

    void* toolkit_window_ = nullptr;
    wxWindow* handler_ = nullptr;
    std::function<void()> on_close_;
};
