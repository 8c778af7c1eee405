/*
 * Turns the stored shortcuts value into a ShortcutMap and writes one back. Reading first collects
 * raw bindings under their text names, then merges the older bar members, then turns names into
 * actions, and last adds defaults. That order matters: the merge handles names that are not
 * actions, and the additions must see which hot keys are taken. Writing emits only the object
 * form, so the older forms do not survive a read followed by a write.
 */
#include "state/shortcut_bindings.hpp"

#include <map>
#include <string>

#include "json/json_record.hpp"
#include "state/hotkey_text.hpp"

namespace orvane {

// The quit, swipe_prev and swipe_next values also stand in read_shortcut_bindings; changing them
// in one place only makes default maps and completed stored maps differ.
ShortcutMap default_shortcut_bindings() {
    return {
        {ShortcutAction::visibility, {"Ctrl+Alt+F1", true}},
        {ShortcutAction::window_bars, {"Ctrl+Alt+F2", true}},
        {ShortcutAction::volume_down, {"Ctrl+Alt+F4", true}},
        {ShortcutAction::volume_up, {"Ctrl+Alt+F5", true}},
        {ShortcutAction::opacity_down, {"Ctrl+Alt+F6", true}},
        {ShortcutAction::opacity_up, {"Ctrl+Alt+F7", true}},
        {ShortcutAction::rotate, {"Ctrl+Alt+F8", true}},
        {ShortcutAction::swipe_prev, {"Home", false}},
        {ShortcutAction::swipe_next, {"End", false}},
        {ShortcutAction::quit, {"Ctrl+Alt+F9", true}},
    };
}

namespace {

// Form 2: {"key": text, "enabled": bool (true when absent)}, other members ignored.
bool read_binding_object(json::Reader& r, Binding& out) {
    if (!r.begin_object()) return false;
    std::optional<std::string> key;
    std::optional<bool> enabled;
    while (auto name = r.next_key()) {
        if (*name == "key") {
            // A repeated member fails this form, unlike a repeated action name in the outer
            // object.
            if (key) return false;
            auto v = r.read_string();
            if (!v) return false;
            key = std::move(*v);
        } else if (*name == "enabled") {
            if (enabled) return false;
            auto v = r.read_bool();
            if (!v) return false;
            enabled = *v;
        } else {
            r.skip_value();
        }
    }
    // enabled may be missing but key may not: {"enabled":false} is a mismatch. out is written only
    // on success.
    if (!key) return false;
    out = Binding{std::move(*key), enabled.value_or(true)};
    return true;
}

// Form 3: [text] or [text, bool].
bool read_binding_array(json::Reader& r, Binding& out) {
    if (!r.begin_array()) return false;
    auto key = r.read_string();
    if (!key) return false;
    bool enabled = true;
    // ["Home"] ends here and stays enabled; ["Home", false] reads the flag and must then end, so a
    // third element is a mismatch.
    if (!r.end_array()) {
        auto v = r.read_bool();
        if (!v || !r.end_array()) return false;
        enabled = *v;
    }
    out = Binding{std::move(*key), enabled};
    return true;
}

// Tries the text, object and array forms in turn. The mark is taken before anything is consumed,
// so the array attempt starts at the same value after the object attempt has failed partway.
// Whatever was wrong inside a form, the caller gets the one mismatch text.
Result<Binding> read_raw_binding(json::Reader& r) {
    const auto mark = r.mark();
    if (r.peek() == json::TokenKind::string) return Binding{*r.read_string(), true};
    Binding b;
    if (read_binding_object(r, b)) return b;
    r.reset(mark);
    if (read_binding_array(r, b)) return b;
    return err(std::string(kRawBindingMismatch));
}

// Compares parsed hot keys, not texts, so two spellings that parse to the same hot key count as
// equal. Disabled bindings count as well; a key that does not parse matches nothing.
bool same_hotkey_bound(const ShortcutMap& map, const Hotkey& hk) {
    for (const auto& [action, binding] : map) {
        auto parsed = parse_hotkey(binding.key);
        if (parsed && *parsed == hk) return true;
    }
    return false;
}

}  // namespace

Result<ShortcutMap> read_shortcut_bindings(json::Reader& reader) {
    // 1. An object of raw bindings; a later member of the same name wins.
    if (!reader.begin_object()) return err(reader.invalid_type("a map"));
    std::map<std::string, Binding> raw;
    while (auto name = reader.next_key()) {
        auto b = read_raw_binding(reader);
        if (!b) return err(std::move(b).error());
        raw.insert_or_assign(std::move(*name), std::move(*b));
    }

    // 2. The two older bar members become window_bars.
    std::optional<Binding> title_bar, navigation;
    if (auto it = raw.find("title_bar"); it != raw.end()) {
        title_bar = std::move(it->second);
        raw.erase(it);
    }
    if (auto it = raw.find("navigation"); it != raw.end()) {
        navigation = std::move(it->second);
        raw.erase(it);
    }
    // title_bar wins over navigation, and an explicit window_bars over both. The older members
    // have left raw in either case, so they cannot fail the name check below.
    if ((title_bar || navigation) && !raw.contains("window_bars"))
        raw.emplace("window_bars", title_bar ? std::move(*title_bar) : std::move(*navigation));

    // 3. Names must be actions; blank keys are dropped, others kept unchanged.
    ShortcutMap map;
    for (auto& [name, binding] : raw) {
        auto action = shortcut_action_from_name(name);
        if (!action) return err(unknown_shortcut_action_text(name));
        // The name is checked first, so an unknown name fails even with a blank key. An action
        // dropped here counts as missing in step 4.
        if (is_blank(binding.key)) continue;
        map.emplace(*action, std::move(binding));
    }

    // 4. Defaults that are missing and whose hot key no binding uses yet.
    const std::pair<ShortcutAction, Binding> additions[] = {
        {ShortcutAction::quit, {"Ctrl+Alt+F9", true}},
        {ShortcutAction::swipe_prev, {"Home", false}},
        {ShortcutAction::swipe_next, {"End", false}},
    };
    for (const auto& [action, binding] : additions) {
        if (map.contains(action)) continue;
        // map grows during this loop, so an addition is also checked against the earlier ones.
        // With volume_up stored as "Home", swipe_prev gets no binding. The texts in additions must
        // parse, since the result is dereferenced unchecked.
        if (same_hotkey_bound(map, *parse_hotkey(binding.key))) continue;
        map.emplace(action, binding);
    }
    return map;
}

Result<std::optional<ShortcutMap>> deserialize_shortcuts(json::Reader& reader) {
    // An ended array gives no map at all, while an empty object gives a map with the three
    // additions. peek leaves the closing token for the caller.
    if (reader.peek() == json::TokenKind::end_array) return std::optional<ShortcutMap>{};
    auto map = read_shortcut_bindings(reader);
    if (!map) return err(std::move(map).error());
    return std::optional<ShortcutMap>(std::move(*map));
}

void write_shortcut_action(json::Writer& out, ShortcutAction action) {
    out.key(shortcut_action_name(action));
}

void write_shortcut_bindings(json::Writer& out, const ShortcutMap& map) {
    out.begin_object();
    for (const auto& [action, binding] : map) {
        write_shortcut_action(out, action);
        out.begin_object().key("key").string(binding.key).key("enabled").boolean(binding.enabled).end_object();
    }
    out.end_object();
}

}  // namespace orvane
