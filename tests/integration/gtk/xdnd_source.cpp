// A minimal XDND drag source for desktop tests, speaking the protocol's client
// messages directly (no pointer needed, so nothing races a real drag):
//   xdnd_source <target-window> <x> <y> <uri> drop|leave
// enters the target, moves to (x, y) and to (x + 5, y + 5) in root
// coordinates, then drops (serving XdndSelection as text/uri-list) or leaves.
// Exit 0 when the target accepted and, for a drop, finished successfully.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* d;
Window source, target;
Atom xdnd_aware, xdnd_enter, xdnd_position, xdnd_status, xdnd_leave, xdnd_drop, xdnd_finished, xdnd_selection,
    action_copy, uri_list, targets_atom;
std::string uris;
bool served = false;
Time now = CurrentTime;

void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

void serve(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    Atom property = r.property != None ? r.property : r.target;
    if (r.target == uri_list) {
        XChangeProperty(d, r.requestor, property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
        reply.xselection.property = property;
        served = true;
    } else if (r.target == targets_atom) {
        Atom list[] = {targets_atom, uri_list};
        XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
        reply.xselection.property = property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
}

// Handles events until a client message of `type` arrives (its event is
// returned) or thirty seconds pass.
bool wait_for(Atom type, XClientMessageEvent* out, bool need_served = false) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool got = false;
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) serve(e.xselectionrequest);
            else if (e.type == PropertyNotify && e.xproperty.window == source) now = e.xproperty.time;
            else if (e.type == ClientMessage && e.xclient.message_type == type) {
                *out = e.xclient;
                got = true;
            }
        }
        if (got && (!need_served || served)) return true;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return false;
}

int fail(const char* what) {
    std::fprintf(stderr, "xdnd_source: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return fail("usage: xdnd_source <window> <x> <y> <uri> drop|leave");
    d = XOpenDisplay(nullptr);
    if (!d) return fail("no display");
    target = std::strtoul(argv[1], nullptr, 0);
    int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    uris = std::string(argv[4]) + "\r\n";
    bool drop = std::strcmp(argv[5], "drop") == 0;

    xdnd_aware = XInternAtom(d, "XdndAware", False);
    xdnd_enter = XInternAtom(d, "XdndEnter", False);
    xdnd_position = XInternAtom(d, "XdndPosition", False);
    xdnd_status = XInternAtom(d, "XdndStatus", False);
    xdnd_leave = XInternAtom(d, "XdndLeave", False);
    xdnd_drop = XInternAtom(d, "XdndDrop", False);
    xdnd_finished = XInternAtom(d, "XdndFinished", False);
    xdnd_selection = XInternAtom(d, "XdndSelection", False);
    action_copy = XInternAtom(d, "XdndActionCopy", False);
    uri_list = XInternAtom(d, "text/uri-list", False);
    targets_atom = XInternAtom(d, "TARGETS", False);

    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, target, xdnd_aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
            Success ||
        !data || n == 0) {
        return fail("the target is not XdndAware");
    }
    long version = std::min<long>(5, *reinterpret_cast<long*>(data));
    XFree(data);

    source = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    // A server time stamp for the selection: the time of a property change.
    XChangeProperty(d, source, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(d, False);
    XClientMessageEvent m{};
    {
        XEvent e;
        XWindowEvent(d, source, PropertyChangeMask, &e);
        now = e.xproperty.time;
    }
    XSetSelectionOwner(d, xdnd_selection, source, now);

    send(xdnd_enter, version << 24, static_cast<long>(uri_list), 0, 0);
    // First position: the target asks for the data; both answers are awaited
    // so that the next position finds the target informed.
    send(xdnd_position, 0, (x << 16) | y, static_cast<long>(now), static_cast<long>(action_copy));
    if (!wait_for(xdnd_status, &m, true)) return fail("no status (or no data request) for the first position");
    if (!(m.data.l[1] & 1)) return fail("the target refused the drag");
    send(xdnd_position, 0, ((x + 5) << 16) | (y + 5), static_cast<long>(now), static_cast<long>(action_copy));
    if (!wait_for(xdnd_status, &m)) return fail("no status for the second position");
    if (!drop) {
        send(xdnd_leave, 0, 0, 0, 0);
        XSync(d, False);
        std::printf("left\n");
        return 0;
    }
    served = false;
    send(xdnd_drop, 0, static_cast<long>(now), 0, 0);
    if (!wait_for(xdnd_finished, &m)) return fail("no XdndFinished");
    // Version 5: bit 0 of data.l[1] says the drop was accepted.
    if (version >= 5 && !(m.data.l[1] & 1)) return fail("the target did not accept the drop");
    if (!served) return fail("the target never asked for the data");
    std::printf("dropped\n");
    return 0;
}
