/*
 * Runs a private X server with its compositor and tray as child processes, and queries windows
 * over a separate Xlib connection. start() has to succeed before an XProbe is built, because the
 * probe and the later children find the server through the DISPLAY value that start() sets. Probe
 * queries about a window run under ProbeErrorTrap, so a window that has vanished gives an empty
 * result and does not end the process. Messages to the root window take another path:
 * watch_root_messages() subscribes, drain() moves queued events into messages_, and
 * saw_state_request() searches that list.
 */
#include "x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/wait_until.hpp"

extern char** environ;

namespace orvane::test {

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// The probe looks at other clients' windows, which can vanish between two
// requests. Xlib's error handler is process-wide and the default one (or
// GDK's, when the process also runs GTK) ends the process, so while a probe
// call runs its own display's errors are dropped and any other display's go
// on to the handler that was there before.
Display* trapped_display = nullptr;
XErrorHandler outer_handler = nullptr;
// Number of live traps. These globals have no lock, so probe calls must not run on two threads at
// once.
int trap_depth = 0;

// Xlib ignores the returned value. What matters is whether the error is passed on to
// outer_handler.
int drop_probe_errors(Display* d, XErrorEvent* e) {
    if (d == trapped_display) return 0;
    return outer_handler ? outer_handler(d, e) : 0;
}

class ProbeErrorTrap {
public:
    explicit ProbeErrorTrap(void* display) : display_(dpy(display)) {
        // Traps nest: find_toplevel() holds one while utf8_property() takes another, so the depth
        // goes 1, 2, 1. Only the outermost installs the handler; a second install would save
        // drop_probe_errors as its own outer_handler, and an error from another display would then
        // recurse without end.
        if (trap_depth++ > 0) return;
        trapped_display = display_;
        outer_handler = XSetErrorHandler(drop_probe_errors);
    }
    ~ProbeErrorTrap() {
        if (--trap_depth > 0) return;
        XSync(display_, False);  // errors of this call arrive before the handler goes
        XSetErrorHandler(outer_handler);
        trapped_display = nullptr;
        outer_handler = nullptr;
    }
    ProbeErrorTrap(const ProbeErrorTrap&) = delete;
    ProbeErrorTrap& operator=(const ProbeErrorTrap&) = delete;

private:
    Display* display_;
};

// Starts argv[0], looked up in PATH, with stdin from /dev/null and stdout going to stdout_fd or,
// when that is negative, to /dev/null. Returns the pid, which the caller has to reap, or -1. argv
// must not be empty.
int spawn(const std::vector<std::string>& argv, int stdout_fd = -1) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 does not inherit close-on-exec, so it stays open in the child
    // even when stdout_fd itself closes there.
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Opens a fresh connection for each check, using DISPLAY. A server that cannot be reached counts
// as "not owned", so a polling caller just tries again.
bool selection_owned(const std::string& name) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    Window owner = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False));
    XCloseDisplay(d);
    return owner != None;
}

}  // namespace

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return orvane::testing::wait_until(done, limit, std::chrono::milliseconds(20));
}

