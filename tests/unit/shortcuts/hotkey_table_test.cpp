// The hot-key thread's decisions on a fake keyboard: what each command
// registers, releases and reports, with the system calls it makes.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shortcuts/hotkey_table.hpp"
#include "support/fake_registrar.hpp"

using namespace orvane;
using namespace orvane::testing;
using Calls = std::vector<std::string>;

namespace {

// The value is 3, and 0x4003 with the no-repeat flag. The fake's held() and hold_elsewhere() use
// the plain 3, while its call log shows the modifiers as they were passed in.
constexpr std::uint32_t kCtrlAlt = kModControl | kModAlt;
const HotkeyRegistration kF1{0x70, kCtrlAlt | kModNoRepeat};
const HotkeyRegistration kF2{0x71, kCtrlAlt | kModNoRepeat};
// The volume key goes without the no-repeat flag, so its registration is logged with 0x3.
const HotkeyRegistration kF5{0x74, kCtrlAlt};
const HotkeyRegistration kF9{0x78, kCtrlAlt | kModNoRepeat};

// The registrar is opened from the keyboard, which therefore has to be declared first. The table
// is plain state that the apply functions take along with the registrar.
struct Fixture {
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::unique_ptr<os::HotkeyRegistrar> registrar = keyboard->open();
    HotkeyTable table;
};

}  // namespace

TEST(HotkeyTable, RegisterAllTakesTheFirstOfTwoEqualKeysInActionOrder) {
    Fixture f;
    // Visibility and quit both want F9. Visibility comes first in action order and gets it, so
    // quit is reported false, while rotate is unaffected with F1.
    apply_register_all(f.table, *f.registrar,
                       {{ShortcutAction::visibility, kF9}, {ShortcutAction::quit, kF9}, {ShortcutAction::rotate, kF1}});
    EXPECT_EQ(f.table.status, (HotkeyStatus{{ShortcutAction::visibility, true},
                                            {ShortcutAction::rotate, true},
                                            {ShortcutAction::quit, false}}));
    EXPECT_EQ(f.keyboard->held().size(), 2u);
    // The count of two does not say who holds F9; the identifier shows that it is visibility.
    EXPECT_EQ(f.keyboard->held().count(hotkey_id(ShortcutAction::visibility)), 1u);
}

