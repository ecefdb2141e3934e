// pictavo-xdnd-drop X Y URI: drops URI (a text/uri-list of one) at the root
// point X,Y the way a file manager does, over the XDND protocol from an X
// connection of its own: enter, position until the target accepts, drop, hand
// over the data when asked, and wait for the target's finish. Exit status 0
// when the target took the drop, 1 when it refused it, 2 on a time-out or an
// error. Every wait is bounded (10 s in all).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Atoms {
    Atom aware, enter, position, status, drop, finished, selection, copy, uri_list;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          uri_list(XInternAtom(d, "text/uri-list", False)) {}
};

// The XDND version a window takes (0 when it takes no drops).
long AwareVersion(Display* d, Window w, const Atoms& a) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(d, w, a.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data && count == 1)
        version = static_cast<long>(*reinterpret_cast<Atom*>(data));
    if (data) XFree(data);
    return version;
}

// The topmost drop-aware top-level window at the root point (no window manager
// frames them here).
Window TargetAt(Display* d, int x, int y, const Atoms& a, long* version) {
    Window root = DefaultRootWindow(d), parent, *children = nullptr, found = 0;
    unsigned int count = 0;
    XQueryTree(d, root, &root, &parent, &children, &count);
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes at;
        if (!XGetWindowAttributes(d, children[i], &at) || at.map_state != IsViewable) continue;
        if (x < at.x || y < at.y || x >= at.x + at.width || y >= at.y + at.height) continue;
        *version = AwareVersion(d, children[i], a);
        if (*version > 0) found = children[i];
        else break;  // something else lies on top there
    }
    if (children) XFree(children);
    return found;
}

void Send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    long* l = e.xclient.data.l;
    l[0] = l0, l[1] = l1, l[2] = l2, l[3] = l3, l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// The next event within the deadline.
bool NextEvent(Display* d, std::chrono::steady_clock::time_point deadline, XEvent* e) {
    while (!XPending(d)) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(ConnectionNumber(d), &fds);
        timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        select(ConnectionNumber(d) + 1, &fds, nullptr, nullptr, &tv);
    }
    XNextEvent(d, e);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pictavo-xdnd-drop X Y URI\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const std::string data = std::string(argv[3]) + "\r\n";
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "pictavo-xdnd-drop: no display\n");
        return 2;
    }
    const Atoms a(d);
    long version = 0;
    Window target = TargetAt(d, x, y, a, &version);
    if (!target) {
        std::fprintf(stderr, "pictavo-xdnd-drop: no window takes drops at %d,%d\n", x, y);
        return 2;
    }
    if (version > 5) version = 5;
    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, a.selection, source, CurrentTime);
    Send(d, target, a.enter, static_cast<long>(source), version << 24, static_cast<long>(a.uri_list), 0, 0);
    Send(d, target, a.position, static_cast<long>(source), 0, (x << 16) | y, CurrentTime, static_cast<long>(a.copy));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    XEvent e;
    while (NextEvent(d, deadline, &e)) {
        if (e.type == ClientMessage && e.xclient.message_type == a.status && !dropped) {
            if (!(e.xclient.data.l[1] & 1)) {
                std::fprintf(stderr, "pictavo-xdnd-drop: the window does not take the drop\n");
                Send(d, target, XInternAtom(d, "XdndLeave", False), static_cast<long>(source), 0, 0, 0, 0);
                return 1;
            }
            Send(d, target, a.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == SelectionRequest) {
            // The target asks for the data: the URI list, or nothing for another type.
            XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == a.uri_list && r.property != None) {
                XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == a.finished) {
            const bool taken = version < 5 || (e.xclient.data.l[1] & 1);
            XCloseDisplay(d);
            return taken ? 0 : 1;
        }
    }
    std::fprintf(stderr, "pictavo-xdnd-drop: no %s within 10 s\n", dropped ? "finish" : "answer");
    XCloseDisplay(d);
    return 2;
}
