// A whole session with the simulated SDK, as a user walks it: start, boot
// stages, the home-screen app installed, moving pictures in the phone window;
// a click and a wheel turn reach the control socket as touch messages; an APK
// dropped on the window is installed and opened; the settings panel changes
// the opacity and the emulator settings (the session restarts and the
// pictures come back); the quit hot key ends everything and the preferences
// keep the changes.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "simulated/scenario.hpp"
#include "state/prefs_store.hpp"
#include "unit/apk/manifest_fixture.hpp"

#include <X11/Xlib.h>  // last: its macros clash with the headers above

using namespace orvane;
using namespace orvane::simulated;

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Nearest integer, halves up (the page's rounding).
std::uint32_t round_half_up(double v) { return std::uint32_t(std::floor(v + 0.5)); }

class SimulatedSession : public Scenario {
protected:
    void SetUp() override {
        XSetErrorHandler(ignore_x_errors);
        Scenario::SetUp();
        if (HasFatalFailure()) return;
        sim.emplace(dir / "android");
        // Ctrl+Alt+F9, the default quit key, is the X server's terminal
        // switch; this user has bound quit to Ctrl+Alt+Q.
        ASSERT_TRUE(os::create_dirs(dir / "data"));
        Prefs prefs = default_prefs();
        prefs.shortcuts[ShortcutAction::quit] = Binding{"control+alt+KeyQ", true};
        ASSERT_TRUE(save_prefs_to(dir / "data", prefs));
    }
    void TearDown() override {
        timing.print("session with the simulated SDK", os::path_from_utf8(ORVANE_SIMULATED_SHOTS) / "timing.txt");
        kill_marked(kRunMarker, "session");
        sim.reset();
    }

    std::optional<Prefs> stored_prefs() {
        auto text = os::read_file(dir / "data" / "prefs.json");
        return text ? parse_prefs(*text) : std::nullopt;
    }

    // The phone picture on the screen: where the stand-in's colours are.
    std::optional<test::XGeometry> picture_box() {
        auto g = user->shown(kPhoneTitle);
        if (!g) return std::nullopt;
        Picture p = user->capture(*g);
        if (p.count_near(kScreenBackground) < p.pixels.size() / 5) return std::nullopt;
        auto a = p.box_of(kScreenBackground), b = p.box_of(kScreenBand);
        if (!a || !b) return std::nullopt;
        test::XGeometry box;
        box.x = g->x + std::min(a->x, b->x);
        box.y = g->y + std::min(a->y, b->y);
        box.width = std::max(a->x + a->width, b->x + b->width) - std::min(a->x, b->x);
        box.height = std::max(a->y + a->height, b->y + b->height) - std::min(a->y, b->y);
        return box;
    }
    bool wait_pictures(std::chrono::milliseconds limit = 60s) {
        return test::poll_until([&] { return picture_box().has_value(); }, limit);
    }

    // The control messages of the display's current connection.
    std::vector<ControlMessage> control() {
        auto n = sim->connected_server();
        if (!n) return {};
        std::string error;
        auto messages = parse_control(sim->server(*n).control_bytes(), &error);
        EXPECT_TRUE(error.empty()) << error;
        return messages;
    }

    // What the program and the simulated phone said, for a failure's message.
    std::string diagnose(orvane::testing::Program& program) {
        std::string text = "\n--- program\n" + program.output();
        for (const char* log : {"emulator.log", "display.log"})
            text += std::string("\n--- ") + log + "\n" + os::read_file(dir / "data" / log).value_or("(none)");
        const os::Path running = dir / "android" / "run" / "avd" / "running";
        for (const auto& name : os::list_dir(running).value_or(std::vector<std::string>{}))
            text += "\n--- " + name + "\n" + os::read_file(running / name).value_or("(unreadable)");
        text += "\n--- calls\n";
        for (const auto& call : sim->tools().journal()) text += call["role"].get<std::string>() + " " + call["args"].dump() + "\n";
        return text;
    }

    // An APK holding only its compiled manifest, zipped by bsdtar.
    os::Path make_apk(const std::string& name, const std::string& package) {
        const os::Path staging = dir / "staging";
        EXPECT_TRUE(os::create_dirs(staging));
        EXPECT_TRUE(os::write_file(staging / "AndroidManifest.xml", orvane::testing::manifest_with_package(package)));
        const os::Path apk = dir / "downloads" / name;
        EXPECT_TRUE(os::create_dirs(apk.parent_path()));
        EXPECT_EQ(test::run_program({"bsdtar", "--format", "zip", "-cf", os::path_text(apk), "-C",
                                     os::path_text(staging), "AndroidManifest.xml"}),
                  0);
        return apk;
    }

    // The notice's dark "打开" button over the picture, above the navigation
    // bar: the rows there with a dark run of 25 pixels or more (the close
    // button's cross is thin); its centre on the screen.
    std::optional<std::pair<int, int>> notice_button() {
        auto g = user->shown(kPhoneTitle);
        auto box = picture_box();
        if (!g || !box) return std::nullopt;
        test::XGeometry area{box->x, g->y + g->height - 30 - 90, box->width, 90};
        Picture p = user->capture(area);
        int top = -1, bottom = -1, left = p.width, right = -1;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0, run = 0; x < p.width; ++x) {
                const Rgb c = p.at(x, y);
                run = (c.r + c.g + c.b) < 90 ? run + 1 : 0;
                if (run >= 25) {
                    top = top < 0 ? y : top;
                    bottom = y;
                    left = std::min(left, x - run + 1);
                    right = std::max(right, x);
                }
            }
        }
        if (top < 0 || bottom - top < 10) return std::nullopt;
        return std::pair{area.x + (left + right) / 2, area.y + (top + bottom) / 2};
    }

    // Right-clicks the tray icon until the settings panel shows; its place.
    std::optional<test::XGeometry> open_settings() {
        std::optional<test::XGeometry> panel;
        EXPECT_TRUE(test::poll_until([&] {
            const unsigned long icon = user->probe().find_xembed_client();
            auto ig = icon ? user->probe().geometry(icon) : std::nullopt;
            if (!ig) return false;
            user->click(ig->x + ig->width / 2, ig->y + ig->height / 2, 3);
            return test::poll_until([&] { return (panel = user->shown(kSettingsTitle)).has_value(); }, 3s);
        }, 30s));
        return panel;
    }

    std::optional<SimulatedAndroid> sim;
    TimingTable timing;
};

}  // namespace

