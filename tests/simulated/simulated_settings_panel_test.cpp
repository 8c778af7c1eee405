// The settings panel opened from the tray never shows an unpainted (dark)
// box: from the moment it is on the screen, every look at it (one every
// 30 ms for its first 300 ms) finds its page painted. Looked at on the first
// opening and on a later one, after the panel was hidden by the focus moving
// to the phone window.
#include "simulated/phone_scenario.hpp"
#include "support/wait_until.hpp"

using namespace orvane;
using namespace orvane::simulated;

namespace {

class SimulatedSettingsPanel : public PhoneScenario {
protected:
    // The panel is on the screen: mapped and not made fully transparent
    // (the compositor draws nothing of a window at opacity 0).
    std::optional<test::XGeometry> on_screen() {
        auto g = user->shown(kSettingsTitle);
        if (!g) return std::nullopt;
        auto opacity = user->probe().cardinals(user->window(kSettingsTitle), "_NET_WM_WINDOW_OPACITY");
        if (opacity && !opacity->empty() && opacity->front() == 0) return std::nullopt;
        return g;
    }
    // Right-clicks the tray icon and looks at the panel from the moment it
    // is on the screen: the frames, each saved as <name>-<ms>.png.
    std::vector<Picture> opening(const std::string& name) {
        std::vector<Picture> frames;
        const unsigned long icon = user->probe().find_xembed_client();
        auto ig = icon ? user->probe().geometry(icon) : std::nullopt;
        EXPECT_TRUE(ig) << "no tray icon";
        if (!ig) return frames;
        user->click(ig->x + ig->width / 2, ig->y + ig->height / 2, 3);
        std::optional<test::XGeometry> panel;
        // Looked for every millisecond, so its first moment on the screen is not missed.
        EXPECT_TRUE(orvane::testing::wait_until([&] { return (panel = on_screen()).has_value(); }, 20s, 1ms));
        if (!panel) return frames;
        const auto shown = Clock::now();
        for (int k = 0; k <= 10; ++k) {
            const auto at = shown + k * 30ms;
            while (Clock::now() < at) std::this_thread::yield();
            if (auto now = user->shown(kSettingsTitle)) panel = now;
            frames.push_back(user->capture(*panel));
            user->save(frames.back(), name + "-" + std::to_string(k * 30));
        }
        return frames;
    }
    static bool painted(const Picture& p) {
        return !p.pixels.empty() && p.count_if([](Rgb c) { return c.r + c.g + c.b > 600; }) > p.pixels.size() * 3 / 4;
    }
};

}  // namespace

TEST_F(SimulatedSettingsPanel, OpensPainted) {
    auto program = start_program("panel");
    ASSERT_TRUE(wait_phone(*program));
    ASSERT_TRUE(wait_page_painted()) << program->output();

    for (const std::string name : {"first", "again"}) {
        SCOPED_TRACE(name);
        const auto frames = opening("panel-" + name);
        ASSERT_EQ(frames.size(), 11u);
        for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_TRUE(painted(frames[k])) << "at " << k * 30 << " ms";
        // The focus moves to the phone window (as a click there does under a
        // window manager); the panel hides.
        ASSERT_TRUE(settled_settings());
        ASSERT_EQ(test::run_program({"xdotool", "windowfocus", std::to_string(user->window(kPhoneTitle))}), 0);
        ASSERT_TRUE(test::poll_until([&] { return !user->shown(kSettingsTitle); }, 20s));
    }
    ASSERT_TRUE(quit_by_hot_key(*program));
}
