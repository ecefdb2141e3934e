// GTK: a close request is a GDK_DELETE event on the toplevel's GDK window. The
// watch puts itself in front of the toolkit's event dispatch (gtk_main_do_event)
// and passes every other event on.
//
// The few GDK and GTK functions are looked up in the process at run time: they
// are the toolkit's own, loaded with it, and the build has only the toolkit's
// wx headers, not GTK's. Their C interface has been stable since GTK 2; a
// lookup that fails leaves the watch doing nothing (as the toolkit does).
#include "window/close_request.h"

#include <dlfcn.h>

#include <wx/event.h>
#include <wx/window.h>

namespace {

using DispatchFunction = void (*)(void* event);
using HandlerFunction = void (*)(void* event, void* data);
using SetHandlerFunction = void (*)(HandlerFunction handler, void* data, void (*notify)(void*));
using GetWindowFunction = void* (*)(void* widget);

// The head of every GdkEvent: its type and its window (GdkEventAny).
struct EventHead {
    int type;
    void* window;
};
constexpr int kGdkDelete = 0;

struct Toolkit {
    DispatchFunction dispatch = nullptr;
    SetHandlerFunction set_handler = nullptr;
    GetWindowFunction widget_window = nullptr;
    bool ok() const { return dispatch && set_handler && widget_window; }
};

const Toolkit& Functions() {
    static const Toolkit toolkit = [] {
        Toolkit t;
        t.dispatch = reinterpret_cast<DispatchFunction>(dlsym(RTLD_DEFAULT, "gtk_main_do_event"));
        t.set_handler = reinterpret_cast<SetHandlerFunction>(dlsym(RTLD_DEFAULT, "gdk_event_handler_set"));
        t.widget_window = reinterpret_cast<GetWindowFunction>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
        return t;
    }();
    return toolkit;
}

// The one watch in place (the toolkit has one event dispatch).
CloseRequestWatch* gWatch = nullptr;

}  // namespace

void CloseRequestWatch::OnToolkitEvent(void* event, void* data) {
    auto* watch = static_cast<CloseRequestWatch*>(data);
    const auto* head = static_cast<const EventHead*>(event);
    if (watch == gWatch && head->type == kGdkDelete && head->window == watch->toolkit_window_) {
        watch->handler_->CallAfter(watch->on_close_);
        return;
    }
    Functions().dispatch(event);
}

CloseRequestWatch::CloseRequestWatch(wxWindow* window, wxWindow* handler, std::function<void()> on_close)
    : handler_(handler), on_close_(std::move(on_close)) {
    const Toolkit& toolkit = Functions();
    if (!toolkit.ok() || !window || !handler || gWatch) return;
    toolkit_window_ = toolkit.widget_window(window->GetHandle());
    if (!toolkit_window_) return;
    gWatch = this;
    Renew();
    // A yield puts the toolkit's own dispatch back and then sends the idle
    // events: renewed there, the watch is in place before the next event.
    handler_->Bind(wxEVT_IDLE, &CloseRequestWatch::OnIdle, this);
}

CloseRequestWatch::~CloseRequestWatch() {
    if (gWatch != this) return;
    handler_->Unbind(wxEVT_IDLE, &CloseRequestWatch::OnIdle, this);
    // Back to the toolkit's own dispatch, as it sets it itself (a one-argument
    // function called with a second it ignores; through void (*)() as C allows).
    Functions().set_handler(reinterpret_cast<HandlerFunction>(reinterpret_cast<void (*)()>(Functions().dispatch)),
                            nullptr, nullptr);
    gWatch = nullptr;
}

void CloseRequestWatch::OnIdle(wxIdleEvent& event) {
    Renew();
    event.Skip();
}

void CloseRequestWatch::Renew() {
    if (gWatch == this) Functions().set_handler(&CloseRequestWatch::OnToolkitEvent, this, nullptr);
}