// Returns the exit code, or -1 also when the program was killed by a signal, including the SIGKILL
// sent once the limit is reached. For example, exit(3) gives 3 and a timeout gives -1. Output read
// before a timeout stays in `out`.
int run_program(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    int pid = spawn(argv, fds[1]);
    // The parent's write end has to go, or read() would never report end of file after the child
    // exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    auto end = Clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time is
        // computed afresh and decides whether to kill.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        if (out) out->append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ------------------------------------------------------------------ XSession

XSession::~XSession() { stop(); }

std::string XSession::start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    // Only the read end is closed on exec. Xvfb must inherit the write end, whose number it gets
    // as the -displayfd argument.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -noreset keeps the server's state when its last client disconnects, which happens here
    // whenever selection_owned() closes the only connection.
    int xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                      "+extension", "Composite", "-noreset"});
    close(fds[1]);
    if (xvfb < 0) {
        close(fds[0]);
        return "Xvfb did not start";
    }
    // Each child is recorded as soon as it runs, so stop() also cleans up after a start() that
    // failed halfway.
    pids_.push_back(xvfb);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    auto end = Clock::now() + std::chrono::seconds(60);
    // The number may come in pieces, so the newline marks its end: "99\n" becomes ":99". If Xvfb
    // exits first, read() returns 0 and the loop ends early.
    while (number.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return "Xvfb gave no display number";
    number.resize(number.find('\n'));
    display_ = ":" + number;
    // Must come before the next spawns, which pass on environ, and before any
    // XOpenDisplay(nullptr).
    setenv("DISPLAY", display_.c_str(), 1);

    // Plain compositing, no shadows: a shadow under a translucent window would
    // darken what the tests read as the desktop blended through it.
    int cm = spawn({"xcompmgr", "-n"});
    if (cm < 0) return "xcompmgr did not start";
    pids_.push_back(cm);
    if (!poll_until([] { return selection_owned("_NET_WM_CM_S0"); })) return "xcompmgr did not take _NET_WM_CM_S0";

    int tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "true", "--expand", "true", "--transparent", "false"});
    if (tray < 0) return "trayer did not start";
    pids_.push_back(tray);
    if (!poll_until([] { return selection_owned("_NET_SYSTEM_TRAY_S0"); })) {
        return "trayer did not take _NET_SYSTEM_TRAY_S0";
    }
    return {};
}

// Clients end before the server they are connected to. Each child is waited for, so none stays a
// zombie, and the cleared list makes a second call, such as the destructor's, do nothing.
void XSession::stop() {
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        kill(*it, SIGTERM);
        int status = 0;
        waitpid(*it, &status, 0);
    }
    pids_.clear();
}

// ------------------------------------------------------------------ XProbe

XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
    if (display_) XCloseDisplay(dpy(display_));
}

unsigned long XProbe::root() const { return DefaultRootWindow(dpy(display_)); }

unsigned long XProbe::atom(const std::string& name) { return XInternAtom(dpy(display_), name.c_str(), False); }

// Reads at most 1024 four-byte units, that is 4096 bytes. An absent property, a vanished window
// and a format other than 8 all give an empty string.
std::string XProbe::utf8_property(unsigned long window, const std::string& property) {
    ProbeErrorTrap trap(display_);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy(display_), window, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 8) {
        out.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    return out;
}

