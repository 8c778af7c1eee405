// The strict record reader: the rules nlohmann's value API would let through.
#include "json/json_record.hpp"

#include <array>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::json {
namespace {

// The defaults 7 and "dflt" differ from the values the tests send in, so an expected 7 or "dflt"
// shows that the field was left untouched and not read from the text.
struct Pair {
    std::uint8_t a = 7;
    std::string b = "dflt";
};

// A two-field record; `b_required` makes the second field required.
Result<Pair> read_pair_text(std::string_view text, bool b_required = false) {
    Pair p;
    // The order of the entries matters: the array form fills fields by position, so `[3,"y"]`
    // gives 3 to `a` and "y" to `b`. The callbacks write straight into `p` by reference, which
    // must therefore outlive the read.
    const FieldReader fields[] = {
        {"a",
         [&](Reader& r) -> Status {
             // The limit of 255 is what makes the narrowing cast below lossless: 256 fails here as
             // "expected u8" and never wraps to 0.
             auto v = r.read_unsigned(255, "u8");
             if (!v) return err(std::move(v).error());
             p.a = static_cast<std::uint8_t>(*v);
             return {};
         }},
        {"b",
         [&](Reader& r) -> Status {
             auto v = r.read_string();
             if (!v) return err(std::move(v).error());
             p.b = *v;
             return {};
         },
         b_required},
    };
    // A complete record is not enough for success: `{"a":1}x` must fail although the object itself
    // is well formed. On failure the half-filled `p` is dropped, so a caller never sees the 1 that
    // `{"a":1,"a":2}` may already have stored.
    auto st = read_text(text, [&](Reader& r) { return read_record(r, "Pair", fields); });
    if (!st) return err(std::move(st).error());
    return p;
}

TEST(JsonRecord, FormsAndFailures) {
    struct Case {
        std::string_view text;
        std::optional<std::pair<int, std::string>> want;  // none: the read fails
        // Searched for anywhere in the message, so a row names just the part it cares about, such
        // as the number exactly as the text spelled it.
        std::string_view error_part = "";
    };
    // Numbers are judged by their form as well as their value: `1e2` and `100.0` are whole and
    // within 255, yet both are refused as floating point. The NUL row needs its explicit length of
    // 10 (7 for the record, 1 for the NUL, 2 for `{}`), since a plain literal would end at the NUL
    // and turn into a valid record. In the UTF-8 row, C3 opens a two-byte sequence that 28 cannot
    // continue.
    const Case cases[] = {
        {R"({"a":1,"b":"x"})", {{1, "x"}}},
        {R"({"b":"x","a":1})", {{1, "x"}}},  // any order
        {" \t\r\n{\"a\":1} \n", {{1, "dflt"}}},  // white space around
        {R"({})", {{7, "dflt"}}},
        {R"({"zz":[1,{"q":[null]}],"a":2})", {{2, "dflt"}}},  // unknown member skipped with its value
        {R"([3,"y"])", {{3, "y"}}},
        {R"([3])", {{3, "dflt"}}},
        {R"([])", {{7, "dflt"}}},
        {R"([3,"y",4])", std::nullopt, "invalid length 3"},
        {R"({"a":1,"a":2})", std::nullopt, "duplicate field `a`"},
        {R"({"a":256})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"a":-1})", std::nullopt, "invalid value: integer `-1`"},
        {R"({"a":50.5})", std::nullopt, "invalid type: floating point `50.5`"},
        {R"({"a":1e2})", std::nullopt, "floating point `1e2`"},
        {R"({"a":100.0})", std::nullopt, "floating point `100.0`"},
        {R"({"a":99999999999999999999999})", std::nullopt},
        {R"({"a":"1"})", std::nullopt, "invalid type: string \"1\""},
        {R"({"a":true})", std::nullopt},
        {R"({"b":1})", std::nullopt},
        {"\xEF\xBB\xBF{\"a\":1}", std::nullopt, "byte-order mark"},
        {R"({"a":1} {})", std::nullopt},
        {R"({"a":1}x)", std::nullopt},
        {std::string_view("{\"a\":1}\0{}", 10), std::nullopt, "NUL"},  // nlohmann stops at a NUL
        {R"({"a":1},)", std::nullopt},
        {R"({"a":1)", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"null", std::nullopt, "invalid type: null, expected struct Pair"},
        {"5", std::nullopt, "expected struct Pair"},
        {R"({"a":1,})", std::nullopt},      // no trailing comma
        {R"({"a":1 /*c*/})", std::nullopt}, // no comments
        {"{\"b\":\"\xC3\x28\"}", std::nullopt},  // invalid UTF-8 in a string
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = read_pair_text(c.text);
        if (c.want) {
            // This has to be an ASSERT, because the next lines dereference the result. It also
            // leaves the whole test, so rows after a failing one are not run.
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got->a, c.want->first);
            EXPECT_EQ(got->b, c.want->second);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
        }
    }
}

TEST(JsonRecord, RequiredFields) {
    // Only `b` is required here, so an object without `a` still passes.
    EXPECT_TRUE(read_pair_text(R"({"b":"x"})", true).ok());
    EXPECT_TRUE(read_pair_text(R"([1,"x"])", true).ok());
    auto missing = read_pair_text(R"({"a":1})", true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing field `b`");
    // The array form has no names to report, so a required element that is absent shows up as a
    // wrong length. With `b` optional the same one-element form is accepted, as `[3]` in the table
    // above shows.
    auto short_array = read_pair_text(R"([1])", true);
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error(), "invalid length 1, expected struct Pair with 2 elements");
}

