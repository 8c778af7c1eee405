// Windows command-line quoting, compiled on every host so its tests run
// everywhere; CreateProcessW callers use it for each argument.
#include <string>

#include "platform/os.hpp"

namespace orvane::os {

// The inverse of the CommandLineToArgvW / C runtime parsing rules: inside a
// quoted argument, backslashes are literal unless they precede a quote, so a
// run of n backslashes before a quote (or before the closing quote) doubles.
std::string quote_windows_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace orvane::os
