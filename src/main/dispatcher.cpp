#include "main/dispatcher.hpp"

#include <optional>
#include <string>
#include <utility>

#include "android/android_commands.hpp"
#include "apk/apk_commands.hpp"
#include "desktop/desktop_commands.hpp"
#include "display/input_command.hpp"
#include "main/app_services.hpp"
#include "main/emulator_commands.hpp"
#include "main/quit.hpp"
#include "main/settings_panel.hpp"
#include "main/setup.hpp"
#include "shell/answers.hpp"
#include "shortcuts/shortcut_commands.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

using shell::answer_error;
using shell::answer_null;
using shell::first_error;

std::optional<shell::App> app_of(CommandCall& call) {
    // On none the callers return true at once and give no answer of their own, so that is left to
    // require_app.
    if (!shell::require_app(call)) return std::nullopt;
    return call.app();
}

bool arm_action(CommandCall& call) {
    auto app = app_of(call);
    if (!app) return true;
    auto name = shell::arg_string(call, "name");
    if (!name) return answer_error(call, name.error());
    // Fetched before the name is compared, so even an action that needs no desktop call ends the
    // process when no services are stored.
    const DesktopCalls& desktop = app_services(*app).desktop;

    // Failed window operations are dropped: the answer is null in every case.
    if (*name == "show") {
        if (auto settings = app->window(kSettingsLabel)) {
            desktop.set_hotkeys_suspended(*app, false);  // ends a key recording on the settings page
            (void)settings->hide();
        }
        desktop.show_phone(*app);
    } else if (*name == "quit") {
        quit_app(*app);
    } else if (*name == "dismiss") {
        // Unlike "show", this leaves the phone window as it is. Hot keys are resumed only if the
        // settings window exists.
        if (auto settings = app->window(kSettingsLabel)) {
            desktop.set_hotkeys_suspended(*app, false);
            (void)settings->hide();
        }
    } else if (*name == "drag-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->start_drag();
    } else if (*name == "hide-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->hide();
    } else if (*name == "minimize-phone") {
        if (auto phone = app->window(kPhoneLabel)) (void)phone->minimize();
    }
    // A name that matches no branch also ends here and gets null, not an error.
    return answer_null(call);
}

bool arm_get_prefs(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    // The lambda limits the lock to the copying: it is released on return, before the JSON is
    // built and the page is answered.
    Prefs copy = [&] {
        auto prefs = (*shared)->prefs.lock();
        return clone_prefs(*prefs);
    }();
    call.responder.resolve_json(prefs_to_json(copy));
    return true;
}

bool arm_set_input_size(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return answer_error(call, shared.error());
    auto width = shell::arg_u32(call, "width");
    auto height = shell::arg_u32(call, "height");
    // Both values must be checked before either is dereferenced below.
    if (auto e = first_error(width, height)) return answer_error(call, *e);
    // A zero side comes from a page that has not measured yet; keep the last size.
    if (*width != 0 && *height != 0) (*shared)->input_size.set(InputSize{*width, *height});
    // A size such as 0 by 800 is not stored, yet the page gets the same null as for one that was.
    return answer_null(call);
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

using Arm = bool (*)(CommandCall&);

struct Route {
    std::string_view name;
    Arm arm;
};

// The position counts as well as the name: a new command needs its entry at the same index here as
// in kCommandNames, or compilation stops at the assertion below.
constexpr Route kRoutes[] = {
    {"start", command_start},
    {"input", command_input},
    {"action", arm_action},
    {"get_prefs", arm_get_prefs},
    {"set_prefs", command_set_prefs},
    {"fit_video", command_fit_video},
    {"runtime_info", command_runtime_info},
    {"set_shortcut", command_set_shortcut},
    {"run_shortcut", command_run_shortcut},
    {"restart_phone", command_restart_phone},
    {"toggle_pinned", command_toggle_pinned},
    {"set_input_size", arm_set_input_size},
    {"open_installed", command_open_installed},
    {"shortcut_status", command_shortcut_status},
    {"emulator_options", command_emulator_options},
    {"set_emulator_prefs", command_set_emulator_prefs},
    {"resize_settings_panel", arm_resize_settings_panel},
    {"open_windows_features", arm_open_windows_features},
    {"set_shortcut_recording", command_set_shortcut_recording},
    {"enable_windows_virtualization", command_enable_windows_virtualization},
};

// Every name routed once, in the order of the list the pages are checked against.
constexpr bool routes_match_names() {
    // Equal lengths are settled first, so the loop can index both lists with one counter. Swapping
    // "start" and "input" in just one list would fail at index 0.
    if (std::size(kRoutes) != kCommandNames.size()) return false;
    for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
        if (kRoutes[i].name != kCommandNames[i]) return false;
    }
    return true;
}
static_assert(routes_match_names());

}  // namespace

bool invoke_handler(CommandCall& call) {
    for (const auto& route : kRoutes) {
        // The match is exact, including case, and the function's own result is passed on. A name
        // without a route falls out of the loop, and false leaves the call unanswered here.
        if (route.name == call.command) return route.arm(call);
    }
    return false;
}

}  // namespace orvane
