#include "main/app_services.hpp"

#include <cstdio>
#include <cstdlib>

#include "android/emulator_process.hpp"
#include "android/sdk_manifest.hpp"
#include "desktop/desktop_services.hpp"
#include "display/display.hpp"
#include "display/swipe.hpp"
#include "main/data_root.hpp"
#include "main/quit.hpp"
#include "main/single_instance.hpp"
#include "shortcuts/hotkey_service.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

DesktopCalls default_desktop_calls() {
    DesktopCalls d;
    d.apply_window_style = apply_window_style;
    d.apply_phone_opacity = apply_phone_opacity;
    d.show_phone = show_phone;
    d.place_settings_panel = place_settings_panel;
    d.register_all_bindings = [](const shell::App& app, const ShortcutMap& map) { register_all_bindings(app, map); };
    d.set_hotkeys_suspended = [](const shell::App& app, bool on) { set_hotkeys_suspended(app, on); };
    d.start_phone_window_watcher = start_phone_window_watcher;
    d.stop_phone_window_watcher = stop_phone_window_watcher;
    return d;
}

ShortcutCalls default_shortcut_calls() {
    ShortcutCalls c;
    c.show_phone = [](const shell::App& app) { show_phone(app); };
    c.apply_changed_prefs = [](const shell::App& app, const std::function<Prefs(Prefs)>& change) {
        return apply_changed_prefs(app, change);
    };
    c.start_swipe = [](const shell::App& app, std::int8_t direction) { return start_swipe(app, direction); };
    c.quit_app = [](const shell::App& app) { quit_app(app); };
    return c;
}

AppServices default_app_services() {
    AppServices s;
    // choose_data_root is overloaded, so its bare name cannot be assigned to a Service; the lambda
    // picks the form without arguments.
    s.choose_data_root = []() -> Result<os::Path> { return choose_data_root(); };
    s.claim_single_instance = [](const os::Path& root) -> Result<os::LockFile> {
        return claim_single_instance(root);
    };
    s.is_sdk_root = [](const os::Path& folder, AndroidImage image) { return is_sdk_root(folder, image); };
    s.stop_emulator = [](Shared& shared) { return stop_emulator(shared); };
    s.desktop = default_desktop_calls();
    // Replaces the whole session table, so it has to come before run_display is set below; the
    // other way round would overwrite that entry.
    s.session = default_session_services();
    // The display lives above the session's folder: wired here.
    s.session.run_display = [](const shell::App& app, const std::string& serial, const shell::Channel& video,
                               const shell::Channel& audio) { return run_display(app, serial, video, audio); };
    s.shortcuts = default_shortcut_calls();
    s.exit_process = [](int code) { os::exit_process(code); };
    return s;
}

void missing_service(const char* name) {
    std::fprintf(stderr, "orvane: the service `%s` is not installed\n", name);
    std::fflush(stderr);
    std::abort();
}

const AppServices& app_services(const shell::App& app) {
    // The reference outlives `stored`, so it is good only as long as the state store keeps the
    // object. missing_service does not return, which is why no return follows it.
    if (auto stored = app.state<AppServices>()) return *stored;
    missing_service("application services");
}

void end_with_error(const shell::App& app, std::string_view text) {
    std::fprintf(stderr, "orvane: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    // A running phone session sees the quit at its next step and the picture
    // stream ends now, so the pool's threads can be joined.
    if (auto shared = app.state<Shared>(); shared && shared->begin_quitting()) {
        // The socket leaves the shared slot before it is closed; a failed shutdown is ignored and
        // close still follows.
        if (auto stream = shared->stream_socket.take()) {
            (void)stream->shutdown();
            stream->close();
        }
    }
    // Asked for even when no Shared is stored or begin_quitting answers false.
    app.request_exit(101);
}

void fatal_error(const AppServices& services, std::string_view text) {
    std::fprintf(stderr, "orvane: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    // Tested first because calling an empty service would end in missing_service with a second
    // message; without one the process still ends, by abort.
    if (services.exit_process) services.exit_process(101);
    std::abort();  // an exit that returned is a fault of its own
}

}  // namespace orvane
