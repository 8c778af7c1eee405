/*
 * Changes, runs and reports hot keys for the page's commands. set_shortcut does the main work in a
 * fixed order: settle the key text, check it, have the hot-key thread take or release it, save the
 * preferences, and only then replace the copy in memory. A failure at any step therefore leaves
 * the stored binding as it was. The command functions read their arguments, call the matching
 * function and answer with its error, null or the status object.
 */
#include "shortcuts/shortcut_commands.hpp"

#include <array>

#include "shell/answers.hpp"
#include "shortcuts/hotkey_service.hpp"
#include "shortcuts/shortcut_actions.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_text.hpp"
#include "state/record_args.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

// Keys that may stand without a modifier.
bool bare_key_allowed(std::string_view name) {
    static constexpr std::array<std::string_view, 10> named = {
        "Delete", "End", "Home", "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp"};
    for (auto n : named) {
        if (n == name) return true;
    }
    // What is left is F1 to F24: an F followed by one or two digits.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return false;
    int n = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    // The test of the first digit refuses "F01", whose number alone would pass; "F24" passes and
    // "F25" does not.
    return name[1] != '0' && n >= 1 && n <= 24;
}

}  // namespace

Status set_shortcut(const shell::App& app, ShortcutAction a, std::optional<std::string> b, std::optional<bool> e) {
    Shared& shared = managed_state(app);
    // Held through every exchange with the hot-key thread and the save; that
    // thread takes no lock, so this cannot deadlock.
    auto prefs = shared.prefs.lock();
    // `shortcuts` and `existing` point into the locked preferences, so they must not be used after
    // the final move into `*prefs`.
    const ShortcutMap& shortcuts = prefs->shortcuts;
    const Binding* existing = nullptr;
    if (auto it = shortcuts.find(a); it != shortcuts.end()) existing = &it->second;

    // An explicit flag wins, then the stored state; a binding made for the first time starts
    // switched on.
    const bool on = e ? *e : (existing ? existing->enabled : true);

    std::string k;
    if (b) {
        k = std::string(trim_unicode_space(*b));
        if (k.empty()) return err("请使用开关停用快捷键，或按下新的组合键。");
    } else {
        // Without a new key the call only switches a binding on or off, which needs a key already
        // stored.
        if (!existing || is_blank(existing->key)) return err("请先设置一个组合键。");
        k = existing->key;
    }

    auto hotkey = parse_hotkey(k);
    if (!hotkey) return err("无法识别这个组合键。");
    if (!hotkey->modifiers.any() && !bare_key_allowed(hotkey_key_name(hotkey->key))) {
        return err("普通字母/数字请加上 Ctrl、Alt、Shift 或 Command。");
    }
    // Translated even when the binding stays off, so a key such as Tab, which has no virtual-key
    // code, is refused now and not when it is switched on later.
    auto translated = hotkey_to_win32(a, *hotkey);
    if (!translated) return err("暂不支持这个按键。");
    // An empty registration asks the hot-key thread to release the action's key.
    const std::optional<HotkeyRegistration> r = on ? translated : std::nullopt;

    // Parsed keys are compared, not texts, so "ctrl+a" clashes with "control+KeyA". Bindings that
    // are switched off still hold their key; stored texts that do not parse are passed over.
    for (const auto& [other, binding] : shortcuts) {
        if (other == a) continue;
        auto theirs = parse_hotkey(binding.key);
        if (theirs && *theirs == *hotkey) return err("组合键 " + k + " 已分配给另一项奥凡操作，请换一个。");
    }

    // What was registered before this call, kept for putting back if the save fails; empty when
    // the binding was off.
    std::optional<HotkeyRegistration> old;
    if (existing && existing->enabled) {
        if (auto parsed = parse_hotkey(existing->key)) old = hotkey_to_win32(a, *parsed);
    }

    if (on || !b) {
        if (auto done = request_set_binding(app, a, r, k); !done) return done;
    } else {
        // A new key for a binding that stays off: only try that it is free.
        if (auto tried = request_set_binding(app, a, translated, k); !tried) return tried;
        (void)request_set_binding(app, a, std::nullopt, k);
    }

    // The change is made and saved on a copy, so a failed save leaves the preferences in memory
    // untouched and only the registration has to be put back.
    Prefs copy = clone_prefs(*prefs);
    copy.shortcuts[a] = Binding{hotkey_to_text(*hotkey), on};
    if (auto saved = save_prefs(shared, copy); !saved) {
        (void)request_set_binding(app, a, old, k, /*restoring=*/true);
        return saved;
    }
    *prefs = std::move(copy);
    return {};
}

std::string shortcut_status(const shell::App& app) {
    // The lock is held just for this copy and is released before the hot-key thread is asked.
    const ShortcutMap shortcuts = [&] {
        auto prefs = managed_state(app).prefs.lock();
        return prefs->shortcuts;
    }();
    // If the query fails, the empty status makes every binding read false.
    const HotkeyStatus status = query_hotkey_status(app).value_or(HotkeyStatus{});
    // Built by hand: the JSON library's objects sort their members.
    std::string out = "{";
    for (const auto& [action, binding] : shortcuts) {
        auto it = status.find(action);
        const bool on = binding.enabled && it != status.end() && it->second;
        // A length above 1 means a member already follows the opening brace, so a comma is due.
        if (out.size() > 1) out += ',';
        out += shell::Json(std::string(shortcut_action_name(action))).dump() + ':' + (on ? "true" : "false");
    }
    return out + "}";
}

bool command_set_shortcut(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    auto binding = shell::arg_opt_string(call, "binding");
    auto enabled = shell::arg_opt_bool(call, "enabled");
    // The three results may be dereferenced only after this check. `*binding` and `*enabled` are
    // themselves optional, so an argument that was left out reaches set_shortcut as empty.
    if (auto e = shell::first_error(action, binding, enabled)) return shell::answer_error(call, *e);
    auto done = set_shortcut(call.app(), *action, std::move(*binding), *enabled);
    if (!done) return shell::answer_error(call, done.error());
    return shell::answer_null(call);
}

bool command_run_shortcut(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    if (!action) return shell::answer_error(call, action.error());
    auto done = run_shortcut_action(call.app(), *action);
    if (!done) return shell::answer_error(call, done.error());
    return shell::answer_null(call);
}

bool command_shortcut_status(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    call.responder.resolve_json(shortcut_status(call.app()));
    return true;
}

bool command_set_shortcut_recording(CommandCall& call) {
    auto recording = shell::arg_bool(call, "recording");
    if (!recording) return shell::answer_error(call, recording.error());
    if (!shell::require_app(call)) return true;
    // Keys stay suspended until this is called with false or toggle_visibility hides the phone
    // window while the settings window exists.
    set_hotkeys_suspended(call.app(), *recording);
    return shell::answer_null(call);
}

}  // namespace orvane
