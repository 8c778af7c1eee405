/*
 * Answers the page's commands for the phone window. Each handler first requires the application,
 * then converts the arguments it takes, if any, and stops at a conversion error before the window
 * code runs. What the window code returns is answered as null on success and as its error text on
 * failure.
 */
#include "desktop/desktop_commands.hpp"

#include "desktop/fit_video.hpp"
#include "desktop/prefs_changes.hpp"
#include "shell/answers.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

bool answer_status(CommandCall& call, const Status& status) {
    if (!status) return shell::answer_error(call, status.error());
    return shell::answer_null(call);
}

}  // namespace

bool command_set_prefs(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto opacity_value = shell::invoke_arg_value(call, "opacity");
    if (!opacity_value) return shell::answer_error(call, opacity_value.error());
    auto opacity = shell::value_u8(call, "opacity", *opacity_value);
    auto pinned = shell::arg_bool(call, "pinned");
    auto auto_hide = shell::arg_bool(call, "autoHide");
    auto volume = shell::arg_opt_u8(call, "volume");
    auto window_bars = shell::arg_opt_bool(call, "windowBars");
    // Must stay ahead of the dereferences below: they need every one of these results to hold a
    // value.
    if (auto e = shell::first_error(opacity, pinned, auto_hide, volume, window_bars)) return shell::answer_error(call, *e);
    const SetPrefsArgs args{*opacity, *pinned, *auto_hide, *volume, *window_bars};
    return answer_status(call, set_prefs(call.app(), args));
}

bool command_fit_video(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto width = shell::arg_u32(call, "width");
    auto height = shell::arg_u32(call, "height");
    auto manual = shell::arg_opt_bool(call, "manual");
    auto previous = shell::arg_opt_u32(call, "previousViewportHeight");
    auto bar_delta = shell::arg_opt_i32(call, "barDelta");
    auto title_bar_delta = shell::arg_opt_i32(call, "titleBarDelta");
    if (auto e = shell::first_error(width, height, manual, previous, bar_delta, title_bar_delta)) {
        return shell::answer_error(call, *e);
    }
    // A missing manual counts as false. The other optional values are passed on as they came,
    // because the fit computes differently when previousViewportHeight is absent.
    const FitVideoRequest request{*width, *height, manual->value_or(false), *previous, *bar_delta, *title_bar_delta};
    return answer_status(call, fit_video(call.app(), request));
}

bool command_toggle_pinned(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    return answer_status(call, toggle_pinned(call.app()));
}

}  // namespace orvane
