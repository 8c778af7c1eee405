// Hot-key text: "Ctrl+Alt+F9" read into modifiers and one key, printed back as
// "control+alt+F9", and translated into RegisterHotKey's two numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

struct HotkeyModifiers {
    bool alt = false;
    bool control = false;
    bool shift = false;
    bool super = false;  // the Windows key
    bool any() const { return alt || control || shift || super; }
    friend bool operator==(const HotkeyModifiers&, const HotkeyModifiers&) = default;
};

// A parsed hot key. Two texts name the same hot key when these are equal.
struct Hotkey {
    HotkeyModifiers modifiers;
    std::uint16_t key = 0;  // index into the key table; see hotkey_key_name
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The key's printed name, the KeyboardEvent code value: "KeyA", "F9", "Home".
std::string_view hotkey_key_name(std::uint16_t key);
// The key's Windows virtual-key code; none for keys that are recognised but
// cannot be registered (Tab, Enter, media keys, ...).
std::optional<std::uint32_t> hotkey_virtual_key(std::uint16_t key);

Result<Hotkey> parse_hotkey(std::string_view text);
// Modifiers in the order shift, control, alt, super ("shift+", "control+",
// "alt+", "super+"), then the key's printed name.
std::string hotkey_to_text(const Hotkey& hotkey);

// RegisterHotKey modifier flags.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0002;
inline constexpr std::uint32_t kModShift = 0x0004;
inline constexpr std::uint32_t kModWin = 0x0008;
inline constexpr std::uint32_t kModNoRepeat = 0x4000;

struct HotkeyRegistration {
    std::uint32_t vk = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const HotkeyRegistration&, const HotkeyRegistration&) = default;
};

// None when the key has no virtual-key code. Every action but the four
// volume/opacity steps gets MOD_NOREPEAT, so only those repeat while held.
std::optional<HotkeyRegistration> hotkey_to_win32(ShortcutAction action, const Hotkey& hotkey);

// Unicode white space (the White_Space property) at both ends removed.
std::string_view trim_unicode_space(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace orvane
