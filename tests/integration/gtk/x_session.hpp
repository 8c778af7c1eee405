// A private X display for desktop tests: Xvfb (readiness through -displayfd),
// xcompmgr as the compositor and trayer as the system tray, each waited for
// through the X selection it takes. XProbe reads what the X server knows
// about windows, independently of the toolkit under test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or the time is up; true when it held.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

class XSession {
public:
    XSession() = default;
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts Xvfb (width x height x 24), then xcompmgr and trayer; sets DISPLAY.
    // Empty on success, else what failed.
    std::string start(int width, int height);
    void stop();
    const std::string& display() const { return display_; }

private:
    std::vector<int> pids_;  // started children, stopped in reverse order
    std::string display_;
};

// Runs a program to its end (stdout kept); -1 when it could not start.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

struct XGeometry {
    int x = 0, y = 0;  // relative to the root window
    int width = 0, height = 0;
    int depth = 0;
    bool viewable = false;
};

// One connection of its own to the test display.
class XProbe {
public:
    XProbe();
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    bool ok() const { return display_ != nullptr; }

    unsigned long root() const;
    // A top-level window whose _NET_WM_NAME (or WM_NAME) is `title`; 0 when none.
    unsigned long find_toplevel(const std::string& title);
    // The first viewable window anywhere carrying _XEMBED_INFO (a tray icon).
    unsigned long find_xembed_client();
    std::optional<XGeometry> geometry(unsigned long window);
    // 32-bit items of a property (CARDINAL / ATOM); none when it is absent.
    std::optional<std::vector<unsigned long>> cardinals(unsigned long window, const std::string& property);
    std::string utf8_property(unsigned long window, const std::string& property);
    std::optional<std::pair<int, int>> min_size(unsigned long window);
    std::vector<std::string> atom_names(const std::vector<unsigned long>& atoms);
    unsigned long atom(const std::string& name);

    // True when the X server has the pointer over `window` or a window inside
    // it, so a click there reaches it.
    bool pointer_within(unsigned long window);

    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    void request_close(unsigned long window);
    bool exists(unsigned long window);

    // Client messages that clients send to the root window (as window managers
    // receive them): records them from now on.
    void watch_root_messages();
    // True once a _NET_WM_STATE "add" message for `window` naming `state` arrived.
    bool saw_state_request(unsigned long window, const std::string& state);

private:
    void drain();
    void* display_ = nullptr;
    struct Message {
        unsigned long window;
        unsigned long type;
        long data[5];
    };
    std::vector<Message> messages_;
};

}  // namespace orvane::test
