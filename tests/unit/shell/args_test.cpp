// Argument readers: values they accept, and the error kind and text for each
// way a key can be wrong.
#include <gtest/gtest.h>

#include "shell/args.hpp"

using namespace orvane::shell;

namespace {

// Checks the typed readers that take a key out of a command's arguments. Each test builds a
// CommandCall by hand, passes it to a reader and looks at the value or at the error's kind and
// text. The kinds tell apart an absent key, a value of the wrong type or range, a call whose body
// is raw bytes, and state that isn't managed. Most calls need no page; the channel test attaches
// one because a channel sends its messages there.
CommandCall call_with(Json args, std::string command = "set_prefs") {
    CommandCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    return c;
}

template <class R>
std::optional<ArgErrorKind> kind_of(const R& r) {
    // Success becomes an empty optional, so comparing the result with a kind also fails when the
    // reader wrongly accepts a value.
    if (r) return std::nullopt;
    return r.error().kind;
}

TEST(ArgReaders, IntegersAcceptOnlyWholeNumbersInRange) {
    struct Case {
        Json value;
        bool u8, u32, i32;
    };
    // The numbers sit on both sides of each type's limits: 255 and 256 for u8, 4294967295 and
    // 4294967296 for u32, and both ends of the signed 32-bit range. The rest have the wrong JSON
    // type, and none of them is converted.
    const Case cases[] = {
        {0, true, true, true},
        {255, true, true, true},
        {256, false, true, true},
        {-1, false, false, true},
        {4294967295u, false, true, false},
        {4294967296ull, false, false, false},
        {2147483647, false, true, true},
        {-2147483648ll, false, false, true},
        {-2147483649ll, false, false, false},
        {1.5, false, false, false},
        {1.0, false, false, false},  // a JSON float is no integer, as the pages never send one
        {"7", false, false, false},
        {true, false, false, false},
        {nullptr, false, false, false},
        {Json::array({1}), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto call = call_with({{"v", c.value}});
        EXPECT_EQ(arg_u8(call, "v").ok(), c.u8);
        EXPECT_EQ(arg_u32(call, "v").ok(), c.u32);
        EXPECT_EQ(arg_i32(call, "v").ok(), c.i32);
        // The key is present in every case, so a refusal must be invalid_argument and not
        // missing_key; that includes an explicit null.
        if (!c.u32) {
            EXPECT_EQ(kind_of(arg_u32(call, "v")), ArgErrorKind::invalid_argument);
        }
    }
    EXPECT_EQ(*arg_u32(call_with({{"v", 4294967295u}}), "v"), 4294967295u);
    EXPECT_EQ(*arg_i32(call_with({{"v", -7}}), "v"), -7);
}

TEST(ArgReaders, OtherTypes) {
    auto call = call_with({{"b", true}, {"f", 1.25}, {"i", 3}, {"s", "奥凡"}, {"bytes", {0, 127, 255}}, {"n", nullptr}});
    EXPECT_EQ(*arg_bool(call, "b"), true);
    EXPECT_EQ(*arg_f64(call, "f"), 1.25);
    // A whole number is accepted where a float is wanted, so 3 reads as 3.0. The opposite
    // direction is refused.
    EXPECT_EQ(*arg_f64(call, "i"), 3.0);
    EXPECT_EQ(*arg_string(call, "s"), "奥凡");
    EXPECT_EQ(*arg_bytes(call, "bytes"), (std::vector<std::uint8_t>{0, 127, 255}));
    // The raw reader returns a present null as a value; the typed readers below refuse it.
    EXPECT_EQ(*invoke_arg_value(call, "n"), Json(nullptr));
    EXPECT_EQ(kind_of(arg_bool(call, "n")), ArgErrorKind::invalid_argument);  // a required null
    EXPECT_EQ(kind_of(arg_bool(call, "i")), ArgErrorKind::invalid_argument);
    EXPECT_EQ(kind_of(arg_f64(call, "s")), ArgErrorKind::invalid_argument);
    EXPECT_EQ(kind_of(arg_string(call, "i")), ArgErrorKind::invalid_argument);
    // Braces make arrays here, so the first four are lists with a bad element: 256 is above a
    // byte, -1 below it, 1.5 not whole and "1" not a number. The last is a plain string, not a
    // list.
    for (Json bad : {Json{0, 256}, Json{-1}, Json{1.5}, Json{"1"}, Json("bytes")}) {
        EXPECT_EQ(kind_of(arg_bytes(call_with({{"data", bad}}, "input"), "data")), ArgErrorKind::invalid_argument)
            << bad.dump();
    }
}

TEST(ArgReaders, OptionalReadersTakeAbsentAndNullAsNone) {
    auto call = call_with({{"volume", nullptr}, {"windowBars", false}, {"barDelta", -3}, {"bad", "x"}});
    // The reader returns a result that holds an optional: the star opens the result, and what is
    // compared is the optional inside.
    EXPECT_EQ(*arg_opt_u8(call, "volume"), std::nullopt);
    EXPECT_EQ(*arg_opt_u8(call, "absent"), std::nullopt);
    EXPECT_EQ(*arg_opt_bool(call, "windowBars"), std::optional<bool>(false));
    EXPECT_EQ(*arg_opt_i32(call, "barDelta"), std::optional<std::int32_t>(-3));
    EXPECT_EQ(*arg_opt_string(call, "absent"), std::nullopt);
    // Being optional excuses an absent or null value only. A present value is checked as strictly
    // as a required one, so "x", 300 for u8 and -1 for u32 are errors.
    EXPECT_EQ(kind_of(arg_opt_u8(call, "bad")), ArgErrorKind::invalid_argument);
    EXPECT_EQ(kind_of(arg_opt_u8(call_with({{"volume", 300}}), "volume")), ArgErrorKind::invalid_argument);
    EXPECT_EQ(kind_of(arg_opt_u32(call_with({{"previousViewportHeight", -1}}), "previousViewportHeight")),
              ArgErrorKind::invalid_argument);
}

TEST(ArgReaders, ErrorTextsNameTheKeyAndTheCommand) {
    auto missing = arg_u8(call_with(Json::object(), "set_prefs"), "opacity");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ArgErrorKind::missing_key);
    EXPECT_EQ(missing.error().text, "command `set_prefs` is missing the required key `opacity`");

    auto invalid = arg_u32(call_with({{"width", -1}}, "set_input_size"), "width");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text,
              "command `set_input_size`: invalid argument `width`: expected an unsigned 32-bit integer, got -1");

