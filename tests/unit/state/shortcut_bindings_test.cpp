/*
 * Checks how shortcut bindings are read from JSON and written back. Reading takes an object of
 * action names, carries older bar members over to window_bars, drops blank keys, and then adds the
 * defaults of swipe_prev, swipe_next and quit where the action is unbound and its key is still
 * free. The table test passes each text through the `read` helper and compares the map or the
 * error; the remaining tests cover a map inside an array and the writer.
 */
#include "state/shortcut_bindings.hpp"

#include <gtest/gtest.h>

#include "json/json_record.hpp"

namespace orvane {
namespace {

using A = ShortcutAction;

// Failures of the JSON reader and of the binding rules come back the same way, as an error in the
// result.
Result<ShortcutMap> read(std::string_view text) {
    auto r = json::Reader::from_text(text);
    if (!r) return err(std::move(r).error());
    auto map = read_shortcut_bindings(*r);
    // A successful read must have consumed the whole text; after a failure the position does not
    // matter.
    EXPECT_TRUE(!map.ok() || r->at_end());
    return map;
}

// What an empty object reads as. Only these three actions get a default on reading, the two swipes
// switched off; the other actions stay unbound.
const ShortcutMap kAdded = {{A::swipe_prev, {"Home", false}}, {A::swipe_next, {"End", false}},
                            {A::quit, {"Ctrl+Alt+F9", true}}};

// Entries in `extra` replace those of kAdded for the same action. It suits cases where no added
// default is held back by a clash.
ShortcutMap added_with(ShortcutMap extra) {
    ShortcutMap m = kAdded;
    for (auto& [a, b] : extra) m.insert_or_assign(a, b);
    return m;
}

// Clashes are judged on the parsed key, not its spelling, and a disabled binding counts. With
// rotate on "control + ALT + f9" (off) and visibility on "home", quit's Ctrl+Alt+F9 and
// swipe_prev's Home are both taken, so only swipe_next's End is added: three entries in all.
TEST(ShortcutBindings, ReadingRules) {
    struct Case {
        std::string_view text;
        std::optional<ShortcutMap> want;  // none: the read fails
        // Part of the expected message. The empty default is found in any string, so such a case
        // only requires that the read fails.
        std::string_view error = "";
    };
    // Some rules show only between cases. Action names are case-sensitive and are checked even
    // when the key is blank, so a blank `zoom` still fails. A repeated action is allowed and the
    // later one wins, but a repeated `key` inside one binding is an error. For the bars,
    // window_bars goes before title_bar, and title_bar before navigation; a blank title_bar still
    // beats navigation, which leaves window_bars unbound.
    const Case cases[] = {
        {"{}", kAdded},
        // The quit default would repeat a bound hot key: not added.
        {R"({"visibility":"Ctrl+Alt+F9"})",
         ShortcutMap{{A::visibility, {"Ctrl+Alt+F9", true}}, {A::swipe_prev, {"Home", false}},
                     {A::swipe_next, {"End", false}}}},
        // ... also when that binding is off and spelled otherwise.
        {R"({"rotate":["control + ALT + f9",false],"visibility":"home"})",
         ShortcutMap{{A::visibility, {"home", true}}, {A::rotate, {"control + ALT + f9", false}},
                     {A::swipe_next, {"End", false}}}},
        // A text that does not parse matches nothing.
        {R"({"rotate":"Ctrl+Alt+F9+"})", added_with({{A::rotate, {"Ctrl+Alt+F9+", true}}})},
        // Blank keys are dropped; the default then fills quit.
        {R"({"quit":"   "})", kAdded},
        {R"({"quit":{"key":"\u3000","enabled":false},"rotate":""})", kAdded},
        // Kept unchanged (not trimmed).
        {R"({"quit":" Ctrl+Q "})", ShortcutMap{{A::swipe_prev, {"Home", false}}, {A::swipe_next, {"End", false}},
                                              {A::quit, {" Ctrl+Q ", true}}}},
        // An action bound to another key keeps it; swipe_prev's default then clashes with nothing.
        {R"({"swipe_prev":"PageUp","swipe_next":{"key":"PageDown","enabled":true}})",
         ShortcutMap{{A::swipe_prev, {"PageUp", true}}, {A::swipe_next, {"PageDown", true}},
                     {A::quit, {"Ctrl+Alt+F9", true}}}},
        // swipe_next's default would repeat swipe_prev's key.
        {R"({"swipe_prev":"End"})",
         ShortcutMap{{A::swipe_prev, {"End", true}}, {A::quit, {"Ctrl+Alt+F9", true}}}},
        // Binding forms.
        {R"({"rotate":{"key":"F7"}})", added_with({{A::rotate, {"F7", true}}})},
        {R"({"rotate":{"enabled":false,"note":[1],"key":"F7"}})", added_with({{A::rotate, {"F7", false}}})},
        {R"({"rotate":["F7"]})", added_with({{A::rotate, {"F7", true}}})},
        {R"({"rotate":["F7",false]})", added_with({{A::rotate, {"F7", false}}})},
        {R"({"rotate":"F7","rotate":"F8"})", added_with({{A::rotate, {"F8", true}}})},  // later wins
        {R"({"rotate":["F7",false,1]})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":[]})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":5})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":null})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":["F7","false"]})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":{"enabled":true}})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":{"key":"F7","key":"F8"}})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":{"key":"F7","enabled":null}})", std::nullopt, kRawBindingMismatch},
        {R"({"rotate":{"key":5}})", std::nullopt, kRawBindingMismatch},
        {R"({"zoom":"Ctrl+Z"})", std::nullopt, "unknown variant `zoom`"},
        {R"({"zoom":"  "})", std::nullopt, "unknown variant `zoom`"},
        {R"({"Quit":"F1"})", std::nullopt, "unknown variant `Quit`"},
        {"null", std::nullopt},
        {"[]", std::nullopt},
        {R"("Ctrl+Alt+F9")", std::nullopt},
        // The older bar members.
        {R"({"title_bar":"Ctrl+Alt+F2","navigation":"Ctrl+Alt+F3"})",
         added_with({{A::window_bars, {"Ctrl+Alt+F2", true}}})},
        {R"({"navigation":["Ctrl+Alt+F3",false]})", added_with({{A::window_bars, {"Ctrl+Alt+F3", false}}})},
        {R"({"title_bar":"Ctrl+Alt+F2","navigation":"Ctrl+Alt+F3","window_bars":"Ctrl+B"})",
         added_with({{A::window_bars, {"Ctrl+B", true}}})},
        // A blank older key moves over and is then dropped.
        {R"({"title_bar":" ","navigation":"Ctrl+Alt+F3"})", kAdded},
        {R"({"title_bar":7})", std::nullopt, kRawBindingMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read(c.text);
        if (c.want) {
            // ASSERT, since `got` is dereferenced next. It ends the whole test, so the cases after
            // a failing one do not run.
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            // Also guards the next line, which reads the error and needs a failed result.
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        }
    }
}

