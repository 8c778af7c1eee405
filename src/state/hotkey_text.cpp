/*
 * Turns hot-key text into a Hotkey, back into one standard text, and into the modifier bits and
 * virtual-key code that Windows registers. Everything rests on one key table, built on first use:
 * a Hotkey stores the position of its key there, and the name and code are looked up by that
 * position. parse_hotkey splits the text at plus signs, trims and upper-cases the parts, and sorts
 * them into modifiers and one key. Trimming and upper-casing share a UTF-8 decoder that steps over
 * invalid bytes, so no input stops the scan.
 */
#include "state/hotkey_text.hpp"

#include <string>
#include <vector>

namespace orvane {

namespace {

struct KeyInfo {
    std::string name;                       // printed name
    std::vector<std::string> upper_names;   // every accepted name, upper case
    // Empty for a key that is recognised in text but cannot be registered.
    std::optional<std::uint32_t> vk;
};

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A key's position in this table is its number in Hotkey. Those numbers hold within one run;
// stored bindings use the printed text, so entries may be moved or added.
std::vector<KeyInfo> build_key_table() {
    std::vector<KeyInfo> t;
    auto add = [&](std::string name, std::vector<std::string> also, std::optional<std::uint32_t> vk) {
        // The printed name is itself an accepted name, so text from hotkey_to_text parses back to
        // the same key.
        std::vector<std::string> names{ascii_upper(name)};
        for (auto& a : also) names.push_back(ascii_upper(a));
        t.push_back({std::move(name), std::move(names), vk});
    };
    add("Backquote", {"`"}, 0xC0);
    add("Backslash", {"\\"}, 0xDC);
    add("BracketLeft", {"["}, 0xDB);
    add("BracketRight", {"]"}, 0xDD);
    add("Comma", {","}, 0xBC);
    // Both "Digit7" and "7" are accepted and give 0x37; the codes of digits and letters equal
    // their ASCII characters.
    for (int d = 0; d <= 9; ++d) add("Digit" + std::to_string(d), {std::to_string(d)}, 0x30 + d);
    add("Equal", {"="}, 0xBB);
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string("Key") + c, {std::string(1, c)}, static_cast<std::uint32_t>(c));
    add("Minus", {"-"}, 0xBD);
    add("Period", {"."}, 0xBE);
    add("Quote", {"'"}, 0xDE);
    add("Semicolon", {";"}, 0xBA);
    add("Slash", {"/"}, 0xBF);
    add("Space", {}, 0x20);
    add("PageUp", {}, 0x21);
    add("PageDown", {}, 0x22);
    add("End", {}, 0x23);
    add("Home", {}, 0x24);
    add("ArrowLeft", {"LEFT"}, 0x25);
    add("ArrowUp", {"UP"}, 0x26);
    add("ArrowRight", {"RIGHT"}, 0x27);
    add("ArrowDown", {"DOWN"}, 0x28);
    add("Insert", {}, 0x2D);
    add("Delete", {}, 0x2E);
    // Numpad3 gets 0x63, a different code from Digit3, so the two are separate hot keys.
    for (int d = 0; d <= 9; ++d) add("Numpad" + std::to_string(d), {"NUM" + std::to_string(d)}, 0x60 + d);
    // F1 is 0x70 and F24 is 0x87.
    for (int f = 1; f <= 24; ++f) add("F" + std::to_string(f), {}, 0x70 + f - 1);
    // Recognised, but with no virtual-key code here: they can never be registered.
    const std::pair<const char*, std::vector<std::string>> unregistrable[] = {
        {"Tab", {}},
        {"Escape", {"ESC"}},
        {"Enter", {}},
        {"Backspace", {}},
        {"CapsLock", {}},
        {"NumLock", {}},
        {"ScrollLock", {}},
        {"PrintScreen", {}},
        {"Pause", {"PAUSEBREAK"}},
        {"NumpadAdd", {"NUMADD", "NUMPADPLUS", "NUMPLUS"}},
        {"NumpadDecimal", {"NUMDECIMAL"}},
        {"NumpadDivide", {"NUMDIVIDE"}},
        {"NumpadEnter", {"NUMENTER"}},
        {"NumpadEqual", {"NUMEQUAL"}},
        {"NumpadMultiply", {"NUMMULTIPLY"}},
        {"NumpadSubtract", {"NUMSUBTRACT"}},
        {"AudioVolumeDown", {"VOLUMEDOWN"}},
        {"AudioVolumeUp", {"VOLUMEUP"}},
        {"AudioVolumeMute", {"VOLUMEMUTE"}},
        {"MediaPlay", {}},
        {"MediaPause", {}},
        {"MediaPlayPause", {}},
        {"MediaStop", {}},
        {"MediaTrackNext", {}},
        {"MediaTrackPrevious", {"MEDIATRACKPREV"}},
    };
    for (const auto& [name, also] : unregistrable) add(name, also, std::nullopt);
    return t;
}

const std::vector<KeyInfo>& key_table() {
    // Built once and never changed, so the views handed out by hotkey_key_name stay valid while
    // the program runs.
    static const std::vector<KeyInfo> table = build_key_table();
    return table;
}

// Decodes one UTF-8 sequence at `i`; invalid bytes count as one unit each.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text also counts as a single bad byte, which keeps the
    // loop below inside the view.
    if (n == 0 || i + n > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: for C4 B1 the start is 4, and 4 shifted by six
        // plus 0x31 gives 0x131, the dotless i.
        cp = (cp << 6) | (c & 0x3F);
    }
    len = static_cast<std::size_t>(n);
    return cp;
}