TEST(HotkeyTable, SetBindingCases) {
    // Status and held are separate columns because they can differ: under suspension an action may
    // count as registered while the keyboard holds nothing.
    struct Case {
        std::string name;
        std::function<void(Fixture&)> before;  // after quit holds F9 and visibility F1
        ShortcutAction action;
        std::optional<HotkeyRegistration> r;
        std::string answer;            // empty: success
        Calls calls;                   // system calls of the command itself
        HotkeyStatus status;           // afterwards
        std::map<int, FakeKeyboard::Combo> held;
    };
    // The held keys are listed by hot-key identifier, which is 1 for visibility and 10 for quit.
    const auto held_f1 = std::pair<int, FakeKeyboard::Combo>{1, {0x70, kCtrlAlt}};
    const auto held_f9 = std::pair<int, FakeKeyboard::Combo>{10, {0x78, kCtrlAlt}};
    const HotkeyStatus both{{ShortcutAction::visibility, true}, {ShortcutAction::quit, true}};
    // A logged call reads as identifier, key code and modifiers. Replacing a key releases the old
    // one before it tries the new one, as both use the same identifier. When the new key is
    // refused, a third call brings the old one back, as in "unregister 10", "register 10
    // 0x71/0x4003", "register 10 0x78/0x4003".
    const std::vector<Case> cases = {
        {"the key it holds: no system call", nullptr, ShortcutAction::quit, kF9, "", {}, both, {held_f1, held_f9}},
        {"a free key replaces the old one", nullptr, ShortcutAction::quit, kF2, "",
         {"unregister 10", "register 10 0x71/0x4003"}, both, {held_f1, {10, {0x71, kCtrlAlt}}}},
        {"switched off", nullptr, ShortcutAction::quit, std::nullopt, "", {"unregister 10"},
         {{ShortcutAction::visibility, true}, {ShortcutAction::quit, false}}, {held_f1}},
        {"a key another program holds: the old key comes back",
         [](Fixture& f) { f.keyboard->hold_elsewhere(0x71, kCtrlAlt); }, ShortcutAction::quit, kF2,
         "组合键 Ctrl+Alt+F2 已被 Windows 或其他软件占用，请换一个。",
         {"unregister 10", "register 10 0x71/0x4003", "register 10 0x78/0x4003"}, both, {held_f1, held_f9}},
        {"a key this thread holds for another action is taken too", nullptr, ShortcutAction::quit, kF1,
         "组合键 Ctrl+Alt+F2 已被 Windows 或其他软件占用，请换一个。",
         {"unregister 10", "register 10 0x70/0x4003", "register 10 0x78/0x4003"}, both, {held_f1, held_f9}},
        {"another system error names the system's text", [](Fixture& f) { f.keyboard->fail_everything(true); },
         ShortcutAction::quit, kF2, "Windows 无法注册组合键 Ctrl+Alt+F2，请换一个。\nAccess is denied. (os error 5)",
         {"unregister 10", "register 10 0x71/0x4003", "register 10 0x78/0x4003"}, both, {held_f1}},
        {"suspended: a taken key is refused and nothing changes",
         [](Fixture& f) {
             // The suspension has already released F9, so the refused attempt is the only call:
             // there is no old key to release first or to bring back afterwards.
             apply_suspend(f.table, *f.registrar, true);
             f.keyboard->hold_elsewhere(0x71, kCtrlAlt);
         },
         ShortcutAction::quit, kF2, "组合键 Ctrl+Alt+F2 已被 Windows 或其他软件占用，请换一个。",
         {"register 10 0x71/0x4003"}, both, {}},
        {"suspended: a free key is tried, released and counts as registered",
         [](Fixture& f) { apply_suspend(f.table, *f.registrar, true); }, ShortcutAction::swipe_next,
         HotkeyRegistration{0x23, kModNoRepeat}, "", {"register 9 0x23/0x4000", "unregister 9"},
         {{ShortcutAction::visibility, true}, {ShortcutAction::swipe_next, true}, {ShortcutAction::quit, true}}, {}},
        {"suspended: switched off", [](Fixture& f) { apply_suspend(f.table, *f.registrar, true); },
         ShortcutAction::quit, std::nullopt, "", {}, {{ShortcutAction::visibility, true}, {ShortcutAction::quit, false}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new keyboard and table, so a key held elsewhere in one case cannot
        // reach the next.
        Fixture f;
        apply_register_all(f.table, *f.registrar, {{ShortcutAction::visibility, kF1}, {ShortcutAction::quit, kF9}});
        // A case without preparation has an empty function here, and calling that would throw.
        if (c.before) c.before(f);
        // Drops the calls of the set-up and of the preparation, so that the log holds just those
        // of the command under test.
        f.keyboard->clear_calls();
        // The key's text is the same in each case and only serves the message. This is why the
        // case that asks for kF1 still expects Ctrl+Alt+F2 in its refusal.
        auto answer = apply_set_binding(f.table, *f.registrar, c.action, c.r, "Ctrl+Alt+F2");
        // Success is mapped to an empty string, which lets one comparison cover both outcomes.
        EXPECT_EQ(answer ? std::string() : answer.error(), c.answer);
        EXPECT_EQ(f.keyboard->calls(), c.calls);
        EXPECT_EQ(f.table.status, c.status);
        EXPECT_EQ(f.keyboard->held(), c.held);
    }
}

TEST(HotkeyTable, RefusedKeyLeavesWantedAndStatusAsTheyWere) {
    Fixture f;
    apply_register_all(f.table, *f.registrar, {{ShortcutAction::quit, kF9}});
    f.keyboard->hold_elsewhere(0x71, kCtrlAlt);
    EXPECT_FALSE(apply_set_binding(f.table, *f.registrar, ShortcutAction::quit, kF2, "k"));
    // The refused F2 must not remain in wanted, since a later status query or resume registers
    // from there.
    EXPECT_EQ(f.table.wanted, (HotkeyRegistrations{{ShortcutAction::quit, kF9}}));
    // F9 was released for the attempt and then taken again, so it is listed as registered.
    EXPECT_EQ(f.table.registered, (HotkeyRegistrations{{ShortcutAction::quit, kF9}}));
}

TEST(HotkeyTable, RestoringAKeyThatFailsReleasesTheNewKey) {
    // set_shortcut registered F2 for quit, then the save failed; F9 (still in
    // the preferences) has been taken meanwhile.
    Fixture f;
    apply_register_all(f.table, *f.registrar, {{ShortcutAction::quit, kF9}});
    // From here on quit holds F2, the key that the restore has to get rid of.
    ASSERT_TRUE(apply_set_binding(f.table, *f.registrar, ShortcutAction::quit, kF2, "F2"));
    f.keyboard->hold_elsewhere(0x78, kCtrlAlt);
    // An ordinary refusal would bring back the key held before, here F2. With restoring set, F2 is
    // given up even though F9 cannot be had, so no key stays active that the preferences do not
    // name.
    EXPECT_FALSE(apply_set_binding(f.table, *f.registrar, ShortcutAction::quit, kF9, "F2", /*restoring=*/true));
    EXPECT_TRUE(f.keyboard->held().empty()) << "F2 stayed registered";
    EXPECT_EQ(f.table.status, (HotkeyStatus{{ShortcutAction::quit, false}}));
    // Wanted names F9 although it is not registered. That difference is what the query below acts
    // on.
    EXPECT_EQ(f.table.wanted, (HotkeyRegistrations{{ShortcutAction::quit, kF9}}));
    // Once the other program lets go, a status query registers what the preferences hold.
    f.keyboard->release_elsewhere(0x78, kCtrlAlt);
    EXPECT_EQ(apply_query_status(f.table, *f.registrar), (HotkeyStatus{{ShortcutAction::quit, true}}));
    EXPECT_EQ(f.keyboard->held(), (std::map<int, FakeKeyboard::Combo>{{10, {0x78, kCtrlAlt}}}));
}

TEST(HotkeyTable, SuspendReleasesEverythingAndResumeRegistersAgain) {
    Fixture f;
    apply_register_all(f.table, *f.registrar, {{ShortcutAction::visibility, kF1}, {ShortcutAction::volume_up, kF5}});
    f.keyboard->clear_calls();
    apply_suspend(f.table, *f.registrar, true);
    // The keys are released one by one in action order: 1 is visibility and 4 is volume_up.
    EXPECT_EQ(f.keyboard->calls(), (Calls{"unregister 1", "unregister 4"}));
    f.keyboard->clear_calls();
    apply_suspend(f.table, *f.registrar, true);
    EXPECT_TRUE(f.keyboard->calls().empty()) << "a second Suspend(true) only replies";
    // While suspended a status query makes no attempt and keeps the status.
    f.keyboard->hold_elsewhere(0x70, kCtrlAlt);
    // F1 has just been taken elsewhere, so an attempt would have turned visibility to false.
    EXPECT_EQ(apply_query_status(f.table, *f.registrar),
              (HotkeyStatus{{ShortcutAction::visibility, true}, {ShortcutAction::volume_up, true}}));
    EXPECT_TRUE(f.keyboard->calls().empty());
    // Identifier 1 is a valid one; it is the suspension that makes the result empty.
    EXPECT_FALSE(action_of_press(f.table, 1)) << "presses while suspended are ignored";
    apply_suspend(f.table, *f.registrar, false);
    EXPECT_EQ(f.keyboard->calls(), (Calls{"register 1 0x70/0x4003", "register 4 0x74/0x3"}));
    // The resume tries each wanted key by itself. F1 fails and its status drops to false, which
    // does not keep F5 from being registered.
    EXPECT_EQ(f.table.status, (HotkeyStatus{{ShortcutAction::visibility, false}, {ShortcutAction::volume_up, true}}));
    // Not suspended, a query retries what is not registered.
    f.keyboard->release_elsewhere(0x70, kCtrlAlt);
    f.keyboard->clear_calls();
    EXPECT_EQ(apply_query_status(f.table, *f.registrar),
              (HotkeyStatus{{ShortcutAction::visibility, true}, {ShortcutAction::volume_up, true}}));
    // Just the missing key is tried again; volume_up is registered and causes no call.
    EXPECT_EQ(f.keyboard->calls(), (Calls{"register 1 0x70/0x4003"}));
}

TEST(HotkeyTable, PressedIdentifiers) {
    // The table is empty, so the identifier alone decides here: a press is mapped without a look
    // at what is registered. 1 to 10 are valid, and 0 and 11 lie just outside.
    HotkeyTable table;
    EXPECT_FALSE(action_of_press(table, 0));
    EXPECT_FALSE(action_of_press(table, 11));
    EXPECT_EQ(action_of_press(table, 1), ShortcutAction::visibility);
    EXPECT_EQ(action_of_press(table, 10), ShortcutAction::quit);
}