// Covers a map stored as an array element that may be missing: an element gives a map, the end of
// the array gives none without an error.
TEST(ShortcutBindings, ArrayElementReader) {
    auto r = json::Reader::from_text(R"([{}])");
    ASSERT_TRUE(r.ok());
    // The array must be open before deserialize_shortcuts is called, as it reads the next element.
    ASSERT_TRUE(r->begin_array());
    auto first = deserialize_shortcuts(*r);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, std::optional<ShortcutMap>(kAdded));
    // The only element is used up, so this call meets the end of the array.
    auto absent = deserialize_shortcuts(*r);
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(*absent, std::nullopt);
    // Passes only if the call that found no element left the closing bracket for end_array.
    EXPECT_TRUE(r->end_array());
}

TEST(ShortcutBindings, DefaultsAndWriting) {
    const ShortcutMap d = default_shortcut_bindings();
    // The full defaults, unlike the three that reading adds, bind ten actions.
    ASSERT_EQ(d.size(), 10u);
    json::Writer w;
    write_shortcut_bindings(w, d);
    // Compared as text, so the order of the members and the lack of spaces matter. `enabled` is
    // written even when it is true, though reading would assume that.
    EXPECT_EQ(w.text(),
              R"({"visibility":{"key":"Ctrl+Alt+F1","enabled":true},"window_bars":{"key":"Ctrl+Alt+F2","enabled":true},)"
              R"("volume_down":{"key":"Ctrl+Alt+F4","enabled":true},"volume_up":{"key":"Ctrl+Alt+F5","enabled":true},)"
              R"("opacity_down":{"key":"Ctrl+Alt+F6","enabled":true},"opacity_up":{"key":"Ctrl+Alt+F7","enabled":true},)"
              R"("rotate":{"key":"Ctrl+Alt+F8","enabled":true},"swipe_prev":{"key":"Home","enabled":false},)"
              R"("swipe_next":{"key":"End","enabled":false},"quit":{"key":"Ctrl+Alt+F9","enabled":true}})");
    // The written defaults read back as they are.
    auto back = read(w.text());
    ASSERT_TRUE(back.ok());
    // Nothing is added or dropped on the way back, since the three actions that reading could fill
    // are already bound.
    EXPECT_EQ(*back, d);

    json::Writer keys;
    keys.begin_object();
    // Writes the action's name as a member name, so it needs an open object before it and a value
    // after it.
    write_shortcut_action(keys, A::opacity_down);
    keys.boolean(true).end_object();
    EXPECT_EQ(keys.text(), R"({"opacity_down":true})");
}

}  // namespace
}  // namespace orvane