// The characters with Unicode's White_Space property. The zero-width space U+200B is not among
// them, so it is not trimmed.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Upper case as far as it can matter for the ASCII names compared against:
// ASCII letters, and the two letters whose upper case is ASCII (dotless i, long s).
std::string upper_for_compare(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 1;
        char32_t c = decode_at(s, i, len);
        if (c == 0x131)
            out += 'I';
        else if (c == 0x17F)
            out += 'S';
        else if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else
            out.append(s.substr(i, len));
        // decode_at sets a length of at least 1, so the loop ends on any input. Other characters
        // are copied byte for byte and simply match no name.
        i += len;
    }
    return out;
}

enum class Part { alt, control, shift, super, key, none };

// Expects upper-case text. The "command or control" names mean Control here, while CMD and COMMAND
// alone mean the Windows key. Part::none tells the caller to try the part as a key.
Part modifier_of(const std::string& upper) {
    if (upper == "ALT" || upper == "OPTION") return Part::alt;
    if (upper == "CTRL" || upper == "CONTROL" || upper == "CMDORCTRL" || upper == "CMDORCONTROL" ||
        upper == "COMMANDORCTRL" || upper == "COMMANDORCONTROL")
        return Part::control;
    if (upper == "SHIFT") return Part::shift;
    if (upper == "SUPER" || upper == "CMD" || upper == "COMMAND") return Part::super;
    return Part::none;
}

// The position returned is what Hotkey stores; names are compared whole, so "PAGE" does not find
// PageUp.
std::optional<std::uint16_t> key_of(const std::string& upper) {
    const auto& t = key_table();
    for (std::size_t i = 0; i < t.size(); ++i)
        for (const auto& n : t[i].upper_names)
            if (n == upper) return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

}  // namespace

// Returns a view into `text`, so the caller's string must outlive it. One forward pass notes where
// the first non-blank character starts and the last one ends: " a b " gives 1 and 4, hence "a b"
// with its inner space kept.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(text, i, len))) {
            if (first == std::string_view::npos) first = i;
            last_end = i + len;
        }
        i += len;
    }
    if (first == std::string_view::npos) return text.substr(0, 0);
    return text.substr(first, last_end - first);
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// at() throws std::out_of_range for a number outside the table; numbers from parse_hotkey are
// inside it.
std::string_view hotkey_key_name(std::uint16_t key) { return key_table().at(key).name; }

std::optional<std::uint32_t> hotkey_virtual_key(std::uint16_t key) { return key_table().at(key).vk; }

Result<Hotkey> parse_hotkey(std::string_view text) {
    const std::string invalid = "invalid hot key: \"" + std::string(text) + "\"";
    Hotkey hk;
    // Text without a plus sign must be a key, so "Ctrl" alone fails because modifiers are not in
    // the table, and " F5 " fails because of its spaces.
    if (text.find('+') == std::string_view::npos) {
        // A single key name, compared as it stands (no trimming).
        auto key = key_of(upper_for_compare(text));
        if (!key) return err(invalid);
        hk.key = *key;
        return hk;
    }
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        // For "ctrl + a" the first plus is at 5, giving "ctrl"; the next part starts at 6 and
        // gives "a", and with no further plus the loop ends after it.
        std::size_t plus = text.find('+', start);
        std::string_view part =
            trim_unicode_space(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // Refuses a leading, trailing or doubled plus sign: "+a", "a+" and "ctrl++a".
        if (part.empty()) return err(invalid);
        std::string upper = upper_for_compare(part);
        switch (modifier_of(upper)) {
            case Part::alt: hk.modifiers.alt = true; break;
            case Part::control: hk.modifiers.control = true; break;
            case Part::shift: hk.modifiers.shift = true; break;
            case Part::super: hk.modifiers.super = true; break;
            default: {
                auto key = key_of(upper);
                // A second key is refused, as in "a+b". Order is free, so "a+ctrl" equals
                // "ctrl+a", and a repeated modifier just sets its flag again.
                if (!key || have_key) return err(invalid);
                hk.key = *key;
                have_key = true;
            }
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Catches text made up of modifiers alone, such as "ctrl+shift".
    if (!have_key) return err(invalid);
    return hk;
}

// The fixed modifier order gives equal hot keys the same text: "alt+ctrl+k" becomes
// "control+alt+KeyK".
std::string hotkey_to_text(const Hotkey& hk) {
    std::string s;
    if (hk.modifiers.shift) s += "shift+";
    if (hk.modifiers.control) s += "control+";
    if (hk.modifiers.alt) s += "alt+";
    if (hk.modifiers.super) s += "super+";
    s += hotkey_key_name(hk.key);
    return s;
}

std::optional<HotkeyRegistration> hotkey_to_win32(ShortcutAction action, const Hotkey& hk) {
    auto vk = hotkey_virtual_key(hk.key);
    // Keys without a virtual-key code end here, which set_shortcut reports as an unsupported key.
    if (!vk) return std::nullopt;
    std::uint32_t mods = 0;
    if (hk.modifiers.alt) mods |= kModAlt;
    if (hk.modifiers.control) mods |= kModControl;
    if (hk.modifiers.shift) mods |= kModShift;
    if (hk.modifiers.super) mods |= kModWin;
    // Volume and opacity may repeat, so holding the key keeps stepping the value. The other
    // actions take kModNoRepeat, so holding the key does not, for example, flip the window's
    // visibility back and forth.
    switch (action) {
        case ShortcutAction::volume_down:
        case ShortcutAction::volume_up:
        case ShortcutAction::opacity_down:
        case ShortcutAction::opacity_up: break;
        default: mods |= kModNoRepeat;
    }
    return HotkeyRegistration{*vk, mods};
}

}  // namespace orvane
