// What the application shell, the page commands and the hot-key actions call
// of the phone window's behaviour: its style and opacity, showing it, the
// settings panel's placement and every change of the window preferences.
// Everything here runs on the main thread; other threads post to it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

// Makes the window translucent at `percent` (100 and above: opaque). A window
// that was never translucent stays untouched at 100. With `force` below 100
// the alpha is first set to a neighbouring value, so the window system sees a
// change even when the alpha was already right. Fails with the shell's text
// when the window is gone, else with "窗口不透明度设置失败" when the alpha is refused.
Status set_window_opacity(const shell::Window& window, std::uint8_t percent, bool force);

// The stored opacity on the window "phone", if it exists; errors are dropped.
void apply_phone_opacity(const shell::App& app, bool force);

// Always on top from `pinned`, the drop shadow, square corners and no border
// when both bars are hidden, then the opacity (without force).
Status apply_window_style(const shell::Window& window, const Prefs& prefs);

// Records the time in shown_at and brings the phone window up in its stored
// style; below 100 % the opacity is applied once more about 60 ms later.
// Does nothing once the program is quitting. Main thread only.
void show_phone(const shell::App& app);

// Body of the short-lived thread show_phone starts: after 60 ms it posts
// apply_phone_opacity(force) to the main thread.
void reapply_opacity_later(const shell::App& app);

// Places the settings panel next to the screen point (physical pixels), then
// shows and focuses it and emits `sync`; failures are dropped.
void place_settings_panel(const shell::App& app, double x, double y);

// Turns a copy of the current preferences into the new ones.
using PrefsEdit = std::function<Prefs(Prefs)>;

// The one way the window preferences change: under the `prefs` lock it
// computes the new record, re-applies the phone window's style when one of
// its inputs changed, saves prefs.json (restoring the style when that fails),
// emits `volume`, `pinned` and `window-bars` for what changed and stores the
// new record. Fails with "找不到奥凡窗口。" without a phone window, else with the
// style's or the save's error text; nothing is stored or emitted then.
Status apply_changed_prefs(const shell::App& app, const PrefsEdit& change);

// Starts the phone window watcher (desktop/phone_window_watcher.hpp) once and
// keeps it in the application's state store.
void start_phone_window_watcher(const shell::App& app);
// Ends and joins that watcher, if it runs; the quit path calls it.
void stop_phone_window_watcher(const shell::App& app);

}  // namespace orvane
