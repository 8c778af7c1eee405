// Start-up on the headless backend: the order of setup_app's steps, what each
// failure does, and the restoring of saved bounds.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/setup.hpp"
#include "state/prefs_store.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;

namespace {

// ASSERT_TRUE needs a function that returns void. A failed write ends just this helper; the test
// is marked failed but its body goes on.
void write_prefs(const os::Path& data_root, const Prefs& prefs) {
    ASSERT_TRUE(os::write_file(data_root / "prefs.json", prefs_to_json(prefs)));
}

// All but the bounds keep their defaults, so a test can compare the complete Prefs after start-up
// with what was written.
Prefs prefs_with_bounds(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    Prefs p = default_prefs(4);
    p.bounds = Bounds{x, y, w, h};
    return p;
}

}  // namespace

// The journal is compared as a whole, so an extra, missing or swapped step fails. The order
// carries rules: the lock is claimed before any window is touched, the saved bounds are applied
// before the phone is shown, and the phone is shown after the settings window and the tray exist.
// A failure in one of those steps therefore leaves the phone hidden, as the failure table below
// checks.
TEST(SetupApp, RunsItsStepsInOrder) {
    TestApp::Options options;
    options.prepare_data = [](const os::Path& root) { write_prefs(root, prefs_with_bounds(40, 50, 400, 700)); };
    TestApp t(std::move(options));
    // The outer optional is empty when setup did not return, for example because the process exit
    // was asked for. It has to be checked before the inner status is read.
    ASSERT_TRUE(t.setup_result.has_value());
    ASSERT_TRUE(*t.setup_result) << t.setup_result->error();

    const std::vector<std::string> expected = {
        "create_window phone",  // by the shell, before the setup hook
        "choose_data_root",
        "claim_single_instance",
        "apply_window_style phone",
        "phone.set_inner_size",
        "phone.set_outer_position",
        "create_window settings",
        "create_tray",
        "phone.show",
        "apply_phone_opacity force",
        "register_all_bindings 10",
        "start_phone_window_watcher",
    };
    EXPECT_EQ(t.journal->entries(), expected);

    auto phone = t.window("phone");
    ASSERT_TRUE(phone);
    EXPECT_TRUE(phone->visible);
    EXPECT_EQ(phone->position, (shell::PhysicalPosition{40, 50}));
    EXPECT_EQ(phone->size, (shell::PhysicalSize{400, 700}));

    Shared& shared = t.shared();
    EXPECT_EQ(shared.data_root, t.folder.path() / "data");
    EXPECT_EQ(shared.sdk_root, t.folder.path() / "data" / "sdk");
    EXPECT_EQ(shared.prefs.get(), prefs_with_bounds(40, 50, 400, 700));
    // The lock file has to stay open in the shared state: closing it would release the lock and
    // let a second start become a running instance too.
    EXPECT_TRUE(shared.instance_lock.is_open());
    EXPECT_EQ(shared.phone_state.get(), PhoneState::idle);
}

TEST(SetupApp, BuildsTheHiddenSettingsWindowAndTheTray) {
    TestApp t;
    ASSERT_TRUE(t.setup_result && *t.setup_result);
    auto settings = t.window("settings");
    ASSERT_TRUE(settings);
    // The definition holds what setup asked for; the visible flag further down is the window's
    // state after start-up. Both must be false, since start-up builds this window without showing
    // it.
    const auto& d = settings->definition;
    EXPECT_EQ(d.page, "settings.html");
    EXPECT_EQ(d.title, "奥凡 · 设置");
    EXPECT_EQ(d.size, (shell::LogicalSize{324, 340}));
    EXPECT_FALSE(d.resizable);
    EXPECT_FALSE(d.visible);
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.always_on_top);
    EXPECT_TRUE(d.skip_taskbar);
    EXPECT_TRUE(d.shadow);
    EXPECT_TRUE(d.minimizable && d.maximizable && d.closable && d.focus);
    EXPECT_FALSE(d.maximized || d.transparent);
    EXPECT_FALSE(settings->visible);
    EXPECT_EQ(settings->icon_width, 16u);  // the default window icon

    auto tray = t.headless().tray_state("main");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip, "奥凡 · 左键显示手机，右键设置");
    EXPECT_EQ(tray->icon_width, 16u);
}

TEST(SetupApp, DefaultsForAnUnreadablePrefsFileAndLeavesItAlone) {
    // The JSON breaks off after the comma, so it cannot be parsed, although the part before it
    // looks like a valid setting.
    const std::string garbage = "{\"opacity\": 50,";
    TestApp::Options options;
    options.prepare_data = [&](const os::Path& root) {
        ASSERT_TRUE(os::write_file(root / "prefs.json", garbage));
    };
    TestApp t(std::move(options));
    ASSERT_TRUE(t.setup_result && *t.setup_result);
    EXPECT_EQ(t.shared().prefs.get(), default_prefs());
    // The file must still hold the same bytes: start-up runs on defaults but must not write them
    // over what the user had.
    EXPECT_EQ(os::read_file(t.folder.path() / "data" / "prefs.json").value_or(""), garbage);
}

