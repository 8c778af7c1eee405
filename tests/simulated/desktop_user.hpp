// A user at the test's private X display, seen from outside the program:
// the screen's pixels (XGetImage of the composited root), whole-screen
// screenshots saved as PNG, clicks, wheel turns and keys through xdotool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "integration/gtk/x_session.hpp"
#include "platform/os.hpp"
#include "simulated/simulated_android.hpp"

namespace orvane::simulated {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

    Rgb at(int x, int y) const;
    // Pixels within `tolerance` of the colour on every channel.
    std::size_t count_near(Rgb colour, int tolerance = 24) const;
    // The smallest box holding every pixel near the colour; none when there is none.
    std::optional<test::XGeometry> box_of(Rgb colour, int tolerance = 24) const;
    std::size_t count_darker_than(int luminance) const;
    // The same by any test of a pixel's colour.
    std::size_t count_if(const std::function<bool(Rgb)>& test) const;
    std::optional<test::XGeometry> box_if(const std::function<bool(Rgb)>& test) const;
    bool operator==(const Picture&) const = default;
};

class DesktopUser {
public:
    // Screenshots go to `shots` (created).
    DesktopUser(const std::string& display, os::Path shots);
    ~DesktopUser();
    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;
    bool ok() const { return display_ != nullptr; }

    test::XProbe& probe() { return probe_; }
    // A shown top-level window with this title.
    std::optional<test::XGeometry> shown(const std::string& title);
    unsigned long window(const std::string& title) { return probe_.find_toplevel(title); }

    // The screen's pixels in a box (root coordinates).
    Picture capture(const test::XGeometry& box);
    // The whole screen into shots/<name>.png.
    void screenshot(const std::string& name);
    // A captured picture into shots/<name>.png.
    void save(const Picture& picture, const std::string& name);

    void click(int x, int y, int button = 1);
    // A quick left click at (x, y) made through the X server's test
    // extension from this process: when the server got the press (the
    // request goes out at that moment and is handled as it arrives).
    std::chrono::steady_clock::time_point tap(int x, int y);
    void key(const std::string& chord);
    // One notch of the wheel over (x, y): down is towards the user.
    void wheel_down(int x, int y) { click(x, y, 5); }

private:
    std::string display_name_;
    void* display_ = nullptr;
    os::Path shots_;
    test::XProbe probe_;
};

}  // namespace orvane::simulated
