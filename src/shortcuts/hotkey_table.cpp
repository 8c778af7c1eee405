/*
 * Decides what each command does to the hot keys, working on a HotkeyTable and a registrar passed
 * in by the caller. The wanted map is the goal and the registered map is what the registrar holds;
 * resync_hotkeys closes the gap between them and records the outcome in status. Replacing the set,
 * suspending and querying go through it, while apply_set_binding handles a single action itself so
 * that it can return an error text and try to put the old key back.
 */
#include "shortcuts/hotkey_table.hpp"

#include <string>

namespace orvane {

namespace {

os::HotkeyCombo combo_of(HotkeyRegistration r) { return os::HotkeyCombo{r.vk, r.modifiers}; }

bool holds(const HotkeyRegistrations& map, ShortcutAction a, HotkeyRegistration r) {
    auto it = map.find(a);
    return it != map.end() && it->second == r;
}

}  // namespace

std::string hotkey_taken_text(std::string_view key_text) {
    return "组合键 " + std::string(key_text) + " 已被 Windows 或其他软件占用，请换一个。";
}

std::string hotkey_failed_text(std::string_view key_text, std::string_view system_text) {
    return "Windows 无法注册组合键 " + std::string(key_text) + "，请换一个。\n" + std::string(system_text);
}

Status register_hotkey(os::HotkeyRegistrar& registrar, ShortcutAction action, HotkeyRegistration r,
                       std::string_view key_text) {
    auto done = registrar.register_hotkey(hotkey_id(action), combo_of(r));
    if (done) return {};
    if (done.error().kind == os::ErrorKind::already_exists) return err(hotkey_taken_text(key_text));
    return err(hotkey_failed_text(key_text, done.error().text));
}

void unregister_all_hotkeys(HotkeyTable& table, os::HotkeyRegistrar& registrar) {
    for (const auto& [action, r] : table.registered) registrar.unregister_hotkey(hotkey_id(action));
    // The wanted map stays, so the resync after a suspension can register the same keys again.
    table.registered.clear();
}

void resync_hotkeys(HotkeyTable& table, os::HotkeyRegistrar& registrar) {
    if (table.suspended) {
        unregister_all_hotkeys(table, registrar);
        return;
    }
    // Outdated keys are all released before new ones are registered. If two actions swap keys K1
    // and K2, neither entry matches any more, so both are released before either key is requested
    // again.
    for (auto it = table.registered.begin(); it != table.registered.end();) {
        if (!holds(table.wanted, it->first, it->second)) {
            registrar.unregister_hotkey(hotkey_id(it->first));
            it = table.registered.erase(it);
        } else {
            ++it;
        }
    }
    HotkeyStatus status;
    for (const auto& [action, r] : table.wanted) {
        if (holds(table.registered, action, r)) {
            status[action] = true;
        } else if (registrar.register_hotkey(hotkey_id(action), combo_of(r))) {
            table.registered[action] = r;
            status[action] = true;
        } else {
            // The action stays in wanted, so the next resync tries it again.
            status[action] = false;
        }
    }
    table.status = std::move(status);
}

void apply_register_all(HotkeyTable& table, os::HotkeyRegistrar& registrar, HotkeyRegistrations wanted) {
    table.wanted = std::move(wanted);
    resync_hotkeys(table, registrar);
}

void apply_suspend(HotkeyTable& table, os::HotkeyRegistrar& registrar, bool suspended) {
    // Calls do not nest: after two suspends one resume is enough.
    if (table.suspended == suspended) return;
    table.suspended = suspended;
    resync_hotkeys(table, registrar);
}

HotkeyStatus apply_query_status(HotkeyTable& table, os::HotkeyRegistrar& registrar) {
    // Asking also retries keys that failed before, so one that another program has freed since can
    // be registered now.
    if (!table.suspended) resync_hotkeys(table, registrar);
    return table.status;
}

Status apply_set_binding(HotkeyTable& table, os::HotkeyRegistrar& registrar, ShortcutAction a,
                         std::optional<HotkeyRegistration> r, std::string_view key_text, bool restoring) {
    if (table.suspended) {
        // Nothing is held while suspended: a key is only tried, then let go.
        if (!r) {
            table.wanted.erase(a);
            table.status[a] = false;
            return {};
        }
        // Without restoring, a failed trial leaves the table as it was.
        auto tried = register_hotkey(registrar, a, *r, key_text);
        if (!tried) {
            if (restoring) {
                table.wanted[a] = *r;
                table.status[a] = false;
            }
            return tried;
        }
        registrar.unregister_hotkey(hotkey_id(a));
        table.wanted[a] = *r;
        table.status[a] = true;
        return {};
    }

    if (r && holds(table.registered, a, *r)) {
        table.wanted[a] = *r;
        table.status[a] = true;
        return {};
    }
    std::optional<HotkeyRegistration> old;
    if (auto it = table.registered.find(a); it != table.registered.end()) {
        // The old key goes first because both use the action's one identifier; it is remembered
        // for the fallback at the end.
        registrar.unregister_hotkey(hotkey_id(a));
        old = it->second;
        table.registered.erase(it);
    }
    if (!r) {
        table.wanted.erase(a);
        table.status[a] = false;
        return {};
    }
    auto done = register_hotkey(registrar, a, *r, key_text);
    if (done) {
        table.registered[a] = *r;
        table.wanted[a] = *r;
        table.status[a] = true;
        return {};
    }
    if (restoring) {
        // The key held before is the one the preferences no longer hold.
        table.wanted[a] = *r;
        table.status[a] = false;
        return done;
    }
    // Example: the action holds K1 and K2 is taken. K1 was released above and K2 failed, so K1 is
    // requested again and the error for K2 is returned. The wanted map is untouched, so a later
    // resync still aims for the earlier key.
    if (old && registrar.register_hotkey(hotkey_id(a), combo_of(*old))) table.registered[a] = *old;
    return done;
}

std::optional<ShortcutAction> action_of_press(const HotkeyTable& table, int id) {
    if (table.suspended) return std::nullopt;
    return shortcut_action_from_hotkey_id(id);
}

}  // namespace orvane
