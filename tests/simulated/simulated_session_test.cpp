// A whole session with the simulated SDK, as a user walks it: start, boot
// stages, the home-screen app installed, moving pictures in the phone window;
// a click and a wheel turn reach the control socket as touch messages; an APK
// dropped on the window is installed and opened; the settings panel's kernel
// tab applies more memory, which restarts the emulator with it (the pictures
// come back); the panel lowers the opacity; the quit hot key ends everything
// and the preferences keep the changes.
#include <unistd.h>

#include "simulated/phone_scenario.hpp"

using namespace orvane;
using namespace orvane::simulated;

namespace {

// Nearest integer, halves up (the page's rounding).
std::uint32_t round_half_up(double v) { return std::uint32_t(std::floor(v + 0.5)); }

class SimulatedSession : public PhoneScenario {};

}  // namespace

TEST_F(SimulatedSession, FromStartToQuit) {
    auto program = start_program("session");
    const auto start = launched;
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

    // The first click on the picture: a touch down and up with pointer id 1
    // at the click's place in the phone's own pixels. Timed from the X
    // server's press to each message's arrival at the control socket.
    const double fx = 0.3, fy = 0.6;
    const auto before_click = control().size();
    ASSERT_TRUE(sim->connected_server());
    const auto& server = sim->server(*sim->connected_server());
    const std::size_t before_bytes = server.control_bytes().size();
    const auto pressed = user->tap(box->x + int(fx * box->width), box->y + int(fy * box->height));
    ASSERT_TRUE(test::poll_until([&] { return control().size() >= before_click + 2; }, 30s));
    {
        constexpr std::size_t kTouchBytes = 32;
        const auto down = server.control_reached(before_bytes + kTouchBytes);
        const auto up = server.control_reached(before_bytes + 2 * kTouchBytes);
        ASSERT_TRUE(down && up);
        auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
        timing.add("click (X press) -> touch down at the socket", ms(*down - pressed));
        timing.add("click (X press) -> touch up at the socket", ms(*up - pressed));
        timing.add("first tap: touch down -> touch up", ms(*up - *down), "< 50 ms (DESIGN 8)");
    }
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

    // The settings panel from the tray, its "内核" tab: the memory one size
    // up (its label focuses the choice, the arrow key moves it) and "应用".
    // The stored emulator settings have it, the first emulator is stopped
    // and the next one starts with it, and the pictures come back.
    auto panel = open_settings();
    ASSERT_TRUE(panel) << diagnose(*program);
    user->screenshot("5-settings");
    const std::uint16_t memory_before = stored_prefs()->emulator.memory_mib;
    ASSERT_TRUE(choose_tab(kKernelTab)) << (user->screenshot("6-no-kernel-tab"), diagnose(*program));
    // The apply button turns black once the form differs from the stored
    // settings (looked at left of its text).
    auto apply_enabled = [&] {
        auto panel_now = user->shown(kSettingsTitle);
        if (!panel_now) return false;
        Picture button = user->capture({panel_now->x + kApply.first - 22, panel_now->y + kApply.second - 8, 7, 16});
        return button.count_darker_than(60) > button.pixels.size() / 2;
    };
    EXPECT_FALSE(apply_enabled());
    ASSERT_TRUE(test::poll_until([&] {
        auto panel_now = user->shown(kSettingsTitle);
        if (!panel_now) return false;
        user->click(panel_now->x + kMemoryLabel.first, panel_now->y + kMemoryLabel.second);
        user->key("Down");
        return test::poll_until(apply_enabled, 2s);
    }, 20s)) << (user->screenshot("6-kernel-unchanged"), diagnose(*program));
    user->screenshot("6-kernel-changed");

    const auto applied = Clock::now();
    std::optional<Prefs> applied_prefs;
    ASSERT_TRUE(test::poll_until([&] {
        auto panel_now = user->shown(kSettingsTitle);
        if (!panel_now) return false;
        user->click(panel_now->x + kApply.first, panel_now->y + kApply.second);
        return test::poll_until([&] { return (applied_prefs = stored_prefs()) && applied_prefs->emulator.memory_mib != memory_before; },
                                2s);
    }, 20s)) << diagnose(*program);
    EXPECT_GT(applied_prefs->emulator.memory_mib, memory_before);
    ASSERT_TRUE(test::poll_until([&] { return sim->tools().calls("emulator").size() == 2; }, 60s)) << diagnose(*program);
    EXPECT_EQ(sim->calls_with("adb", "kill").size(), 1u) << "the first emulator is stopped through its console";
    {
        const auto calls = sim->tools().calls("emulator");
        auto memory_of = [](const std::vector<std::string>& args) {
            auto at = std::find(args.begin(), args.end(), "-memory");
            return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string("(none)");
        };
        EXPECT_EQ(memory_of(calls[0]), std::to_string(memory_before));
        EXPECT_EQ(memory_of(calls[1]), std::to_string(applied_prefs->emulator.memory_mib));
    }
    ASSERT_TRUE(test::poll_until([&] { return sim->connected_server() == 1u && picture_box().has_value(); }, 60s))
        << (user->screenshot("7-no-picture-after-restart"), diagnose(*program));
    timing.add("kernel settings applied -> pictures again", since(applied));
    user->screenshot("7-restarted");

    // The opacity slider: the stored opacity falls and the window follows.
    auto opacity = lower_opacity();
    ASSERT_TRUE(opacity) << diagnose(*program);
    EXPECT_TRUE(window_opacity_is(*opacity)) << "opacity " << int(*opacity);
    EXPECT_TRUE(window_drawn_at(*opacity));
    user->screenshot("8-opacity");

    // The quit hot key: exit code 0 within 30 s, nothing of the run left.
    std::set<int> groups;
    for (const auto& p : processes_marked(kRunMarker, marked("session"))) groups.insert(p.pgid);
    groups.erase(::getpgrp());  // the program's own, shared with the test
    ASSERT_TRUE(quit_by_hot_key(*program)) << diagnose(*program);
    EXPECT_EQ(program->exit_code(), 0) << diagnose(*program);
    EXPECT_TRUE(test::poll_until([&] {
        return processes_marked(kRunMarker, marked("session")).empty() && processes_in_groups(groups).empty();
    }, 5s)) << describe(processes_marked(kRunMarker, marked("session"))) << " / " << describe(processes_in_groups(groups));
    EXPECT_TRUE(sim->emulator_pids().empty()) << "an emulator screen is left";
    EXPECT_TRUE(sim->tools().devices().empty()) << "an emulator is left";

    // The preferences hold the changes.
    auto stored = stored_prefs();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->opacity, *opacity);
    EXPECT_EQ(stored->shortcuts[ShortcutAction::quit].key, "control+alt+KeyQ");
}
