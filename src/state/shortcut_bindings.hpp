// The `shortcuts` member of prefs.json: its defaults, its writer and its
// reader with the older forms it still accepts.
#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

namespace json {
class Reader;
class Writer;
}  // namespace json

// The bindings of the default preferences.
ShortcutMap default_shortcut_bindings();

// The text a member value that fits no binding form fails with.
inline constexpr std::string_view kRawBindingMismatch =
    "data did not match any variant of untagged enum RawBinding";

// Reads the `shortcuts` value: an object from action names to bindings (a key
// text, {"key","enabled"} or [key, enabled?]); the older "title_bar" and
// "navigation" members become "window_bars"; blank keys are dropped; quit,
// swipe_prev and swipe_next get their defaults when absent and their hot key
// is free.
Result<ShortcutMap> read_shortcut_bindings(json::Reader& reader);
// The element reader of the array form: none when the array has no further element.
Result<std::optional<ShortcutMap>> deserialize_shortcuts(json::Reader& reader);

// The map as an object in action order; each value {"key":...,"enabled":...}.
void write_shortcut_bindings(json::Writer& out, const ShortcutMap& map);
// One action name as an object key.
void write_shortcut_action(json::Writer& out, ShortcutAction action);

}  // namespace orvane
