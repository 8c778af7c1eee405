/*
 * Checks how shortcut texts are parsed into hotkeys, printed in one fixed form and turned into
 * Win32 registrations. Most tests first pass a text through parse_hotkey and then compare the
 * resulting values, so spelling differences must be gone by that point. The last tests cover the
 * Unicode white-space helpers and the mapping of shortcut actions to names and registration ids.
 */
#include "state/hotkey_text.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// A failed parse is recorded as a test failure and an empty Hotkey is returned, so the loops below
// carry on with their other rows.
Hotkey parsed(std::string_view text) {
    auto h = parse_hotkey(text);
    EXPECT_TRUE(h.ok()) << text;
    return h.ok() ? *h : Hotkey{};
}

TEST(HotkeyText, SameHotkeyWhateverTheSpelling) {
    // The spellings in a group are compared with its first one. Modifiers act as a set, so their
    // order and a repeated Ctrl make no difference. Parts around a plus are trimmed of Unicode
    // space too, here a no-break space and an ideographic space. CmdOrCtrl means Ctrl, while Cmd
    // alone means Super.
    const std::vector<std::vector<std::string_view>> groups = {
        {"Ctrl+Alt+F9", "ctrl + alt + f9", "control+alt+F9", "ALT+CTRL+f9", "Ctrl+Ctrl+Alt+F9",
         "CmdOrCtrl+Option+F9", "commandorcontrol+alt+F9", "\xC2\xA0" "Ctrl\xE3\x80\x80+ Alt +F9\t"},
        {"Shift+Ctrl+A", "ctrl+shift+KeyA", "Shift+Control+a", "ſhift+ctrl+a"},  // long s upper-cases to S
        {"Super+Shift+Num3", "cmd+shift+numpad3", "Command+SHIFT+NUM3"},
        {"Ctrl+Left", "ctrl+ArrowLeft", "Ctrl+ left"},
        {"A", "a", "KeyA", "keya"},
        {"Home", "HOME", "home"},
        {"Alt+`", "alt+Backquote"},
        {"Ctrl+-", "Ctrl+Minus"},
        {"Ctrl+Esc", "ctrl+escape"},
        {"Ctrl+\\", "Ctrl+Backslash"},
    };
    for (const auto& group : groups) {
        const Hotkey first = parsed(group.front());
        for (auto text : group) {
            SCOPED_TRACE(text);
            EXPECT_EQ(parsed(text), first);
        }
    }
    // Guards against an equality that ignores a part: these pairs differ in one modifier, in the
    // key, or in which modifier is used.
    EXPECT_NE(parsed("Ctrl+Alt+F9"), parsed("Ctrl+F9"));
    EXPECT_NE(parsed("Ctrl+Alt+F9"), parsed("Ctrl+Alt+F10"));
    EXPECT_NE(parsed("Ctrl+A"), parsed("Super+A"));
}

TEST(HotkeyText, InvalidTexts) {
    // Exactly one key must come last, after the modifiers: "Ctrl+Alt" has none and "Ctrl+A+B" has
    // two. An empty part between plus signs is refused, as in "Ctrl++A". F0 and F25 lie just
    // outside the function keys.
    for (std::string_view text : {
             "", "Ctrl+Alt", "Ctrl+", "+A", "Ctrl++A", "Ctrl+A+B", "Ctrl+ +A", "Ctrl",
             " Home",       // without "+" the text is compared as it stands
             "Home ",       //
             "Ctrl+Plus",   // not a key name
             "Ctrl+F25", "Ctrl+Hyper+A", "Ctrl+Num", "F0", "Ctrl+Ä", "Meta+A", "Ctrl+ArrowLeftt",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_hotkey(text).ok());
    }
    // The counterpart of " Home" above: once the text has a plus, its parts are trimmed.
    EXPECT_TRUE(parse_hotkey("Ctrl+ Home").ok());
}

TEST(HotkeyText, Printing) {
    // Modifiers print in the fixed order shift, control, alt, super, whatever order was typed, and
    // the key prints under its long name: "ctrl+up" gives "control+ArrowUp".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ctrl+Alt+F9", "control+alt+F9"},
        {"Shift+Ctrl+A", "shift+control+KeyA"},
        {"Home", "Home"},
        {"Super+Shift+Num3", "shift+super+Numpad3"},
        {"alt+super+ctrl+shift+5", "shift+control+alt+super+Digit5"},
        {"Ctrl+[", "control+BracketLeft"},
        {"ctrl+up", "control+ArrowUp"},
        {"ctrl+numpadplus", "control+NumpadAdd"},
        {"Alt+MediaTrackPrev", "alt+MediaTrackPrevious"},
        {"shift+pausebreak", "shift+Pause"},
        {"Ctrl+'", "control+Quote"},
        {"Ctrl+F24", "control+F24"},
    };
    for (const auto& [text, printed] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(hotkey_to_text(parsed(text)), printed);
        EXPECT_EQ(parsed(printed), parsed(text));  // the printed form reads back
    }
}

