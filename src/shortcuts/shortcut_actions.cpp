/*
 * Carries out a hot-key action on the main thread and reports how it went. A pressed hot key
 * enters through queue_shortcut_action, which posts run_queued_shortcut_action; that calls
 * run_shortcut_action and sends a failure to both windows. Work that belongs to other subsystems
 * is reached through the ShortcutCalls record in the application's state store, and each of its
 * functions is tested before use, so an unset one becomes an error instead of a thrown
 * std::bad_function_call. The volume, opacity and bar actions share one path, in which
 * change_for_action edits a copy of the preferences.
 */
#include "shortcuts/shortcut_actions.hpp"

#include <algorithm>
#include <string>

#include "shortcuts/hotkey_service.hpp"
#include "shortcuts/screen_rotation.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {

// With no record stored, the static empty one stands in, so callers can test its functions without
// a null check. The reference outlives the local `stored` and relies on the store keeping the
// record.
const ShortcutCalls& calls_of(const shell::App& app) {
    static const ShortcutCalls none;
    if (auto stored = app.state<ShortcutCalls>()) return *stored;
    return none;
}

Status missing_call(std::string_view what) {
    return err("the " + std::string(what) + " is not part of this build");
}

// A hidden or minimized phone window is shown; one that is on screen is hidden.
Status toggle_visibility(const shell::App& app, const ShortcutCalls& calls) {
    auto phone = app.window(kPhoneLabel);
    if (!phone) return err(std::string(kNoPhoneWindowText));
    auto visible = phone->is_visible();
    if (!visible) return err(visible.error());
    auto show = [&]() -> Status {
        if (!calls.show_phone) return missing_call("phone window's show");
        calls.show_phone(app);
        return {};
    };
    if (!*visible) return show();
    // A failed query counts as not minimized, so the window is then hidden.
    if (auto minimized = phone->is_minimized(); minimized && *minimized) return show();
    if (auto settings = app.window(kSettingsLabel)) {
        set_hotkeys_suspended(app, false);  // ends a key recording on the settings page
        (void)settings->hide();
    }
    return phone->hide().status();
}

}  // namespace

void change_for_action(ShortcutAction action, Prefs& p) {
    switch (action) {
        case ShortcutAction::window_bars: {
            // Both bars end up equal: if either one is on, both go off, and they come on only from
            // both off.
            const bool show = !(p.title_bar || p.navigation);
            p.title_bar = show;
            p.navigation = show;
            return;
        }
        case ShortcutAction::volume_down:
            // Tested before subtracting because the field is an unsigned byte: 15 gives 5, while 7
            // gives 0 instead of wrapping to 253.
            p.volume = p.volume < 10 ? 0 : static_cast<std::uint8_t>(p.volume - 10);
            return;
        case ShortcutAction::volume_up:
            // The sum is an int, so 250 + 10 is 260 and does not wrap; the result ends at 200 at
            // most.
            p.volume = static_cast<std::uint8_t>(std::min(std::min(p.volume + 10, 255), 200));
            return;
        case ShortcutAction::opacity_down:
            // Opacity stops at 1, never 0: 6 gives 1, and 3 gives 0, which the outer max lifts to
            // 1.
            p.opacity = std::max<std::uint8_t>(p.opacity < 5 ? 0 : static_cast<std::uint8_t>(p.opacity - 5), 1);
            return;
        case ShortcutAction::opacity_up:
            p.opacity = static_cast<std::uint8_t>(std::min(p.opacity + 5, 100));
            return;
        default:
            return;
    }
}

Status run_shortcut_action(const shell::App& app, ShortcutAction action) {
    const ShortcutCalls& calls = calls_of(app);
    switch (action) {
        case ShortcutAction::visibility:
            return toggle_visibility(app, calls);
        case ShortcutAction::window_bars:
        case ShortcutAction::volume_down:
        case ShortcutAction::volume_up:
        case ShortcutAction::opacity_down:
        case ShortcutAction::opacity_up: {
            if (!calls.apply_changed_prefs) return missing_call("preference change");
            auto changed = calls.apply_changed_prefs(app, [action](Prefs p) {
                change_for_action(action, p);
                return p;
            });
            // Leaving here on failure keeps the settings page from being told of an adjustment
            // that did not happen.
            if (!changed) return changed;
            (void)app.emit_signal_to(kSettingsLabel, events::shortcut_adjusted);
            return {};
        }
        case ShortcutAction::rotate: {
            auto serial = managed_state(app).device_serial.get();
            if (!serial) return err(std::string(kRotateWithoutPhoneText));
            // Success means the rotation is queued; adb failures come later from the worker as
            // `shortcut-error`.
            request_rotation(app, std::move(*serial));
            return {};
        }
        case ShortcutAction::swipe_prev:
        case ShortcutAction::swipe_next:
            if (!calls.start_swipe) return missing_call("swipe");
            return calls.start_swipe(app, static_cast<std::int8_t>(action == ShortcutAction::swipe_prev ? -1 : 1));
        case ShortcutAction::quit:
            if (!calls.quit_app) return missing_call("quit");
            calls.quit_app(app);
            return {};
    }
    return {};
}

void queue_shortcut_action(const shell::App& app, ShortcutAction action) {
    // The handle is captured by value, since the task runs after this call has returned.
    app.post([app, action] { run_queued_shortcut_action(app, action); });
}

void run_queued_shortcut_action(const shell::App& app, ShortcutAction action) {
    auto done = run_shortcut_action(app, action);
    if (done) return;
    (void)emit_shortcut_error(app, kPhoneLabel, done.error());
    (void)emit_shortcut_error(app, kSettingsLabel, done.error());
}

}  // namespace orvane
