// The ten hot-key actions and a binding of one of them to a hot-key text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Fixed order: it orders the stored map and gives each action its hot-key
// identifier (position + 1).
enum class ShortcutAction : std::uint8_t {
    visibility,
    window_bars,
    volume_down,
    volume_up,
    opacity_down,
    opacity_up,
    rotate,
    swipe_prev,
    swipe_next,
    quit,
};

inline constexpr std::array<ShortcutAction, 10> kShortcutActions = {
    ShortcutAction::visibility,   ShortcutAction::window_bars, ShortcutAction::volume_down,
    ShortcutAction::volume_up,    ShortcutAction::opacity_down, ShortcutAction::opacity_up,
    ShortcutAction::rotate,       ShortcutAction::swipe_prev,  ShortcutAction::swipe_next,
    ShortcutAction::quit,
};

// The action's name as stored and as the pages send it ("visibility", ...).
std::string_view shortcut_action_name(ShortcutAction action);
// Exact, case-sensitive match of one of the ten names.
std::optional<ShortcutAction> shortcut_action_from_name(std::string_view name);
// The error text for a name outside the list; it lists the ten names.
std::string unknown_shortcut_action_text(std::string_view name);
// RegisterHotKey / WM_HOTKEY identifier: position + 1 (1 to 10).
inline int hotkey_id(ShortcutAction action) { return static_cast<int>(action) + 1; }
std::optional<ShortcutAction> shortcut_action_from_hotkey_id(int id);

struct Binding {
    std::string key;  // hot-key text, kept exactly as stored
    bool enabled = true;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// At most one binding per action, in action order; a missing action has no hot key.
using ShortcutMap = std::map<ShortcutAction, Binding>;

}  // namespace orvane