// An existing property whose format is not 32 gives an empty vector, not nullopt, so the result
// also serves as a presence test.
std::optional<std::vector<unsigned long>> XProbe::cardinals(unsigned long window, const std::string& property) {
    ProbeErrorTrap trap(display_);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy(display_), window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                           &n, &after, &data) != Success) {
        return std::nullopt;
    }
    if (type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::vector<unsigned long> out;
    if (format == 32) {
        // Xlib hands 32-bit items as (sign-extended) longs.
        auto* items = reinterpret_cast<unsigned long*>(data);
        // With 64-bit longs, an item of 0xFFFFFFFF arrives as -1; the mask turns it back into
        // 4294967295.
        for (unsigned long i = 0; i < n; ++i) out.push_back(items[i] & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return out;
}

std::vector<std::string> XProbe::atom_names(const std::vector<unsigned long>& atoms) {
    std::vector<std::string> out;
    for (auto a : atoms) {
        char* name = XGetAtomName(dpy(display_), a);
        // A missing name becomes an empty string, so result i still belongs to atom i.
        out.emplace_back(name ? name : "");
        if (name) XFree(name);
    }
    return out;
}

// Looks only at direct children of the root, in XQueryTree's bottom-to-top order, so of two
// windows with the same title the lower one is returned.
unsigned long XProbe::find_toplevel(const std::string& title) {
    ProbeErrorTrap trap(display_);
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy(display_), root(), &root_ret, &parent, &children, &n)) return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        std::string name = utf8_property(children[i], "_NET_WM_NAME");
        if (name.empty()) name = utf8_property(children[i], "WM_NAME");
        if (name == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// Walks the whole window tree depth first with an explicit stack. Windows that vanish on the way
// fail their queries and are passed over.
unsigned long XProbe::find_xembed_client() {
    ProbeErrorTrap trap(display_);
    std::vector<Window> todo{root()};
    while (!todo.empty()) {
        Window w = todo.back();
        todo.pop_back();
        if (w != root() && cardinals(w, "_XEMBED_INFO")) {
            auto g = geometry(w);
            // A window one pixel wide or not yet viewable does not count, so callers can poll
            // until the icon is really laid out.
            if (g && g->viewable && g->width > 1) return w;
        }
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy(display_), w, &root_ret, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return 0;
}

std::optional<XGeometry> XProbe::geometry(unsigned long window) {
    ProbeErrorTrap trap(display_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy(display_), window, &a)) return std::nullopt;
    XGeometry g;
    Window child;
    // The attributes give a position relative to the parent, so the window's origin is translated
    // to root coordinates: (5, 5) inside a parent at (100, 0) becomes (105, 5).
    if (!XTranslateCoordinates(dpy(display_), window, root(), 0, 0, &g.x, &g.y, &child)) return std::nullopt;
    g.width = a.width;
    g.height = a.height;
    g.depth = a.depth;
    g.viewable = a.map_state == IsViewable;
    return g;
}

std::optional<std::pair<int, int>> XProbe::min_size(unsigned long window) {
    ProbeErrorTrap trap(display_);
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(dpy(display_), window, &hints, &supplied)) return std::nullopt;
    // Size hints can exist without a minimum; min_width and min_height mean something only when
    // this flag is set.
    if (!(hints.flags & PMinSize)) return std::nullopt;
    return std::make_pair(hints.min_width, hints.min_height);
}

void XProbe::request_close(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window. That client
    // decides when to close, so callers have to watch exists() afterwards.
    XSendEvent(dpy(display_), window, False, NoEventMask, &e);
    XFlush(dpy(display_));
}

bool XProbe::exists(unsigned long window) {
    ProbeErrorTrap trap(display_);
    XWindowAttributes a;
    return XGetWindowAttributes(dpy(display_), window, &a) != 0;
}

// Descends from the root through the child under the pointer at each level, until it meets
// `window` or runs out of children. Windows covering the target therefore make it a miss, even
// when the pointer is inside its rectangle.
bool XProbe::pointer_within(unsigned long window) {
    // A window on the way down may be destroyed meanwhile: that is a miss.
    ProbeErrorTrap trap(display_);
    Window at = root();
    bool within = false;
    for (;;) {
        if (at == window) {
            within = true;
            break;
        }
        Window root_ret, child = None;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(dpy(display_), at, &root_ret, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
        at = child;
    }
    return within;
}

void XProbe::watch_root_messages() {
    XSelectInput(dpy(display_), root(), SubstructureNotifyMask);
    // Once this returns the server has applied the selection, so messages sent afterwards are not
    // missed.
    XSync(dpy(display_), False);
    messages_.clear();
}

void XProbe::drain() {
    Display* d = dpy(display_);
    // The round trip brings in every event the server generated before it, so messages already
    // delivered are seen by this call.
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != ClientMessage) continue;
        Message m{e.xclient.window, e.xclient.message_type, {}};
        for (int i = 0; i < 5; ++i) m.data[i] = e.xclient.data.l[i];
        messages_.push_back(m);
    }
}

bool XProbe::saw_state_request(unsigned long window, const std::string& state) {
    drain();
    unsigned long type = atom("_NET_WM_STATE");
    long wanted = static_cast<long>(atom(state));
    for (const auto& m : messages_) {
        // Action 1 is "add"; remove and toggle do not match. One message can name two states, as
        // when both maximized directions are requested together, so either slot may hold the
        // wanted atom.
        if (m.window == window && m.type == type && m.data[0] == 1 && (m.data[1] == wanted || m.data[2] == wanted)) {
            return true;
        }
    }
    return false;
}

}  // namespace orvane::test
