// Drives and photographs one top-level window of the X display: waits
// (bounded) until a window with the title is mapped, runs the pointer actions
// in order with real XTest events (points are in the window's coordinates),
// then saves the window, or the whole screen, as PNG. Used by the screenshot
// script and the program tests.
//
//   pictavo-screen-grab --title TITLE [--pid PID] [ACTION...] [--out FILE [--screen]] [--timeout S]
//   --pid: only a window of that process (the message box of a second one)
//   ACTION: --hover X,Y (move there) | --press X,Y (move, hold the left button)
//           | --click X,Y (move, press, release) | --release
//           | --key CHAR (with Ctrl) | --key RET (Return, to answer a message box)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/app.h>

#include "x_picture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
std::string WindowTitle(Display* display, Window window) {
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// The process that made window, as the toolkit notes it (0 when it does not say).
long WindowPid(Display* display, Window window) {
    Atom net_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success && data) {
        if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

// The topmost viewable window with the title (made by process pid, unless 0).
Window FindWindow(Display* display, Window parent, const std::string& title, long pid) {
    Window root, up, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = n; i-- > 0 && !found;) {  // topmost first
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        if (WindowTitle(display, children[i]) == title && (!pid || WindowPid(display, children[i]) == pid))
            found = children[i];
        else
            found = FindWindow(display, children[i], title, pid);
    }
    if (children) XFree(children);
    return found;
}

bool ParsePoint(const char* text, int* x, int* y) { return std::sscanf(text, "%d,%d", x, y) == 2; }
}  // namespace

int main(int argc, char** argv) {
    std::string title, out;
    std::vector<std::pair<std::string, std::string>> actions;
    bool screen = false;
    int timeout = 60;
    long pid = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--title") title = next();
        else if (a == "--out") out = next();
        else if (a == "--screen") screen = true;
        else if (a == "--timeout") timeout = std::atoi(next().c_str());
        else if (a == "--pid") pid = std::atol(next().c_str());
        else if (a == "--hover" || a == "--press" || a == "--click" || a == "--key") actions.emplace_back(a, next());
        else if (a == "--release") actions.emplace_back(a, "");
        else {
            std::fprintf(stderr, "usage: %s --title TITLE [--pid PID] [--hover|--press|--click X,Y] [--release] [--key C] [--out FILE [--screen]]\n", argv[0]);
            return 2;
        }
    }
    if (title.empty()) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen-grab: no display\n");
        return 1;
    }
    Window window = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (!(window = FindWindow(display, DefaultRootWindow(display), title, pid))) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "screen-grab: no window titled \"%s\"\n", title.c_str());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rx, &ry, &child);

    if (!actions.empty()) {
        wxApp::SetInstance(new wxApp());
        int wx_argc = 1;
        char* wx_argv[] = {argv[0], nullptr};
        if (!wxEntryStart(wx_argc, wx_argv)) return 1;
        wxUIActionSimulator sim;
        for (const auto& [action, value] : actions) {
            int x = 0, y = 0;
            if (action != "--release" && action != "--key" && !ParsePoint(value.c_str(), &x, &y)) return 2;
            if (action == "--hover" || action == "--press" || action == "--click") sim.MouseMove(rx + x, ry + y);
            // Let the program see the pointer arrive before the button changes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (action == "--press") sim.MouseDown();
            if (action == "--click") sim.MouseClick();
            if (action == "--release") sim.MouseUp();
            if (action == "--key" && value == "RET") sim.Char(WXK_RETURN);
            else if (action == "--key" && !value.empty()) sim.Char(value[0], wxMOD_CONTROL);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
    }
    if (out.empty()) return 0;
    // The program paints after it is mapped and after every pointer change;
    // give it a moment, then take the picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Window source = screen ? DefaultRootWindow(display) : window;
    if (screen) XGetWindowAttributes(display, source, &attributes);
    XImage* image = XGetImage(display, source, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "screen-grab: cannot read the window\n");
        return 1;
    }
    // The toolkit is up already when actions ran; starting it twice would
    // register its handlers twice.
    std::unique_ptr<wxInitializer> init;
    if (actions.empty()) init = std::make_unique<wxInitializer>();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage picture = PictureOf(image, attributes.width, attributes.height);
    XDestroyImage(image);
    return picture.SaveFile(wxString::FromUTF8(out.c_str()), wxBITMAP_TYPE_PNG) ? 0 : 1;
}
