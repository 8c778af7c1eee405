// Text rules and output scanners, as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "android/process_helpers.hpp"

namespace orvane {
namespace {

using Lines = std::vector<std::string>;

// Copies the views into owned strings so that a result has the same type as the expected Lines and
// can be compared directly.
Lines to_strings(const std::vector<std::string_view>& v) { return Lines(v.begin(), v.end()); }

// A whole run of invalid bytes becomes a single U+FFFD (EF BF BD), and valid text next to it
// survives: E4 B8 followed by "a" gives one mark and then the "a". An embedded NUL is ordinary
// text.
TEST(LossyUtf8, ReplacesEachInvalidRunOnce) {
    // Literals are split after a hex escape because "\xFFb" would read the b as another hex digit.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},     // 中文
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a\xFF\xFE\xFD" "b", "a\xEF\xBF\xBD" "b"},                    // one run, one mark
        {"\xFF" "a\xFF", "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
        {"\xE4\xB8" "a", "\xEF\xBF\xBD" "a"},                          // cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD"},                                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD"},                              // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD"},                          // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                      // emoji
        {"\xB5\xC4\xE4\xB8\xAD", "\xEF\xBF\xBD\xE4\xB8\xAD"},          // GBK bytes then UTF-8
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// Trimming removes whole encoded characters, not single bytes, and works on text that is not valid
// UTF-8. An invalid byte stops it, so blanks inside such bytes stay.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  a b  ", "a b"},
        {"\xC2\x85" "x\xC2\xA0", "x"},                      // U+0085, U+00A0
        {"\xE3\x80\x80" "x\xE2\x80\xAF", "x"},              // U+3000, U+202F
        {"\xE2\x80\x8A" "x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+200A, U+2028, U+2029
        {"\xE1\x9A\x80" "x\xE2\x81\x9F", "x"},              // U+1680, U+205F
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},           // U+200B is not White_Space
        {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},           // nor the BOM
        {"\xFF x \xFF", "\xFF x \xFF"},                     // invalid bytes are text
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

// LF ends a line rather than separating two, so "a\n" is one line, "\n" is one empty line and
// empty input has none.
TEST(SplitLines, FollowsTheLineRules) {
    struct Case {
        std::string in;
        Lines out;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r", {"a\r"}},            // a lone CR at the end stays
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},       // only the CR right before LF goes
    };
    for (const auto& c : cases) EXPECT_EQ(to_strings(split_lines(c.in)), c.out) << c.in;
}

// The level must be exactly ERROR or FATAL, in capitals, before the first bar. The message is
// everything after that bar, trimmed, so "a | b" keeps its own bar.
TEST(FindLogError, TakesTheFirstErrorOrFatalLine) {
    struct Case {
        std::string log;
        std::optional<std::string> message;
    } cases[] = {
        {"", std::nullopt},
        {"INFO    | x\nERROR   | y\n", "y"},
        {"ERROR | first\nFATAL | second\n", "first"},
        {"ERRORS | no\nerror | no\nERROR no bar\nFATAL |\n", ""},
        {"  FATAL  |   boom  \r\n", "boom"},
        {"WARNING | w\nINFO | i", std::nullopt},
        {"ERROR | a | b", "a | b"},
        {"ERROR|tight", "tight"},
        {"E RROR | spaced", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = find_log_error(c.log);
        // An empty message differs from none: "FATAL |" is found and yields an empty string, so
        // the two cases are checked apart.
        if (!c.message) {
            EXPECT_FALSE(got) << c.log;
        } else {
            // ASSERT ends the test here, before the next line could read an empty optional.
            ASSERT_TRUE(got) << c.log;
            EXPECT_EQ(*got, *c.message) << c.log;
        }
    }
}

// Output starts at the first line for display 0 and runs to the end, dropping what came before,
// such as display 1. The blank after the 0 is part of the match and keeps 01 out. Returned lines
// keep their own blanks.
TEST(LinesFromDefaultDisplay, StartsAtDisplayZero) {
    struct Case {
        std::string text;
        Lines out;
    } cases[] = {
        {"", {}},
        {"Display: mDisplayId=01 x\nmore\n", {}},
        {"Display: mDisplayId=0\n", {}},                    // no blank after the 0
        {"Display: mDisplayId=1 a\nDisplay: mDisplayId=0 b\n  c\r\nd", {"Display: mDisplayId=0 b", "  c", "d"}},
        {"head\n   Display: mDisplayId=0 rot=1  \nx\n", {"   Display: mDisplayId=0 rot=1  ", "x"}},
        {"Display: mDisplayId=0 \n", {}},                    // the blank is trimmed away
    };
    for (const auto& c : cases) EXPECT_EQ(to_strings(lines_from_default_display(c.text)), c.out) << c.text;
}

// The line must equal the word once trimmed, with case respected, so "Success!", "success" and
// "package:app.orvane.home" all fail.
TEST(LineScanners, FindAWholeTrimmedLine) {
    struct Case {
        std::string text;
        bool success, home;
    } cases[] = {
        {"", false, false},
        {"Performing Streamed Install\nSuccess\n", true, false},
        {"Performing Streamed Install\r\nSuccess\r\n", true, false},
        {"  Success  ", true, false},
        {"Success!\n", false, false},
        {"Success: done", false, false},
        {"Failure [INSTALL_FAILED]\nsuccess", false, false},
        {"package:x\napp.orvane.home\n", false, true},
        {"\tapp.orvane.home\r\n", false, true},
        {"app.orvane.home2\npackage:app.orvane.home\n", false, false},
    };
    // Both scanners run on every text, so each row also shows that neither reacts to the other's
    // line.
    for (const auto& c : cases) {
        EXPECT_EQ(has_success_line(c.text), c.success) << c.text;
        EXPECT_EQ(has_home_package_line(c.text), c.home) << c.text;
    }
}

}  // namespace
}  // namespace orvane
