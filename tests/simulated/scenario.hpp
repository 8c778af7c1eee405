// What every scenario shares: a private X display with compositor and tray,
// a fresh folder, the user at the screen, the program's base environment and
// the waits that watch the phone window from outside.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "integration/app/program_process.hpp"
#include "integration/gtk/x_session.hpp"
#include "simulated/desktop_user.hpp"
#include "simulated/simulated_android.hpp"
#include "support/temp_folder.hpp"

namespace orvane::simulated {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kPhoneTitle = "奥凡";
inline constexpr const char* kSettingsTitle = "奥凡 · 设置";
inline constexpr int kScreenW = 1280, kScreenH = 800;
// Every process the program starts inherits this variable; the value names
// the run (see marked()).
inline constexpr const char* kRunMarker = "ORVANE_SIMULATED_RUN";

inline std::chrono::milliseconds since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

class Scenario : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = session.start(kScreenW, kScreenH);
        ASSERT_TRUE(started.empty()) << started;
        user.emplace(session.display(), os::path_from_utf8(ORVANE_SIMULATED_SHOTS));
        ASSERT_TRUE(user->ok());
        ASSERT_TRUE(user->probe().ok());
    }

    // Starts the program for a run with this name. It is copied into the
    // run's folder first (it keeps its data beside itself): `launched` is
    // taken after the copy, so the start is timed from the launch.
    std::unique_ptr<testing::Program> launch(const std::string& run, const Env& env) {
        const os::Path source = os::path_from_utf8(ORVANE_DESKTOP_PROGRAM);
        if (!os::exists(dir / source.filename())) std::filesystem::copy_file(source, dir / source.filename());
        launched = Clock::now();
        return std::make_unique<testing::Program>(source, dir, run, program_env(run, env));
    }

    // The marker value of a run: its name and this test process's id, as
    // the same scenarios may run in other checkouts at the same time.
    static std::string marked(const std::string& run) { return run + "." + std::to_string(::getpid()); }

    // The environment of one run of the program, marked with `run`.
    Env program_env(const std::string& run, const Env& more = {}) const {
        Env env = {{"GDK_BACKEND", "x11"}, {"DISPLAY", session.display()}, {kRunMarker, marked(run)}};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // The phone window, once it is shown.
    std::optional<test::XGeometry> wait_phone(testing::Program& program, std::chrono::milliseconds limit = 60s) {
        std::optional<test::XGeometry> g;
        EXPECT_TRUE(test::poll_until([&] { return (g = user->shown(kPhoneTitle)).has_value(); }, limit))
            << program.output();
        return g;
    }

    // The settings panel once it has settled: its page painted it, light all
    // over and in the footer (a panel just shown or resized is dark until
    // then), and it has kept its place and size for half a second (the page
    // fits the panel's height to itself, and the panel is placed again).
    std::optional<test::XGeometry> settled_settings(std::chrono::milliseconds limit = 20s) {
        std::optional<test::XGeometry> now;
        Clock::time_point since_then = Clock::now();
        auto same = [](const std::optional<test::XGeometry>& a, const std::optional<test::XGeometry>& b) {
            return a && b && a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
        };
        auto light = [](Rgb c) { return c.r + c.g + c.b > 600; };
        const bool settled = test::poll_until([&] {
            auto before = std::exchange(now, user->shown(kSettingsTitle));
            if (!same(now, before)) since_then = Clock::now();
            if (!now || since(since_then) < 500ms) return false;
            Picture p = user->capture(*now);
            Picture footer = user->capture({now->x, now->y + now->height - 24, now->width, 20});
            return p.count_if(light) > p.pixels.size() * 3 / 4 && footer.count_if(light) > footer.pixels.size() * 3 / 4;
        }, limit);
        return settled ? now : std::nullopt;
    }

    // The phone page has painted: its dark title bar and logo on the white boot overlay.
    bool wait_page_painted(std::chrono::milliseconds limit = 60s) {
        return test::poll_until([&] {
            auto g = user->shown(kPhoneTitle);
            if (!g) return false;
            Picture p = user->capture(*g);
            return p.count_darker_than(40) > 2000 && p.count_near({255, 255, 255}, 8) > p.pixels.size() / 3;
        }, limit);
    }

    // The wide dark button of the boot overlay (the offer, or reconnect):
    // the rows, between the title bar and the navigation bar, that are dark
    // over more than 64 pixels (the logo above is narrower); its centre on the screen.
    std::optional<std::pair<int, int>> boot_button(const test::XGeometry& g) {
        Picture p = user->capture(g);
        int first = -1, last = -1;
        for (int y = 40; y < p.height - 40; ++y) {
            int dark = 0;
            for (int x = 0; x < p.width; ++x) {
                Rgb c = p.at(x, y);
                dark += (c.r + c.g + c.b) < 90;
            }
            if (dark > 64) {
                if (first < 0) first = y;
                last = y;
            } else if (first >= 0) {
                break;
            }
        }
        if (first < 0) return std::nullopt;
        return std::pair{g.x + g.width / 2, g.y + (first + last) / 2};
    }

    test::XSession session;
    testing::TempFolder folder;
    const os::Path dir = folder.path();
    std::optional<DesktopUser> user;
    Clock::time_point launched;  // of the program's last start
};

}  // namespace orvane::simulated
