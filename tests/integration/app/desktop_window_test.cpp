// The phone window's desktop behaviour in the real `orvane` on a private X
// display: opacity and keep-above follow the stored preferences, the tray's
// right click opens the settings panel beside the icon inside the screen, a
// second start brings the hidden phone window back, and the bounds the user
// gave the window survive a restart. Screenshots go to the test's folder
// (ORVANE_SCREENSHOT_DIR keeps them).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "integration/app/program_process.hpp"
#include "integration/gtk/x_session.hpp"
#include "state/prefs_store.hpp"
#include "support/temp_folder.hpp"

#include <X11/Xlib.h>  // last: its macros clash with the headers above

using namespace orvane;
using orvane::testing::Program;
using orvane::test::poll_until;
using orvane::test::run_program;
using orvane::test::XProbe;
using orvane::test::XSession;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPhoneTitle = "奥凡";
constexpr const char* kSettingsTitle = "奥凡 · 设置";
constexpr int kScreenW = 1280, kScreenH = 800;

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        XSetErrorHandler(ignore_x_errors);
        auto started = session.start(kScreenW, kScreenH);
        ASSERT_TRUE(started.empty()) << started;
        x.emplace();
        ASSERT_TRUE(x->ok());
        env = {{"GDK_BACKEND", "x11"}, {"DISPLAY", session.display()}};
        ASSERT_TRUE(os::create_dirs(dir / "data"));
    }

    void write_prefs(const Prefs& p) { ASSERT_TRUE(os::write_file(dir / "data" / "prefs.json", prefs_to_json(p))); }
    std::optional<Prefs> stored_prefs() {
        auto text = os::read_file(dir / "data" / "prefs.json");
        return text ? parse_prefs(*text) : std::nullopt;
    }

    std::optional<test::XGeometry> shown(const char* title) {
        unsigned long w = x->find_toplevel(title);
        auto g = w ? x->geometry(w) : std::nullopt;
        return g && g->viewable ? g : std::nullopt;
    }
    unsigned long wait_shown(const char* title, Program& p) {
        unsigned long w = 0;
        EXPECT_TRUE(poll_until([&] { return shown(title) && (w = x->find_toplevel(title)); }, 30s)) << p.output();
        return w;
    }
    std::optional<std::vector<unsigned long>> opacity(unsigned long w) {
        return x->cardinals(w, "_NET_WM_WINDOW_OPACITY");
    }
    bool has_state(unsigned long w, const std::string& state) {
        auto atoms = x->cardinals(w, "_NET_WM_STATE");
        if (!atoms) return false;
        for (auto& name : x->atom_names(*atoms))
            if (name == state) return true;
        return false;
    }
    void screenshot(const std::string& name) {
        const char* keep = std::getenv("ORVANE_SCREENSHOT_DIR");
        const os::Path target = keep ? os::path_from_utf8(keep) / (name + ".png") : dir / (name + ".png");
        std::string out;
        int code = run_program({"import", "-display", session.display(), "-window", "root", os::path_text(target)}, &out);
        EXPECT_EQ(code, 0) << "screenshot " << name << ": " << out;
    }
    // Right-clicks the tray icon; the click's position.
    std::pair<int, int> right_click_tray_icon() {
        unsigned long icon = 0;
        EXPECT_TRUE(poll_until([&] { return (icon = x->find_xembed_client()) != 0; })) << "no icon in the tray";
        auto ig = icon ? x->geometry(icon) : std::nullopt;
        if (!ig) return {-1, -1};
        const int cx = ig->x + ig->width / 2, cy = ig->y + ig->height / 2;
        EXPECT_EQ(run_program({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy), "click", "3"}), 0);
        return {cx, cy};
    }
    void click_at(int px, int py) {
        EXPECT_EQ(run_program({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "1"}), 0);
    }
    std::vector<std::pair<std::string, std::string>> env;

    XSession session;
    orvane::testing::TempFolder folder;
    const os::Path dir = folder.path();
    std::optional<XProbe> x;
};

