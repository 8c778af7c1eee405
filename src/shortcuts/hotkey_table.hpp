// The hot-key thread's state and the decisions it makes on it: which hot keys
// are wanted, which are held now, what each action's status is, and what a
// command does to them. Owned by the hot-key thread alone (no lock); every
// registration goes through the OS layer's registrar of that thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkeys.hpp"
#include "platform/result.hpp"
#include "state/hotkey_text.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

using HotkeyRegistrations = std::map<ShortcutAction, HotkeyRegistration>;
using HotkeyStatus = std::map<ShortcutAction, bool>;

struct HotkeyTable {
    HotkeyRegistrations wanted;      // should be registered
    HotkeyRegistrations registered;  // held now through the registrar
    HotkeyStatus status;             // per wanted action: does its hot key count as registered
    bool suspended = false;          // while true nothing is held and presses are ignored
};

inline constexpr std::string_view kHotkeyServiceSilentText = "快捷键服务未响应。";

// "组合键 <k> 已被 Windows 或其他软件占用，请换一个。"
std::string hotkey_taken_text(std::string_view key_text);
// "Windows 无法注册组合键 <k>，请换一个。\n<system text>"
std::string hotkey_failed_text(std::string_view key_text, std::string_view system_text);

// Registers one action's hot key under its identifier; the error is the
// user-facing text for `key_text`.
Status register_hotkey(os::HotkeyRegistrar& registrar, ShortcutAction action, HotkeyRegistration r,
                       std::string_view key_text);
// Releases everything held; status is kept.
void unregister_all_hotkeys(HotkeyTable& table, os::HotkeyRegistrar& registrar);
// Brings `registered` in line with `wanted` and rebuilds `status`; while
// suspended only releases everything.
void resync_hotkeys(HotkeyTable& table, os::HotkeyRegistrar& registrar);

// The commands' effects on the table.
void apply_register_all(HotkeyTable& table, os::HotkeyRegistrar& registrar, HotkeyRegistrations wanted);
void apply_suspend(HotkeyTable& table, os::HotkeyRegistrar& registrar, bool suspended);
HotkeyStatus apply_query_status(HotkeyTable& table, os::HotkeyRegistrar& registrar);
// One action's binding: `r` to register, none to switch it off. With
// `restoring` (putting back the key the preferences hold after a failed save)
// the table ends up wanting exactly `r`: when it cannot be registered the
// key held before is released too and the status is false, so no key stays
// registered that the preferences do not hold.
Status apply_set_binding(HotkeyTable& table, os::HotkeyRegistrar& registrar, ShortcutAction action,
                         std::optional<HotkeyRegistration> r, std::string_view key_text, bool restoring = false);

// The action a pressed identifier stands for, unless suspended or out of range.
std::optional<ShortcutAction> action_of_press(const HotkeyTable& table, int id);

}  // namespace orvane
