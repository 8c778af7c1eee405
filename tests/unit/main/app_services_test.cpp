// The program's services are explicit: a service nobody installed ends the
// process with its name instead of running the real one in its place.
#include <gtest/gtest.h>

#include "main/app_services.hpp"
#include "main/window_events.hpp"
#include "shell/headless/headless_engine.hpp"

namespace orvane {
namespace {

// An application that is built but never run: enough for the state store.
shell::Application bare_application() {
    // The tests only take a handle from the result, so no page has to exist.
    return shell::Application(shell::build_app_context(shell::PageAssets{}),
                              std::make_unique<shell::HeadlessEngine>(), nullptr, {});
}

// The release of the left button is the tray event that leads `on_tray_icon_event` to
// `desktop.show_phone`, the service the second death test expects to be named.
shell::TrayEvent left_click() {
    shell::TrayEvent e;
    e.button = shell::MouseButton::left;
    e.state = shell::ButtonState::up;
    return e;
}

TEST(AppServicesDeathTest, NoServicesStoredEndsTheProcessInsteadOfUsingTheRealOnes) {
    // In this style GoogleTest starts the test program anew for the death check, so the child does
    // not inherit the threads of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The application is built inside the statement, so it exists in the child process that is
    // meant to die. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            auto application = bare_application();
            (void)app_services(application.handle());
        },
        "the service `application services` is not installed");
}

TEST(AppServicesDeathTest, AServiceLeftOutEndsTheProcessWithItsName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Here the lookup of the services succeeds, because an empty set was stored first; each
    // function in it is unset. The failure therefore comes from the one service the click needs,
    // and the message must carry that name and not `application services`.
    EXPECT_DEATH(
        {
            auto application = bare_application();
            const auto app = application.handle();
            (void)app.manage<AppServices>(std::make_shared<AppServices>());
            on_tray_icon_event(app, left_click());
        },
        "the service `desktop.show_phone` is not installed");
}

TEST(AppServices, TheProgramsServicesAreAllInstalled) {
    const AppServices s = default_app_services();
    // Each entry is only tested for holding a function, and none is called. The list is kept by
    // hand: a service added to `AppServices` is not checked until it is named here.
    for (bool installed : {bool(s.choose_data_root), bool(s.claim_single_instance), bool(s.stop_emulator),
                           bool(s.exit_process), bool(s.desktop.apply_window_style),
                           bool(s.desktop.apply_phone_opacity), bool(s.desktop.show_phone),
                           bool(s.desktop.place_settings_panel), bool(s.desktop.register_all_bindings),
                           bool(s.desktop.set_hotkeys_suspended), bool(s.desktop.start_phone_window_watcher),
                           bool(s.desktop.stop_phone_window_watcher)})
        EXPECT_TRUE(installed);
}

}  // namespace
}  // namespace orvane