// Each failure of the table: what setup gives, and how far it got.
TEST(SetupApp, FailureTable) {
    // Each row sets either error or exit. The four flags tell how far start-up got, in step order,
    // so once one is false the later ones are false as well.
    struct Case {
        const char* name;
        std::function<void(TestApp::Options&)> arrange;
        std::optional<std::string> error;  // setup's error text
        std::optional<int> exit;           // or the process exit
        bool shared_stored;
        bool settings_created;
        bool tray_created;
        bool phone_shown;
    };
    const std::vector<Case> cases = {
        {"no local data folder",
         [](auto& o) {
             // Replacing a service is enough to make its step fail; the rest of start-up stays as
             // the harness provides it.
             o.adjust_services = [](AppServices& s) {
                 s.choose_data_root = []() -> Result<os::Path> { return err("no local data folder (os error 2)"); };
             };
         },
         "no local data folder (os error 2)", std::nullopt, false, false, false, false},
        {"instance.lock cannot be opened or locked",
         [](auto& o) {
             o.adjust_services = [](AppServices& s) {
                 s.claim_single_instance = [](const os::Path&) -> Result<os::LockFile> {
                     return err("Permission denied (os error 13)");
                 };
             };
         },
         "Permission denied (os error 13)", std::nullopt, false, false, false, false},
        {"a running instance takes over",
         [](auto& o) {
             o.adjust_services = [](AppServices& s) {
                 // The harness's exit is copied first so that the stub can end the start the way a
                 // real hand-over does. The row expects code 0 and no setup result, so setup must
                 // not get past this call.
                 auto exit = s.exit_process;
                 s.claim_single_instance = [exit](const os::Path&) -> Result<os::LockFile> {
                     exit(0);
                     return err("not reached");
                 };
             };
         },
         std::nullopt, 0, false, false, false, false},
        {"no phone window in the configuration",
         [](auto& o) { o.context.config.windows.clear(); },
         "the window `phone` of the configuration does not exist", std::nullopt, true, false, false, false},
        {"settings window refused", [](auto& o) { o.refuse_windows = {"settings"}; }, "window refused",
         std::nullopt, true, false, false, false},
        {"tray icon refused", [](auto& o) { o.refuse_tray = true; }, "tray refused", std::nullopt, true, true,
         false, false},
        {"no default window icon", [](auto& o) { o.context.default_window_icon = {}; },
         "the application context has no default window icon", std::nullopt, true, true, false, false},
    };
    // Every row gets a fresh app, so no window, tray or journal entry carries over from the row
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp::Options options;
        c.arrange(options);
        TestApp t(std::move(options));
        if (c.error) {
            ASSERT_TRUE(t.setup_result.has_value());
            ASSERT_FALSE(*t.setup_result);
            EXPECT_EQ(t.setup_result->error(), *c.error);
            // A failed step is reported through setup's result; it must not end the process by
            // itself.
            EXPECT_FALSE(t.exit_code);
        }
        if (c.exit) {
            EXPECT_EQ(t.exit_code, c.exit);
            EXPECT_FALSE(t.setup_result.has_value());
        }
        // The shared state is stored after the data folder and the lock are obtained, so the first
        // three rows have none.
        EXPECT_EQ(t.app().state<Shared>() != nullptr, c.shared_stored);
        // Both halves are needed: the window must have been asked for once and must really exist.
        // A refused window counts as not created.
        EXPECT_EQ(t.journal->count("create_window settings") == 1 && t.window("settings").has_value(),
                  c.settings_created);
        EXPECT_EQ(t.headless().tray_state("main").has_value(), c.tray_created);
        EXPECT_EQ(t.journal->count("phone.show"), c.phone_shown ? 1 : 0);
        auto phone = t.window("phone");
        // The row that clears the configured windows has no phone window at all, hence the guard.
        if (phone) {
            EXPECT_FALSE(phone->visible) << "the phone window must stay hidden";
        }
        // These are the last two steps of a good start. None of the failures may leave hot keys
        // registered or the watcher running.
        EXPECT_EQ(t.journal->count("register_all_bindings 10"), 0);
        EXPECT_EQ(t.journal->count("start_phone_window_watcher"), 0);
    }
}