TEST(HotkeyText, Registrations) {
    // Win32 has Alt as 1, Control as 2, Shift as 4 and the Windows key as 8. Control with Alt is
    // therefore the plain 3 in the rows below, and Shift with Super is 0xC.
    const std::uint32_t ctrl_alt = kModControl | kModAlt;
    struct Case {
        ShortcutAction action;
        std::string_view text;
        // None means that the text parses but its key cannot be registered; a text that did not
        // parse would already fail in parsed().
        std::optional<HotkeyRegistration> want;
    };
    // The action decides on the no-repeat bit 0x4000. The volume and opacity rows lack it, so
    // holding the key keeps firing; the other registrations have it and fire once per press.
    // Function keys count up from 0x70 for F1, so F24 is 0x70 + 23 = 0x87.
    const Case cases[] = {
        {ShortcutAction::quit, "Ctrl+Alt+F9", HotkeyRegistration{0x78, kModNoRepeat | ctrl_alt}},
        {ShortcutAction::volume_up, "Ctrl+Alt+F5", HotkeyRegistration{0x74, 3}},
        {ShortcutAction::volume_down, "Ctrl+Alt+F4", HotkeyRegistration{0x73, 3}},
        {ShortcutAction::opacity_down, "Ctrl+Alt+F6", HotkeyRegistration{0x75, 3}},
        {ShortcutAction::opacity_up, "Ctrl+Alt+F7", HotkeyRegistration{0x76, 3}},
        {ShortcutAction::visibility, "Ctrl+Alt+F1", HotkeyRegistration{0x70, 0x4003}},
        {ShortcutAction::window_bars, "Shift+Super+Z", HotkeyRegistration{0x5A, 0x400C}},
        {ShortcutAction::rotate, "Alt+Numpad9", HotkeyRegistration{0x69, 0x4001}},
        {ShortcutAction::swipe_prev, "Home", HotkeyRegistration{0x24, 0x4000}},
        {ShortcutAction::swipe_next, "End", HotkeyRegistration{0x23, 0x4000}},
        {ShortcutAction::quit, "Ctrl+Space", HotkeyRegistration{0x20, 0x4002}},
        {ShortcutAction::quit, "Ctrl+PageUp", HotkeyRegistration{0x21, 0x4002}},
        {ShortcutAction::quit, "Ctrl+0", HotkeyRegistration{0x30, 0x4002}},
        {ShortcutAction::quit, "Ctrl+;", HotkeyRegistration{0xBA, 0x4002}},
        {ShortcutAction::quit, "Ctrl+=", HotkeyRegistration{0xBB, 0x4002}},
        {ShortcutAction::quit, "Ctrl+,", HotkeyRegistration{0xBC, 0x4002}},
        {ShortcutAction::quit, "Ctrl+.", HotkeyRegistration{0xBE, 0x4002}},
        {ShortcutAction::quit, "Ctrl+/", HotkeyRegistration{0xBF, 0x4002}},
        {ShortcutAction::quit, "Ctrl+]", HotkeyRegistration{0xDD, 0x4002}},
        {ShortcutAction::quit, "Ctrl+Insert", HotkeyRegistration{0x2D, 0x4002}},
        {ShortcutAction::quit, "Ctrl+Delete", HotkeyRegistration{0x2E, 0x4002}},
        {ShortcutAction::quit, "Ctrl+Down", HotkeyRegistration{0x28, 0x4002}},
        {ShortcutAction::quit, "Ctrl+F24", HotkeyRegistration{0x87, 0x4002}},
        {ShortcutAction::quit, "Shift+Enter", std::nullopt},
        {ShortcutAction::volume_up, "Ctrl+Tab", std::nullopt},
        {ShortcutAction::quit, "VolumeMute", std::nullopt},
        {ShortcutAction::quit, "Ctrl+NumpadMultiply", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hotkey_to_win32(c.action, parsed(c.text)), c.want);
    }
}

TEST(HotkeyText, UnicodeTrimAndBlank) {
    // Tab and em space go from the front, next-line and line feed from the end; the space between
    // x and y stays.
    EXPECT_EQ(trim_unicode_space("\t\xE2\x80\x83 x y\xC2\x85\n"), "x y");
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   "));
    EXPECT_TRUE(is_blank("\xE3\x80\x80\xE2\x80\xA8"));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not white space
    EXPECT_FALSE(is_blank(" . "));
}

TEST(ShortcutAction, NamesAndIdentifiers) {
    for (std::size_t i = 0; i < kShortcutActions.size(); ++i) {
        const auto action = kShortcutActions[i];
        // An action's enum value must equal its place in kShortcutActions, and its hotkey id is
        // that place plus 1. Moving an entry in one but not the other breaks the lookup by id.
        EXPECT_EQ(static_cast<std::size_t>(action), i);
        EXPECT_EQ(shortcut_action_from_name(shortcut_action_name(action)), action);
        EXPECT_EQ(hotkey_id(action), static_cast<int>(i) + 1);
        EXPECT_EQ(shortcut_action_from_hotkey_id(hotkey_id(action)), action);
    }
    EXPECT_EQ(shortcut_action_from_hotkey_id(0), std::nullopt);
    // Ten actions take the ids 1 to 10, so 0 and 11 are the nearest values outside.
    EXPECT_EQ(shortcut_action_from_hotkey_id(11), std::nullopt);
    EXPECT_EQ(shortcut_action_from_name("Quit"), std::nullopt);
    // The message lists the accepted names, so a new action changes this text as well.
    EXPECT_EQ(unknown_shortcut_action_text("zoom"),
              "unknown variant `zoom`, expected one of `visibility`, `window_bars`, `volume_down`, `volume_up`, "
              "`opacity_down`, `opacity_up`, `rotate`, `swipe_prev`, `swipe_next`, `quit`");
}

}  // namespace
}  // namespace orvane
