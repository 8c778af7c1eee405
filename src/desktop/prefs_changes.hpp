// Changes of the window preferences: what `set_prefs` and `toggle_pinned`
// change, whether the phone window's style must follow, and which events a
// change raises. apply_changed_prefs (desktop_services.hpp) carries them out.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/prefs_store.hpp"

namespace orvane {

// The arguments of `set_prefs` as the page sends them.
struct SetPrefsArgs {
    std::uint8_t opacity = 100;
    bool pinned = true;
    bool auto_hide = false;
    std::optional<std::uint8_t> volume{};
    std::optional<bool> window_bars{};
};

// Opacity held within 1..100, volume (given or kept) at most 200, both bars
// from `window_bars` when given.
Prefs apply_set_prefs(Prefs prefs, const SetPrefsArgs& args);

// Whether an input of the window style changed: opacity, pinned, or whether
// any bar is shown (swapping one shown bar for the other is not a change).
bool style_inputs_changed(const Prefs& old_prefs, const Prefs& new_prefs);

// The events a stored change raises, in this order.
struct PrefsEvents {
    bool volume = false;
    bool pinned = false;
    bool window_bars = false;
    bool operator==(const PrefsEvents&) const = default;
};
PrefsEvents prefs_events(const Prefs& old_prefs, const Prefs& new_prefs);

// `set_prefs`: the change through apply_changed_prefs; no further event.
Status set_prefs(const shell::App& app, const SetPrefsArgs& args);
// `toggle_pinned`: inverts pinned; after a success `shortcut-adjusted` to the
// settings window.
Status toggle_pinned(const shell::App& app);

}  // namespace orvane