// Width and height must both be above 100: 101 x 101 is applied, 100 x 400 is not. The position
// must also put a patch of 60 x 35 pixels at the window's top left corner on a monitor. At -59,
// -34 the patch ends at 1, 1 and overlaps by one pixel; at x -60 it ends at 0 and merely touches.
// Negative sizes must be refused as they are, not turned into large unsigned ones.
TEST(SetupApp, RestoresSavedBoundsOnlyWhenLargeEnoughAndOnAMonitor) {
    struct Case {
        Bounds bounds;
        bool applied;
    };
    const Case cases[] = {
        {{10, 10, 101, 101}, true},
        {{10, 10, 100, 400}, false},
        {{10, 10, 400, 100}, false},
        {{10, 10, -5, 400}, false},
        {{10, 10, INT32_MIN, INT32_MIN}, false},
        {{5000, 5000, 400, 700}, false},       // the monitor it was on is gone
        {{-59, -34, 400, 700}, true},           // one pixel of the patch on screen
        {{-60, 20, 400, 700}, false},           // the patch only touches the left edge
        {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bounds.x << "," << c.bounds.y << " " << c.bounds.width << "x"
                                          << c.bounds.height);
        TestApp::Options options;
        options.prepare_data = [&](const os::Path& root) {
            write_prefs(root, prefs_with_bounds(c.bounds.x, c.bounds.y, c.bounds.width, c.bounds.height));
        };
        TestApp t(std::move(options));
        ASSERT_TRUE(t.setup_result && *t.setup_result);
        // Size and position go together: either both are applied or neither is.
        EXPECT_EQ(t.journal->count("phone.set_inner_size"), c.applied ? 1 : 0);
        EXPECT_EQ(t.journal->count("phone.set_outer_position"), c.applied ? 1 : 0);
        if (c.applied) {
            EXPECT_EQ(t.window("phone")->position, (shell::PhysicalPosition{c.bounds.x, c.bounds.y}));
        }
    }
}

// Tests the patch rule alone, on made-up monitors. Edges that touch do not count as overlap, and
// an empty monitor list makes every position invisible.
TEST(SavedBoundsVisible, Table) {
    auto monitor = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        shell::Monitor m;
        m.position = {x, y};
        m.size = {w, h};
        // The work area covers the whole monitor, so no taskbar strip enters the numbers of the
        // table.
        m.work_area = {{x, y}, {w, h}};
        return m;
    };
    const std::vector<shell::Monitor> one = {monitor(0, 0, 1920, 1080)};
    // The second monitor spans x -1280 to 0 and y -200 to 824. A window at x -1300 has its patch
    // end at -1240, 40 pixels inside it, while one at -2000 ends at -1940 and misses both.
    const std::vector<shell::Monitor> two = {monitor(0, 0, 1920, 1080), monitor(-1280, -200, 1280, 1024)};
    // The right and bottom edges land exactly on INT32_MAX. A patch starting 30 before that ends
    // 30 beyond it, and in 32 bits the sum would overflow. At INT32_MAX - 1060 the patch ends on
    // the left edge, and one pixel further it overlaps.
    const std::vector<shell::Monitor> far = {monitor(INT32_MAX - 1000, INT32_MAX - 1000, 1000, 1000)};
    struct Case {
        const std::vector<shell::Monitor>* monitors;
        std::int32_t x, y;
        bool visible;
    };
    const std::vector<shell::Monitor> none;
    const Case cases[] = {
        {&one, 0, 0, true},
        {&one, 100, 100, true},
        {&one, -59, -34, true},   // overlaps by one pixel
        {&one, -60, 0, false},    // touches the left edge
        {&one, 0, -35, false},    // touches the top edge
        {&one, 1919, 1079, true},
        {&one, 1920, 0, false},   // touches the right edge
        {&one, 0, 1080, false},   // touches the bottom edge
        {&two, -1300, 500, true}, // on the second monitor
        {&two, -2000, 500, false},
        {&none, 0, 0, false},
        {&one, INT32_MAX, INT32_MAX, false},
        {&one, INT32_MIN, INT32_MIN, false},
        {&one, INT32_MIN, 0, false},
        // x + 60 and mx + mw pass INT32_MAX: only right in 64 bits.
        {&far, INT32_MAX - 30, INT32_MAX - 20, true},
        {&far, INT32_MAX - 1060, INT32_MAX - 500, false},
        {&far, INT32_MAX - 1059, INT32_MAX - 500, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saved_bounds_visible(*c.monitors, c.x, c.y), c.visible) << c.x << "," << c.y;
    }
}

// The shell creates the configured windows before the setup hook runs, so a phone window marked
// visible here would appear before the lock is claimed and the saved bounds are applied.
TEST(SetupApp, PhoneWindowStartsHiddenInTheProgramContext) {
    auto ctx = shell::build_app_context(shell::PageAssets{});
    prepare_program_context(ctx);
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_EQ(ctx.config.windows[0].label, "phone");
    EXPECT_FALSE(ctx.config.windows[0].visible);
}
