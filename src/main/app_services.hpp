// What the application shell reaches outside its own code: the data folder
// and single-instance claim, the SDK check, the emulator stop, the desktop
// behaviour and the process exit. main() stores the real ones in the state
// store before setup_app runs; tests store their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "android/phone_session.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"
#include "state/prefs_store.hpp"
#include "shortcuts/shortcut_actions.hpp"
#include "state/sdk_locations.hpp"

namespace orvane {

// One service: a call the program makes outside the shell, named so that a
// call of a service nobody installed ends the process with that name instead
// of running something else (tests install only what they need).
template <class Signature>
class Service;

// Prints that the service is missing and aborts.
[[noreturn]] void missing_service(const char* name);

template <class R, class... Args>
class Service<R(Args...)> {
public:
    explicit Service(const char* name) : name_(name) {}
    Service(const Service&) = default;
    Service& operator=(const Service&) = default;
    template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, Service> &&
                                            std::is_constructible_v<std::function<R(Args...)>, F&&>,
                                        int> = 0>
    Service& operator=(F&& fn) {
        fn_ = std::forward<F>(fn);
        return *this;
    }

    R operator()(Args... args) const {
        if (!fn_) missing_service(name_);
        return fn_(std::forward<Args>(args)...);
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    const char* name() const { return name_; }

private:
    const char* name_;
    std::function<R(Args...)> fn_;
};

// The phone window's behaviour and the hot keys as setup, the dispatcher, the
// window events and the tray call them (see desktop/desktop_services.hpp).
struct DesktopCalls {
    Service<Status(const shell::Window&, const Prefs&)> apply_window_style{"desktop.apply_window_style"};
    Service<void(const shell::App&, bool force)> apply_phone_opacity{"desktop.apply_phone_opacity"};
    Service<void(const shell::App&)> show_phone{"desktop.show_phone"};
    Service<void(const shell::App&, double x, double y)> place_settings_panel{"desktop.place_settings_panel"};
    Service<void(const shell::App&, const ShortcutMap&)> register_all_bindings{"desktop.register_all_bindings"};
    Service<void(const shell::App&, bool)> set_hotkeys_suspended{"desktop.set_hotkeys_suspended"};
    Service<void(const shell::App&)> start_phone_window_watcher{"desktop.start_phone_window_watcher"};
    Service<void(const shell::App&)> stop_phone_window_watcher{"desktop.stop_phone_window_watcher"};
};

struct AppServices {
    // The data root, created; the error text otherwise.
    Service<Result<os::Path>()> choose_data_root{"choose_data_root"};
    // The open, locked instance.lock; or the process ends after handing over
    // to the running instance; or the error text.
    Service<Result<os::LockFile>(const os::Path& data_root)> claim_single_instance{"claim_single_instance"};
    SdkRootCheck is_sdk_root;
    // Stops the emulator the session started (caller holds device_lock).
    Service<Status(Shared&)> stop_emulator{"stop_emulator"};
    DesktopCalls desktop;
    // The phone session's download, display and clock; setup_app stores them.
    SessionServices session;
    // What the hot-key actions call; setup_app puts it in the state store.
    ShortcutCalls shortcuts;
    // Ends the process at once with the code, running no destructors. Never returns.
    Service<void(int code)> exit_process{"exit_process"};
};

// The real ones.
AppServices default_app_services();
DesktopCalls default_desktop_calls();
ShortcutCalls default_shortcut_calls();

// The services stored in the application's state store. None stored is a
// fault of the program (or a test) and ends the process with that text;
// nothing real runs in their place.
const AppServices& app_services(const shell::App& app);

// The text goes to standard error and the process ends with exit code 101.
// The program entry's alone: anything running inside the event loop ends it
// with end_with_error instead.
[[noreturn]] void fatal_error(const AppServices& services, std::string_view text);

// The text goes to standard error, the program starts quitting (a running
// phone session stops, the picture stream ends) and the event loop ends with
// exit code 101; the program then ends through its entry, destructors and all.
void end_with_error(const shell::App& app, std::string_view text);


}  // namespace orvane