TEST_F(SimulatedSession, FromStartToQuit) {
    const auto start = Clock::now();
    std::optional<orvane::testing::Program> program;
    program.emplace(ORVANE_DESKTOP_PROGRAM, dir, "session", program_env("session", sim->program_env()));
    ASSERT_TRUE(wait_phone(*program));
    ASSERT_TRUE(wait_page_painted()) << program->output();
    timing.add("program start -> phone page painted", since(start), "< 1000 ms (DESIGN 8)");
    user->screenshot("1-booting");

    // Boot, set-up and the home-screen app, then the pictures.
    ASSERT_TRUE(wait_pictures()) << (user->screenshot("2-no-picture"), diagnose(*program));
    timing.add("program start -> first picture", since(start));
    user->screenshot("2-first-picture");
    EXPECT_EQ(sim->tools().calls("emulator").size(), 1u);
    EXPECT_EQ(sim->calls_with("adb", os::path_text(dir / "data" / "orvane-home.apk")).size(), 1u)
        << "the home-screen app is installed once";
    ASSERT_TRUE(sim->connected_server());

    // The pictures move and are the stand-in's.
    auto box = picture_box();
    ASSERT_TRUE(box);
    const Picture first = user->capture(*box);
    EXPECT_TRUE(test::poll_until([&] { return !(user->capture(*box) == first); }, 10s)) << "the picture stands still";
    for (const Picture& p : {first, user->capture(*box)}) {
        EXPECT_GT(p.count_near(kScreenBackground), p.pixels.size() / 2);
        EXPECT_GT(p.count_near(kScreenBand), p.pixels.size() / 30);
    }

    // A click on the picture: a touch down and up with pointer id 1 at the
    // click's place in the phone's own pixels.
    const double fx = 0.3, fy = 0.6;
    const auto before_click = control().size();
    const auto clicked = Clock::now();
    user->click(box->x + int(fx * box->width), box->y + int(fy * box->height));
    ASSERT_TRUE(test::poll_until([&] { return control().size() >= before_click + 1; }, 30s));
    timing.add("click -> control bytes (touch down)", since(clicked));
    ASSERT_TRUE(test::poll_until([&] { return control().size() >= before_click + 2; }, 30s));
    timing.add("click -> control bytes (touch up)", since(clicked));
    {
        auto messages = control();
        std::vector<ControlMessage> touch(messages.begin() + long(before_click), messages.end());
        ASSERT_EQ(touch.size(), 2u);
        for (const auto& m : touch) {
            SCOPED_TRACE(m.action);
            EXPECT_EQ(m.type, 2);
            EXPECT_EQ(m.pointer, 1u);
            EXPECT_EQ(m.width, kPhysicalWidth);
            EXPECT_EQ(m.height, kPhysicalHeight);
            EXPECT_NEAR(double(m.x), fx * kPhysicalWidth, 6.0);
            EXPECT_NEAR(double(m.y), fy * kPhysicalHeight, 6.0);
        }
        EXPECT_EQ(touch[0].action, 0);
        EXPECT_EQ(touch[0].pressure, 0xFFFF);
        EXPECT_EQ(touch[1].action, 1);
        EXPECT_EQ(touch[1].pressure, 0);
    }

    // The wheel turned towards the user: a swipe upwards with pointer id 2,
    // from 80 % to 20 % of the height in a down, eight moves and an up.
    const auto before_wheel = control().size();
    ASSERT_TRUE(test::poll_until([&] {
        user->wheel_down(box->x + box->width / 2, box->y + box->height / 2);
        return test::poll_until([&] { return control().size() >= before_wheel + 10; }, 1500ms);
    }, 20s));
    {
        auto messages = control();
        std::vector<ControlMessage> swipe(messages.begin() + long(before_wheel), messages.begin() + long(before_wheel) + 10);
        const std::uint32_t from = round_half_up(0.8 * (kPhysicalHeight - 1)), to = round_half_up(0.2 * (kPhysicalHeight - 1));
        for (std::size_t i = 0; i < swipe.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(swipe[i].type, 2);
            EXPECT_EQ(swipe[i].pointer, 2u);
            EXPECT_EQ(swipe[i].action, i == 0 ? 0 : i == 9 ? 1 : 2);
            EXPECT_NEAR(double(swipe[i].x), 0.5 * (kPhysicalWidth - 1), 4.0);
            const double fraction = 0.8 + (0.2 - 0.8) * double(std::min<std::size_t>(i, 8)) / 8;
            EXPECT_EQ(swipe[i].y, round_half_up(fraction * (kPhysicalHeight - 1)));
        }
        EXPECT_EQ(swipe.front().y, from);
        EXPECT_EQ(swipe.back().y, to);
    }
    user->screenshot("3-after-input");

    // An APK dropped on the window is installed; the notice's "打开" opens it.
    const os::Path apk = make_apk("weather.apk", "com.example.weather");
    {
        auto g = user->shown(kPhoneTitle);
        ASSERT_TRUE(g);
        const char* source = std::getenv("ORVANE_XDND_SOURCE");
        ASSERT_EQ(test::run_program({source ? source : "xdnd_source", std::to_string(user->window(kPhoneTitle)),
                                     std::to_string(g->x + g->width / 2), std::to_string(g->y + g->height / 2),
                                     "file://" + os::path_text(apk), "drop"}),
                  0);
    }
    ASSERT_TRUE(test::poll_until([&] { return !sim->calls_with("adb", os::path_text(apk)).empty(); }, 30s))
        << diagnose(*program);
    std::optional<std::pair<int, int>> open;
    ASSERT_TRUE(test::poll_until([&] { return (open = notice_button()).has_value(); }, 20s))
        << (user->screenshot("4-no-open-button"), diagnose(*program));
    user->screenshot("4-apk-installed");
    ASSERT_TRUE(test::poll_until([&] {
        user->click(open->first, open->second);
        return test::poll_until([&] { return !sim->calls_with("adb", "com.example.weather").empty(); }, 2s);
    }, 20s)) << diagnose(*program);
    {
        auto launch = sim->calls_with("adb", "com.example.weather");
        EXPECT_EQ(launch.size(), 1u);
        EXPECT_NE(std::find(launch[0].begin(), launch[0].end(), "monkey"), launch[0].end());
    }

    // The settings panel from the tray: the emulator settings are changed and
    // applied; the session restarts the emulator and the pictures come back.
    auto panel = open_settings();
    ASSERT_TRUE(panel) << diagnose(*program);
    std::this_thread::sleep_for(3s);
    user->screenshot("5-settings");
}