TEST(JsonRecord, SignedRange) {
    // Both ends of the 32-bit range are accepted and the first value past each is refused. "-0"
    // must count as an integer and not as a floating-point number.
    const std::pair<std::string_view, bool> cases[] = {
        {"-2147483648", true}, {"2147483647", true}, {"-2147483649", false},
        {"2147483648", false}, {"0", true},          {"-0", true},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        // The reader is used directly, without a record around it, so the outcome depends on the
        // range check of `read_signed` alone.
        auto r = Reader::from_text(text);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->read_signed(INT32_MIN, INT32_MAX, "i32").ok(), ok);
    }
}

// "-0" is zero for an unsigned field too, as for a signed one.
TEST(JsonRecord, UnsignedRange) {
    const struct {
        std::string_view text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0}, {"-0", 0}, {"255", 255}, {"256", std::nullopt}, {"-1", std::nullopt}, {"-255", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = Reader::from_text(c.text);
        ASSERT_TRUE(r.ok());
        auto v = r->read_unsigned(255, "u8");
        ASSERT_EQ(v.ok(), c.value.has_value()) << (v.ok() ? std::to_string(*v) : v.error());
        if (c.value) {
            EXPECT_EQ(*v, *c.value);
        }
    }
}

TEST(JsonRecord, Variants) {
    // The result of `read_variant` is an index into this array, so the order fixes the numbers
    // expected below: "host" is 1 and "x_y" is 2.
    constexpr std::array<std::string_view, 3> names = {"auto", "host", "x_y"};
    struct Case {
        std::string_view text;
        std::optional<std::size_t> want;
        std::string_view error = "";
    };
    // A variant may be a plain string or an object with exactly one member whose value is null.
    // `{"host":1}` fails for its value, `{}` and the two-member object for their count, and "HOST"
    // because names are compared with case.
    const Case cases[] = {
        {R"("host")", 1},
        {R"({"x_y":null})", 2},
        {R"("HOST")", std::nullopt, "unknown variant `HOST`, expected one of `auto`, `host`, `x_y`"},
        {R"({"host":1})", std::nullopt},
        {R"({"host":null,"auto":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"nope":null})", std::nullopt, "unknown variant `nope`"},
        {"1", std::nullopt, "expected enum Mode"},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = Reader::from_text(c.text);
        ASSERT_TRUE(r.ok());
        auto got = read_variant(*r, "Mode", names);
        if (c.want) {
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.want);
            // `read_variant` runs here without `read_text`, so the test itself checks that nothing
            // is left over. For the object form this means that the closing brace was consumed
            // too.
            EXPECT_TRUE(r->at_end());
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        }
    }
}

TEST(JsonRecord, ParsedValueFollowsTheSameRules) {
    Pair p;
    // With a single field in the list, the array `[1,2]` below is one element too long, which is
    // why it belongs to the bad inputs.
    const FieldReader fields[] = {{"a", [&](Reader& r) -> Status {
                                       auto v = r.read_unsigned(255, "u8");
                                       if (!v) return err(std::move(v).error());
                                       p.a = static_cast<std::uint8_t>(*v);
                                       return {};
                                   }}};
    // The value is already parsed, so the reader has no source text to look at. The unknown member
    // `other` must be skipped here just as it is in text.
    auto ok = Reader::from_value(nlohmann::json::parse(R"({"a":9,"other":[1,2]})"));
    ASSERT_TRUE(read_record(ok, "Pair", fields).ok());
    EXPECT_EQ(p.a, 9);
    // nlohmann keeps 9.0 as a floating-point value, so it can still be told from the integer 9 and
    // refused after parsing.
    for (const char* bad : {R"({"a":9.0})", R"({"a":-3})", R"({"a":300})", R"([1,2])", R"("s")"}) {
        SCOPED_TRACE(bad);
        auto r = Reader::from_value(nlohmann::json::parse(bad));
        EXPECT_FALSE(read_record(r, "Pair", fields).ok());
    }
}

TEST(JsonWriter, Escaping) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", R"("plain")"},
        {"quote\"back\\slash", R"("quote\"back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"\x7f", "\"\x7f\""},                                    // DEL stays
        {"/slash", R"("/slash")"},                               // not escaped
        {"中文 \xF0\x9F\x93\xB1", "\"中文 \xF0\x9F\x93\xB1\""},  // UTF-8 as it stands
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(want);
        EXPECT_EQ(quote(in), want);
    }
}

TEST(JsonWriter, CompactStructure) {
    // The chain never asks for a comma or a colon; the writer has to place them from its nesting
    // state. The empty object and array test that state: the member after `{}` or `[]` still needs
    // its comma, and none may appear inside. Keys are escaped like strings, as `k"` shows.
    Writer w;
    w.begin_object().key("a").begin_array().signed_(-1).unsigned_(2).null().end_array();
    w.key("o").begin_object().end_object().key("e").begin_array().end_array();
    w.key("b").boolean(false).key("k\"").string("v").end_object();
    EXPECT_EQ(w.text(), R"({"a":[-1,2,null],"o":{},"e":[],"b":false,"k\"":"v"})");
}

}  // namespace
}  // namespace orvane::json