Prefs prefs_with(std::uint8_t opacity, bool pinned) {
    Prefs p = default_prefs(2);
    p.opacity = opacity;
    p.pinned = pinned;
    return p;
}

}  // namespace

TEST_F(DesktopWindow, OpacityAndKeepAboveFollowThePreferences) {
    struct Case {
        std::uint8_t opacity;
        bool pinned;
        std::optional<unsigned long> property;  // none: opaque, no property
    };
    const Case cases[] = {{60, false, 0x99999999ul}, {100, true, std::nullopt}, {25, true, 0x40404040ul}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.opacity));
        write_prefs(prefs_with(c.opacity, c.pinned));
        Program program(ORVANE_DESKTOP_PROGRAM, dir, "opacity" + std::to_string(c.opacity), env);
        unsigned long phone = wait_shown(kPhoneTitle, program);
        ASSERT_NE(phone, 0u);
        if (c.property) {
            EXPECT_TRUE(poll_until([&] { return opacity(phone) == std::vector<unsigned long>{*c.property}; }, 10s))
                << (opacity(phone) ? opacity(phone)->at(0) : 0);
        } else {
            EXPECT_EQ(opacity(phone), std::nullopt);
        }
        EXPECT_EQ(has_state(phone, "_NET_WM_STATE_ABOVE"), c.pinned);
        if (c.opacity == 60) {
            std::this_thread::sleep_for(1500ms);  // the compositor's next frame
            screenshot("phone-opacity-60");
        }
    }
}

TEST_F(DesktopWindow, TrayRightClickOpensTheSettingsPanelBesideTheIcon) {
    Program program(ORVANE_DESKTOP_PROGRAM, dir, "tray", env);
    wait_shown(kPhoneTitle, program);
    auto [cx, cy] = right_click_tray_icon();

    ASSERT_TRUE(poll_until([&] { return shown(kSettingsTitle).has_value(); }, 20s)) << program.output();
    // The tray sits at the top: no room above the click, so the panel opens
    // below it, centred on it unless the screen's right margin stops it.
    test::XGeometry g;
    ASSERT_TRUE(poll_until([&] {
        auto now = shown(kSettingsTitle);
        if (!now || now->y != cy + 8) return false;
        g = *now;
        return true;
    }, 10s)) << "panel at y " << (shown(kSettingsTitle) ? shown(kSettingsTitle)->y : -1) << ", click at " << cy;
    const int centred = cx - g.width / 2;
    EXPECT_EQ(g.x, std::min(centred, kScreenW - g.width - 8)) << "click at " << cx;
    EXPECT_GE(g.x, 8);
    EXPECT_LE(g.x + g.width, kScreenW - 8);
    EXPECT_LE(g.y + g.height, kScreenH - 8);
    // The picture after the page has had time to load and paint.
    std::this_thread::sleep_for(5s);
    screenshot("settings-panel-beside-tray");
}

TEST_F(DesktopWindow, SecondStartBringsTheHiddenPhoneWindowBack) {
    Program first(ORVANE_DESKTOP_PROGRAM, dir, "first", env);
    unsigned long phone = wait_shown(kPhoneTitle, first);
    ASSERT_NE(phone, 0u);
    x->request_close(phone);  // only hides it
    ASSERT_TRUE(poll_until([&] { return !shown(kPhoneTitle); }, 10s));

    Program second(ORVANE_DESKTOP_PROGRAM, dir, "second", env);
    ASSERT_TRUE(second.exited(20s)) << second.output();
    EXPECT_EQ(second.exit_code(), 0) << second.output();
    EXPECT_TRUE(poll_until([&] { return shown(kPhoneTitle).has_value(); }, 10s)) << first.output();
    EXPECT_TRUE(poll_until([&] { return !os::exists(dir / "data" / "activate"); }, 10s));
    EXPECT_FALSE(first.exited(0ms));
}

