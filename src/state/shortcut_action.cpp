/*
 * Converts actions to and from their stored names and hot-key identifiers by position in one
 * table, so the enum value, the table index and the identifier minus one must stay equal.
 */
#include "state/shortcut_action.hpp"

#include <array>

#include "json/json_record.hpp"

namespace orvane {

namespace {

// Same order as ShortcutAction: index 6 must be "rotate" because ShortcutAction::rotate has the
// value 6.
constexpr std::array<std::string_view, 10> kNames = {
    "visibility", "window_bars", "volume_down", "volume_up", "opacity_down",
    "opacity_up", "rotate",      "swipe_prev",  "swipe_next", "quit",
};

}  // namespace

std::string_view shortcut_action_name(ShortcutAction action) {
    return kNames[static_cast<std::size_t>(action)];
}

std::optional<ShortcutAction> shortcut_action_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return static_cast<ShortcutAction>(i);
    return std::nullopt;
}

std::string unknown_shortcut_action_text(std::string_view name) {
    return json::unknown_variant_text(name, kNames);
}

std::optional<ShortcutAction> shortcut_action_from_hotkey_id(int id) {
    // Checked before the cast, which would accept any number; 7 becomes value 6, rotate.
    if (id < 1 || id > static_cast<int>(kNames.size())) return std::nullopt;
    return static_cast<ShortcutAction>(id - 1);
}

}  // namespace orvane
