// Windows command-line quoting: the exact form, a parse back by the
// CommandLineToArgvW rules, and a real round trip through a child process.
#include <gtest/gtest.h>

#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane::os {
namespace {

// The CommandLineToArgvW rules for arguments after the program name.
std::vector<std::string> parse_windows_args(std::string_view line) {
    // Each round of the outer loop skips blanks and then reads one argument up to the next blank
    // outside quotes.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Blanks at the end of the line must not yield an extra empty argument; the line built in
        // ParsesBackToTheSameArguments ends in one.
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            // Backslashes are special only right before a quote. There each pair gives one
            // backslash, and an odd one left over makes the quote literal: three and a quote give
            // one backslash and a quote. After an even run the quote stays unread, and the next
            // round treats it as an opening or closing one.
            if (c == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote stands for one literal quote, and the quoted part
                // goes on.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // Added even when empty, which is how a bare pair of quotes becomes an empty argument.
        out.push_back(arg);
    }
    return out;
}

// Shared by the two round-trip tests below: empty, with blanks, with quotes, with backslashes in
// front of a quote or at the end, outside ASCII, and with characters a command shell would act on.
const std::vector<std::string>& awkward_args() {
    static const std::vector<std::string> args = {
        "plain",
        "",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "trailing\\",
        "trailing two\\\\",
        "C:\\Program Files\\dir\\",
        "back\\\"quote",
        "\\\\server\\share",
        "中文 路径",
        "ünïcödé",
        "-prop:x=\"a b\"",
        "%PATH%",
        "a&b|c<d>e^f",
    };
    return args;
}

TEST(WindowsQuoting, ExactForms) {
    struct Case {
        std::string in, out;
    };
    // Quotes are added only for an empty argument, a blank or a quote inside. In the a\"b case the
    // one backslash before the quote is doubled and one more escapes the quote, which makes three.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"trailing\\", "trailing\\"},            // no blank: left alone
        {"a b\\", "\"a b\\\\\""},               // the closing quote must not be escaped
        {"a\\\\b c", "\"a\\\\b c\""},            // backslashes not before a quote stay single
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"-avd", "-avd"},
        {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.in), c.out) << c.in;
}

TEST(WindowsQuoting, ParsesBackToTheSameArguments) {
    std::string line;
    for (const auto& a : awkward_args()) line += quote_windows_arg(a) + " ";
    EXPECT_EQ(parse_windows_args(line), awkward_args());
}

TEST(WindowsQuoting, RoundTripThroughARealChild) {
    testing::ScratchDir dir;
    Path out = dir / "args.bin";
    // The first two entries are for the child itself: what to do and where to write. The
    // comparison at the end expects only the arguments after them.
    std::vector<std::string> args = {"args", path_text(out)};
    for (const auto& a : awkward_args()) args.push_back(a);
    auto r = run_captured(testing::child_spec(args));
    ASSERT_TRUE(r.ok()) << r.error().text;
    ASSERT_TRUE(r->status.success()) << r->err;
    std::string joined = read_file(out).value();
    std::vector<std::string> got;
    std::size_t start = 0;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        // Each argument ends with a NUL, which cannot occur inside one, so blanks and quotes need
        // no escaping in the file. Two NULs in a row give the empty argument.
        if (joined[i] == '\0') {
            got.push_back(joined.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(got, awkward_args());
}

}  // namespace
}  // namespace orvane::os
