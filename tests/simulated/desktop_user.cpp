/*
 * Looks at and acts on an X display from outside the program under test. A capture turns a screen
 * box into a Picture of packed 0xRRGGBB values, whose methods count or box matching pixels by
 * plain arithmetic, without X. Captures and taps share one Xlib connection opened by the
 * constructor, so ok() must hold before either is used; clicks, keys and PNG files go through
 * external programs whose non-zero exit codes fail the running test.
 */
#include "simulated/desktop_user.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace orvane::simulated {

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// The probes walk the window tree while the program creates and destroys
// windows; a window gone between two requests is no failure of the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The tolerance is inclusive and applies to each channel separately: with red 32 and tolerance 24,
// red values 8 to 56 match.
bool near(std::uint32_t p, Rgb c, int tolerance) {
    const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
    return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance;
}

}  // namespace

Rgb Picture::at(int x, int y) const {
    // vector::at throws past the last pixel, but it checks only the combined index, so x must stay
    // below width.
    const std::uint32_t p = pixels.at(std::size_t(y) * width + x);
    return {int(p >> 16) & 255, int(p >> 8) & 255, int(p) & 255};
}

std::size_t Picture::count_near(Rgb colour, int tolerance) const {
    return std::size_t(std::count_if(pixels.begin(), pixels.end(),
                                     [&](std::uint32_t p) { return near(p, colour, tolerance); }));
}

std::optional<test::XGeometry> Picture::box_of(Rgb colour, int tolerance) const {
    // Packs the colour again so that box_of and count_near share one matching rule.
    return box_if([&](Rgb c) { return near((std::uint32_t(c.r) << 16) | (c.g << 8) | c.b, colour, tolerance); });
}

std::size_t Picture::count_if(const std::function<bool(Rgb)>& test) const {
    std::size_t n = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) n += test(at(x, y));
    return n;
}

std::optional<test::XGeometry> Picture::box_if(const std::function<bool(Rgb)>& test) const {
    // The box starts inside out, so the first match sets all four edges; right still being -1
    // afterwards means nothing matched.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (test(at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return std::nullopt;
    test::XGeometry g;
    g.x = left;
    g.y = top;
    // Both edges are inclusive: matches in columns 3 to 7 give a width of 5.
    g.width = right - left + 1;
    g.height = bottom - top + 1;
    return g;
}

std::size_t Picture::count_darker_than(int luminance) const {
    return std::size_t(std::count_if(pixels.begin(), pixels.end(), [&](std::uint32_t p) {
        const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
        // Integer weights summing to 1000, rounded down: (32, 96, 192) gives 87808 / 1000 = 87,
        // which counts as darker than 88 but not than 87.
        return (r * 299 + g * 587 + b * 114) / 1000 < luminance;
    }));
}

DesktopUser::DesktopUser(const std::string& display, os::Path shots)
    : display_name_(display), display_(XOpenDisplay(display.c_str())), shots_(std::move(shots)) {
    // The handler is process-wide, not per connection. Xlib's default one would exit the test
    // process on the first error.
    XSetErrorHandler(ignore_x_errors);
    (void)os::create_dirs(shots_);
}

DesktopUser::~DesktopUser() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::optional<test::XGeometry> DesktopUser::shown(const std::string& title) {
    // A window id of 0 means no such window, and a window that exists but is not viewable is
    // reported as absent too.
    unsigned long w = probe_.find_toplevel(title);
    auto g = w ? probe_.geometry(w) : std::nullopt;
    return g && g->viewable ? g : std::nullopt;
}

Picture DesktopUser::capture(const test::XGeometry& box) {
    Picture p;
    Display* d = dpy(display_);
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    // XGetImage fails with BadMatch for an area reaching outside the root window. On a 1280 pixel
    // wide screen, x 1270 with width 50 is cut to 10 columns.
    const int x = std::clamp(box.x, 0, sw), y = std::clamp(box.y, 0, sh);
    const int w = std::clamp(box.width, 0, sw - x), h = std::clamp(box.height, 0, sh - y);
    // An empty picture also stands for a failed grab; at() throws on it, and comparing a count
    // with pixels.size() holds trivially at 0.
    if (w == 0 || h == 0) return p;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return p;
    p.width = w;
    p.height = h;
    p.pixels.resize(std::size_t(w) * h);
    // Bits above the colour are dropped, since comparing two pictures compares the whole values.
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) p.pixels[std::size_t(row) * w + col] = XGetPixel(image, col, row) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

void DesktopUser::screenshot(const std::string& name) {
    std::string out;
    const int code = test::run_program(
        {"import", "-display", display_name_, "-window", "root", os::path_text(shots_ / (name + ".png"))}, &out);
    EXPECT_EQ(code, 0) << "screenshot " << name << ": " << out;
}

void DesktopUser::save(const Picture& picture, const std::string& name) {
    std::string ppm = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    for (std::uint32_t p : picture.pixels) {
        // The cast keeps the low byte of each shift, so 0x2060C0 is written as 20, 60, C0, the
        // channel order of binary PPM.
        ppm += char(p >> 16);
        ppm += char(p >> 8);
        ppm += char(p);
    }
    const os::Path raw = shots_ / (name + ".ppm");
    // A failed write returns here, before the conversion; a failed conversion still lets the raw
    // file be removed.
    ASSERT_TRUE(os::write_file(raw, ppm));
    EXPECT_EQ(test::run_program({"convert", os::path_text(raw), os::path_text(shots_ / (name + ".png"))}), 0);
    (void)os::remove_file(raw);
}

void DesktopUser::click(int x, int y, int button) {
    EXPECT_EQ(test::run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                                 std::to_string(button)}),
              0);
}

std::chrono::steady_clock::time_point DesktopUser::tap(int x, int y) {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    // Waits until the server has handled the motion, so that the move neither counts in the
    // measured time nor leaves the press at the old position.
    XSync(d, False);
    const auto pressed = std::chrono::steady_clock::now();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    // Sends the press at once without waiting for a reply; otherwise it could sit in Xlib's buffer
    // until the release.
    XFlush(d);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return pressed;
}

void DesktopUser::key(const std::string& chord) { EXPECT_EQ(test::run_program({"xdotool", "key", chord}), 0); }

}  // namespace orvane::simulated
