#include "main/dispatcher.hpp"

#include <optional>
#include <string>
#include <utility>

#include "main/app_services.hpp"
#include "main/command_args.hpp"
#include "main/prefs_store.hpp"
#include "main/quit.hpp"
#include "main/settings_panel.hpp"
#include "main/setup.hpp"
#include "main/shared_state.hpp"
#include "shell/args.hpp"

namespace orvane {

using shell::ArgError;
using shell::ArgResult;
using shell::CommandCall;

std::string not_available_text(std::string_view command) {
    return "command `" + std::string(command) + "` is not available yet";
}

namespace {

// Every arm answers and returns true; these keep the arms short.
bool answer_error(CommandCall& call, std::string_view text) {
    call.responder.reject(text);
    return true;
}
bool answer_error(CommandCall& call, const ArgError& error) { return answer_error(call, error.text); }
bool answer_null(CommandCall& call) {
    call.responder.resolve_null();
    return true;
}
bool answer_not_available(CommandCall& call) { return answer_error(call, not_available_text(call.command)); }

// The first failed read of a sequence, if any.
template <class... R>
const ArgError* first_error(const R&... results) {
    const ArgError* found = nullptr;
    ((found = found ? found : (results ? nullptr : &results.error())), ...);
    return found;
}

std::optional<shell::App> app_of(CommandCall& call) {
    if (!call.core) {
        answer_error(call, "command `" + call.command + "`: the application is not available");
        return std::nullopt;
    }
    return call.app();
}

// ------------------------------------------------------------ async commands

template <class Body>
bool spawn_task(CommandCall& call, Body body) {
    auto app = call.app();
    // The task answers the call when its work ends; a task that cannot start
    // answers through the dropped responder.
    (void)app.spawn_blocking([call = std::move(call), body]() mutable { body(call); });
    return true;
}

void start_task(CommandCall& call) {
    auto prepare = shell::arg_bool(call, "prepare");
    if (!prepare) return (void)answer_error(call, prepare.error());
    auto video = shell::arg_channel(call, "video");
    if (!video) return (void)answer_error(call, video.error());
    auto audio = shell::arg_channel(call, "audio");
    if (!audio) return (void)answer_error(call, audio.error());
    answer_not_available(call);
}

void open_installed_task(CommandCall& call) {
    auto package = shell::arg_string(call, "package");
    if (!package) return (void)answer_error(call, package.error());
    answer_not_available(call);
}

void enable_virtualization_task(CommandCall& call) { answer_not_available(call); }

// ------------------------------------------------------------ inline arms

bool arm_start(CommandCall& call) { return spawn_task(call, start_task); }
bool arm_open_installed(CommandCall& call) { return spawn_task(call, open_installed_task); }
bool arm_enable_virtualization(CommandCall& call) { return spawn_task(call, enable_virtualization_task); }

bool arm_input(CommandCall& call) {
    auto data = shell::arg_bytes(call, "data");
    if (!data) return answer_error(call, data.error());
    return answer_not_available(call);
}

bool arm_action(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    auto name = shell::arg_string(call, "name");
    if (!name) return answer_error(call, name.error());
    const DesktopCalls& desktop = app_services(*app).desktop;

    // Failed window operations are dropped: the answer is null in every case.
    if (*name == "show") {
        if (auto settings = app->window(kSettingsLabel)) {
            desktop.set_hotkeys_suspended(false);  // ends a key recording on the settings page
            (void)settings->hide();
        }
        desktop.show_phone(*app);
    } else if (*name == "quit") {
        quit_app(*app);
    } else if (*name == "dismiss") {
        if (auto settings = app->window(kSettingsLabel)) {
            desktop.set_hotkeys_suspended(false);
            (void)settings->hide();
        }
    } else if (*name == "drag-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->start_drag();
    } else if (*name == "hide-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->hide();
    } else if (*name == "minimize-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->minimize();
    }
    return answer_null(call);
}

bool arm_get_prefs(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    Prefs copy = [&] {
        auto prefs = (*shared)->prefs.lock();
        return clone_prefs(*prefs);
    }();
    call.responder.resolve_json(prefs_to_json(copy));
    return true;
}

bool arm_set_prefs(CommandCall& call) {
    if (!app_of(call)) return true;
    auto opacity_value = shell::invoke_arg_value(call, "opacity");
    if (!opacity_value) return answer_error(call, opacity_value.error());
    auto opacity = shell::value_u8(call, "opacity", *opacity_value);
    auto pinned = shell::arg_bool(call, "pinned");
    auto auto_hide = shell::arg_bool(call, "autoHide");
    auto volume = shell::arg_opt_u8(call, "volume");
    auto window_bars = shell::arg_opt_bool(call, "windowBars");
    if (auto e = first_error(opacity, pinned, auto_hide, volume, window_bars)) return answer_error(call, *e);
    return answer_not_available(call);
}

bool arm_fit_video(CommandCall& call) {
    if (!app_of(call)) return true;
    auto width = shell::arg_u32(call, "width");
    auto height = shell::arg_u32(call, "height");
    auto manual = shell::arg_opt_bool(call, "manual");
    auto previous = shell::arg_opt_u32(call, "previousViewportHeight");
    auto bar_delta = shell::arg_opt_i32(call, "barDelta");
    auto title_bar_delta = shell::arg_opt_i32(call, "titleBarDelta");
    if (auto e = first_error(width, height, manual, previous, bar_delta, title_bar_delta)) return answer_error(call, *e);
    return answer_not_available(call);
}

bool arm_runtime_info(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    return answer_not_available(call);
}

bool arm_set_shortcut(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    auto binding = shell::arg_opt_string(call, "binding");
    auto enabled = shell::arg_opt_bool(call, "enabled");
    if (auto e = first_error(action, binding, enabled)) return answer_error(call, *e);
    (void)managed_state(*app);
    return answer_not_available(call);
}

bool arm_run_shortcut(CommandCall& call) {
    if (!app_of(call)) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    if (!action) return answer_error(call, action.error());
    return answer_not_available(call);
}

// Commands without arguments that fetch Shared themselves.
bool arm_with_shared(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    (void)managed_state(*app);
    return answer_not_available(call);
}

bool arm_set_input_size(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    auto width = shell::arg_u32(call, "width");
    auto height = shell::arg_u32(call, "height");
    if (auto e = first_error(width, height)) return answer_error(call, *e);
    // A zero side comes from a page that has not measured yet; keep the last size.
    if (*width != 0 && *height != 0) (*shared)->input_size.set(InputSize{*width, *height});
    return answer_null(call);
}

bool arm_emulator_options(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    return answer_not_available(call);
}

bool arm_set_emulator_prefs(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    auto emulator = read_emulator_prefs_arg(call, "emulator");
    if (!emulator) return answer_error(call, emulator.error());
    (void)managed_state(*app);
    return answer_not_available(call);
}

bool arm_resize_settings_panel(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    auto height = shell::arg_f64(call, "height");
    if (!height) return answer_error(call, height.error());
    auto resized = resize_settings_panel(*app, *height);
    if (!resized) return answer_error(call, resized.error());
    return answer_null(call);
}

bool arm_open_windows_features(CommandCall& call) {
    auto opened = open_windows_features();
    if (!opened) return answer_error(call, opened.error());
    return answer_null(call);
}

bool arm_set_shortcut_recording(CommandCall& call) {
    auto recording = shell::arg_bool(call, "recording");
    if (!recording) return answer_error(call, recording.error());
    const AppServices& services = call.core ? app_services(call.app()) : app_services_fallback();
    services.desktop.set_hotkeys_suspended(*recording);
    return answer_null(call);
}

using Arm = bool (*)(CommandCall&);

struct Route {
    std::string_view name;
    Arm arm;
};

constexpr Route kRoutes[] = {
    {"start", arm_start},
    {"input", arm_input},
    {"action", arm_action},
    {"get_prefs", arm_get_prefs},
    {"set_prefs", arm_set_prefs},
    {"fit_video", arm_fit_video},
    {"runtime_info", arm_runtime_info},
    {"set_shortcut", arm_set_shortcut},
    {"run_shortcut", arm_run_shortcut},
    {"restart_phone", arm_with_shared},
    {"toggle_pinned", arm_with_shared},
    {"set_input_size", arm_set_input_size},
    {"open_installed", arm_open_installed},
    {"shortcut_status", arm_with_shared},
    {"emulator_options", arm_emulator_options},
    {"set_emulator_prefs", arm_set_emulator_prefs},
    {"resize_settings_panel", arm_resize_settings_panel},
    {"open_windows_features", arm_open_windows_features},
    {"set_shortcut_recording", arm_set_shortcut_recording},
    {"enable_windows_virtualization", arm_enable_virtualization},
};

static_assert(std::size(kRoutes) == kCommandNames.size());

}  // namespace

bool invoke_handler(CommandCall& call) {
    for (const auto& route : kRoutes) {
        if (route.name == call.command) return route.arm(call);
    }
    return false;
}

}  // namespace orvane
