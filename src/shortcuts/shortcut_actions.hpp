// The ten hot-key actions and the two ways in: a pressed hot key, queued to the
// main thread with its error shown in both windows, and `run_shortcut`, which
// answers the error.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/prefs_store.hpp"
#include "state/shortcut_action.hpp"
#include "state/window_labels.hpp"

namespace orvane {

inline constexpr std::string_view kRotateWithoutPhoneText = "请等 Android 连接后再切换横竖屏。";

// What the actions call of the rest of the program (the desktop behaviour,
// the display's swipe, quitting). setup_app stores the program's in the
// application's state store; tests store their own.
struct ShortcutCalls {
    std::function<void(const shell::App&)> show_phone;
    // Turns a copy of the current preferences into the new ones; saves,
    // applies and announces the change.
    std::function<Status(const shell::App&, const std::function<Prefs(Prefs)>& change)> apply_changed_prefs;
    // direction -1: towards the previous item, +1: the next.
    std::function<Status(const shell::App&, std::int8_t direction)> start_swipe;
    std::function<void(const shell::App&)> quit_app;
};

// Main thread only.
Status run_shortcut_action(const shell::App& app, ShortcutAction action);
// Posts the action to the main thread and returns; a failed post is ignored.
void queue_shortcut_action(const shell::App& app, ShortcutAction action);
// The main-thread task of a pressed hot key: a failure goes to "phone", then
// "settings", as `shortcut-error`.
void run_queued_shortcut_action(const shell::App& app, ShortcutAction action);

// The preference changes of the five preference actions.
void change_for_action(ShortcutAction action, Prefs& prefs);

}  // namespace orvane
