// The scenarios with the simulated SDK: the environment, the preferences of
// a user who bound quit to Ctrl+Alt+Q, and what such a user looks at and does.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

#include "simulated/scenario.hpp"
#include "state/prefs_store.hpp"
#include "support/manifest_fixture.hpp"

namespace orvane::simulated {

class PhoneScenario : public Scenario {
protected:
    void SetUp() override {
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
        timing.print(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                     os::path_from_utf8(ORVANE_SIMULATED_SHOTS) / "timing.txt");
        for (const auto& run : runs) kill_marked(kRunMarker, marked(run));
        sim.reset();
    }

    // Starts the program for a run with this name, in the simulated environment.
    std::unique_ptr<orvane::testing::Program> start_program(const std::string& run) {
        runs.push_back(run);
        return launch(run, sim->program_env());
    }

    // Places in the settings panel's page, from its top left corner.
    static constexpr std::pair<int, int> kRegularTab{132, 18}, kKernelTab{170, 18};
    // On the kernel tab: the memory choice's label, and "应用".
    static constexpr std::pair<int, int> kMemoryLabel{174, 140}, kApply{277, 352};

    // The selected tab is white, the others are on the tab bar's grey: looked
    // at in the tab's padding, left of its text.
    bool tab_selected(const test::XGeometry& panel, std::pair<int, int> tab) {
        Picture p = user->capture({panel.x + tab.first - 14, panel.y + tab.second - 4, 2, 8});
        return !p.pixels.empty() && p.count_if([](Rgb c) { return c.r > 251 && c.g > 251 && c.b > 251; }) == p.pixels.size();
    }
    // Clicks a tab of the open settings panel until it is the selected one;
    // the panel's place once it has settled (it fits each tab's height).
    std::optional<test::XGeometry> choose_tab(std::pair<int, int> tab) {
        if (!test::poll_until([&] {
                auto panel = user->shown(kSettingsTitle);
                if (!panel) return false;
                if (tab_selected(*panel, tab)) return true;
                user->click(panel->x + tab.first, panel->y + tab.second);
                return test::poll_until([&] {
                    auto now = user->shown(kSettingsTitle);
                    return now && tab_selected(*now, tab);
                }, 2s);
            }, 30s))
            return std::nullopt;
        return settled_settings();
    }

    // Drags the opacity slider of the settings panel until a lower opacity is
    // stored; that opacity.
    std::optional<std::uint8_t> lower_opacity() {
        if (!open_settings() || !choose_tab(kRegularTab)) return std::nullopt;
        std::optional<Prefs> stored;
        if (!test::poll_until([&] {
                auto panel = user->shown(kSettingsTitle);
                if (!panel) return false;
                user->click(panel->x + 162, panel->y + 178);  // the middle of the opacity slider
                return test::poll_until([&] { return (stored = stored_prefs()) && stored->opacity < 100; }, 2s);
            }, 30s))
            return std::nullopt;
        // The panel shows it: the slider's track right of the middle is no
        // longer filled (dark) but bare (light grey).
        EXPECT_TRUE(test::poll_until([&] {
            auto panel = user->shown(kSettingsTitle);
            if (!panel) return false;
            Picture track = user->capture({panel->x + 225, panel->y + 177, 10, 3});
            return track.count_if([](Rgb c) { return c.r + c.g + c.b > 450; }) == track.pixels.size();
        }, 10s)) << "the slider does not show the lower opacity";
        return stored->opacity;
    }
    bool window_opacity_is(std::uint8_t percent) {
        const unsigned long alpha = std::min(255, (percent * 255 + 50) / 100);
        const unsigned long phone = user->window(kPhoneTitle);
        return test::poll_until([&] {
            return user->probe().cardinals(phone, "_NET_WM_WINDOW_OPACITY") ==
                   std::vector<unsigned long>{alpha * 0x01010101ul};
        }, 10s);
    }

    // The compositor shows the phone window at this opacity: the picture's
    // blue, blended over the desktop, fills a fifth of the window.
    bool window_drawn_at(std::uint8_t percent) {
        const Rgb desktop = user->capture({2, kScreenH - 3, 1, 1}).at(0, 0);
        auto mix = [&](int c, int d) { return (c * percent + d * (100 - percent) + 50) / 100; };
        const Rgb blended{mix(kScreenBackground.r, desktop.r), mix(kScreenBackground.g, desktop.g),
                          mix(kScreenBackground.b, desktop.b)};
        return test::poll_until([&] {
            auto g = user->shown(kPhoneTitle);
            if (!g) return false;
            Picture p = user->capture(*g);
            return p.count_near(blended, 10) > p.pixels.size() / 5;
        }, 30s);
    }

    // Presses the quit hot key until the program ends, for at most 30 s.
    bool quit_by_hot_key(orvane::testing::Program& program) {
        const auto pressed = Clock::now();
        while (since(pressed) < 30s) {
            user->key("ctrl+alt+q");
            if (program.exited(1s)) {
                timing.add("quit hot key -> program exited", since(pressed), "< 30000 ms");
                return true;
            }
        }
        return false;
    }

    std::optional<Prefs> stored_prefs() {
        auto text = os::read_file(dir / "data" / "prefs.json");
        return text ? parse_prefs(*text) : std::nullopt;
    }

    // The stand-in's two colours by their hue, which stays when the
    // compositor blends a translucent window: blue, and orange.
    static bool background_hue(Rgb c) { return c.b > c.g && c.g > c.r && c.b - c.r > 40; }
    static bool band_hue(Rgb c) { return c.r > c.g && c.g > c.b && c.r - c.b > 40; }

    // The phone picture on the screen: where the stand-in's colours are.
    std::optional<test::XGeometry> picture_box() {
        auto g = user->shown(kPhoneTitle);
        if (!g) return std::nullopt;
        Picture p = user->capture(*g);
        if (p.count_if(background_hue) < p.pixels.size() / 5) return std::nullopt;
        auto a = p.box_if(background_hue), b = p.box_if(band_hue);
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

    // Right-clicks the tray icon until the settings panel shows; its place
    // once it has settled.
    std::optional<test::XGeometry> open_settings() {
        EXPECT_TRUE(test::poll_until([&] {
            const unsigned long icon = user->probe().find_xembed_client();
            auto ig = icon ? user->probe().geometry(icon) : std::nullopt;
            if (!ig) return false;
            user->click(ig->x + ig->width / 2, ig->y + ig->height / 2, 3);
            return test::poll_until([&] { return user->shown(kSettingsTitle).has_value(); }, 3s);
        }, 30s));
        auto panel = settled_settings();
        EXPECT_TRUE(panel) << "the settings panel did not settle";
        return panel;
    }

    std::optional<SimulatedAndroid> sim;
    TimingTable timing;
    std::vector<std::string> runs;
};

}  // namespace orvane::simulated
