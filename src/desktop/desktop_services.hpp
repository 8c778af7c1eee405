// What the application shell calls of the phone window's behaviour. These are
// the entry points the desktop work fills in; until then each one does the least the rest of the program relies
// on (marked "minimal" below), so start-up, the commands and the tray already
// run end to end.
#pragma once

#include <cstdint>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

// Always on top from `pinned`, drop shadow, corner preference, border colour
// and opacity (without force) of the window. Minimal: does nothing.
Status apply_window_style(const shell::Window& window, const Prefs& prefs);

// The stored opacity on the window "phone". Minimal: does nothing.
void apply_phone_opacity(const shell::App& app, bool force);

// Records the time in shown_at and brings the phone window up. Does nothing
// once the program is quitting. Minimal: shows and focuses the window.
void show_phone(const shell::App& app);

// Places the settings panel next to the screen point (physical pixels), then
// shows and focuses it and emits `sync`. Minimal: no placement.
void place_settings_panel(const shell::App& app, double x, double y);

// Starts the watcher thread (activate marker, saved bounds, auto-hide).
// Minimal: does nothing.
void start_phone_window_watcher(const shell::App& app);

}  // namespace orvane