    // With a raw body there are no keys to look up, so both a required and an optional reader
    // report byte_body, even the one that reads bytes.
    CommandCall bytes = call_with(Json(), "input");
    bytes.byte_body = true;
    bytes.bytes = {1, 2};
    for (auto r : {kind_of(arg_bytes(bytes, "data")), kind_of(arg_opt_bool(bytes, "x"))}) {
        EXPECT_EQ(r, ArgErrorKind::byte_body);
    }
    EXPECT_EQ(arg_bytes(bytes, "data").error().text, "command `input`: argument `data` cannot be read from a raw byte body");

    auto state = missing_state_error("get_prefs", "s");
    EXPECT_EQ(state.kind, ArgErrorKind::missing_state);
    EXPECT_EQ(state.text, "command `get_prefs`: state `s` is not managed by the application");
}

TEST(ArgReaders, ChannelsAreBoundToTheCallingPage) {
    auto page = std::make_shared<PageSession>("phone", 1);
    auto call = call_with({{"video", "__CHANNEL__:42"}}, "start");
    call.page = page;
    auto ch = arg_channel(call, "video");
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->id(), 42u);
    ASSERT_TRUE(ch->send(std::vector<std::uint8_t>{9}));
    // No waiting time is needed, because the successful send has already put the frame in the
    // page's queue.
    auto frame = page->pop_wait(std::chrono::milliseconds(0));
    ASSERT_TRUE(frame && frame->binary);
    // The channel id goes in front of the data as four bytes, lowest first: 42 becomes 42, 0, 0,
    // 0.
    EXPECT_EQ(frame->header, (std::array<std::uint8_t, 4>{42, 0, 0, 0}));
    // After the exact, case-sensitive prefix there must be digits and nothing else, with a value
    // that fits 32 bits. The failures are: no digits, a letter, a trailing space, a lower-case
    // prefix, 2^32, and a number instead of a string.
    for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:x"), Json("__CHANNEL__:1 "), Json("__channel__:1"),
                     Json("__CHANNEL__:4294967296"), Json(42)}) {
        EXPECT_EQ(kind_of(arg_channel(call_with({{"video", bad}}, "start"), "video")), ArgErrorKind::invalid_argument)
            << bad.dump();
    }
}

}  // namespace