TEST_F(DesktopWindow, BoundsSurviveARestart) {
    std::optional<Bounds> saved;
    {
        Program first(ORVANE_DESKTOP_PROGRAM, dir, "before", env);
        unsigned long phone = wait_shown(kPhoneTitle, first);
        ASSERT_NE(phone, 0u);
        const std::string id = std::to_string(phone);
        // The watcher's first look only records where the window is; a move
        // made before it looked would never count as one. Move until a save
        // shows it watches, then make the move under test.
        bool watching = false;
        for (int step = 0; step < 10 && !watching; ++step) {
            ASSERT_EQ(run_program({"xdotool", "windowmove", id, std::to_string(150 + step), "50"}), 0);
            watching = poll_until([&] {
                auto p = stored_prefs();
                return p && p->bounds.has_value();
            }, 3s);
        }
        ASSERT_TRUE(watching) << "no move was ever saved";
        ASSERT_EQ(run_program({"xdotool", "windowsize", id, "300", "600"}), 0);
        ASSERT_EQ(run_program({"xdotool", "windowmove", id, "211", "97"}), 0);
        ASSERT_TRUE(poll_until([&] {
            auto p = stored_prefs();
            if (!p || !p->bounds || p->bounds->x != 211 || p->bounds->y != 97) return false;
            saved = p->bounds;
            return true;
        }, 15s)) << "bounds not saved: " << os::read_file(dir / "data" / "prefs.json").value_or("(none)");
        EXPECT_EQ(saved->width, 300);
        EXPECT_EQ(saved->height, 600);
    }  // the first instance is killed here
    Program second(ORVANE_DESKTOP_PROGRAM, dir, "after", env);
    wait_shown(kPhoneTitle, second);
    auto g = shown(kPhoneTitle);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x, 211);
    EXPECT_EQ(g->y, 97);
    EXPECT_EQ(g->width, 300);
    EXPECT_EQ(g->height, 600);
    screenshot("phone-bounds-restored");
}

// The settings page's own controls change the preferences at run time; the
// phone window follows: the opacity slider sets _NET_WM_WINDOW_OPACITY to the
// stored percent's alpha, the pin button asks the window manager for keep-above.
TEST_F(DesktopWindow, SettingsPageChangesReachThePhoneWindow) {
    Program program(ORVANE_DESKTOP_PROGRAM, dir, "live", env);
    unsigned long phone = wait_shown(kPhoneTitle, program);
    ASSERT_NE(phone, 0u);
    right_click_tray_icon();
    std::optional<test::XGeometry> panel;
    ASSERT_TRUE(poll_until([&] { return (panel = shown(kSettingsTitle)).has_value(); }, 20s)) << program.output();

    // The middle of the opacity slider (the page's regular tab), clicked until
    // the page has loaded and stored the change. The panel's place is read
    // anew for every click: once its page has measured itself it is resized
    // and moved to keep its edge by the tray, maybe after the first look.
    std::optional<Prefs> stored;
    ASSERT_TRUE(poll_until([&] {
        if (!(panel = shown(kSettingsTitle))) return false;
        click_at(panel->x + 162, panel->y + 178);
        std::this_thread::sleep_for(200ms);
        stored = stored_prefs();
        return stored && stored->opacity < 100;
    }, 30s)) << program.output();
    const unsigned long alpha = std::min(255, (stored->opacity * 255 + 50) / 100);
    EXPECT_TRUE(poll_until([&] { return opacity(phone) == std::vector<unsigned long>{alpha * 0x01010101ul}; }, 10s))
        << "opacity " << int(stored->opacity);

    // The pin button: off, then on again, which the window manager is asked for.
    const bool pinned = stored->pinned;
    ASSERT_TRUE(panel = shown(kSettingsTitle));
    click_at(panel->x + 83, panel->y + 70);
    ASSERT_TRUE(poll_until([&] { return (stored = stored_prefs()) && stored->pinned != pinned; }, 10s));
    x->watch_root_messages();
    click_at(panel->x + 83, panel->y + 70);
    ASSERT_TRUE(poll_until([&] { return (stored = stored_prefs()) && stored->pinned == pinned; }, 10s));
    if (pinned) {
        EXPECT_TRUE(poll_until([&] { return x->saw_state_request(phone, "_NET_WM_STATE_ABOVE"); }, 10s));
    }
    screenshot("settings-changed-opacity");
}
