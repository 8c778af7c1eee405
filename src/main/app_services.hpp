// What the application shell reaches outside its own code: the data folder
// and single-instance claim, the SDK check, the emulator stop, the desktop
// behaviour and the process exit. main() stores the real ones in the state
// store before setup_app runs; tests store their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "android/phone_session.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/prefs_store.hpp"
#include "shortcuts/shortcut_actions.hpp"
#include "state/sdk_locations.hpp"

namespace orvane {

// The phone window's behaviour and the hot keys as setup, the dispatcher, the
// window events and the tray call them (see desktop/desktop_services.hpp).
struct DesktopCalls {
    std::function<Status(const shell::Window&, const Prefs&)> apply_window_style;
    std::function<void(const shell::App&, bool force)> apply_phone_opacity;
    std::function<void(const shell::App&)> show_phone;
    std::function<void(const shell::App&, double x, double y)> place_settings_panel;
    std::function<void(const shell::App&, const ShortcutMap&)> register_all_bindings;
    std::function<void(const shell::App&, bool)> set_hotkeys_suspended;
    std::function<void(const shell::App&)> start_phone_window_watcher;
    std::function<void(const shell::App&)> stop_phone_window_watcher;
};

struct AppServices {
    // The data root, created; the error text otherwise.
    std::function<Result<os::Path>()> choose_data_root;
    // The open, locked instance.lock; or the process ends after handing over
    // to the running instance; or the error text.
    std::function<Result<os::LockFile>(const os::Path& data_root)> claim_single_instance;
    SdkRootCheck is_sdk_root;
    // Stops the emulator the session started (caller holds device_lock).
    std::function<Status(Shared&)> stop_emulator;
    DesktopCalls desktop;
    // The phone session's download, display and clock; setup_app stores them.
    SessionServices session;
    // What the hot-key actions call; setup_app puts it in the state store.
    ShortcutCalls shortcuts;
    // Ends the process at once with the code, running no destructors. Never returns.
    std::function<void(int code)> exit_process;
};

// The real ones.
AppServices default_app_services();
DesktopCalls default_desktop_calls();
ShortcutCalls default_shortcut_calls();

// The services stored in the application's state store; the real ones when
// none are stored.
const AppServices& app_services(const shell::App& app);
// The real ones, made once.
const AppServices& app_services_fallback();

// The text goes to standard error and the process ends with exit code 101.
[[noreturn]] void fatal_error(const AppServices& services, std::string_view text);


}  // namespace orvane
