/*
 * Turns the JSON arguments of a command call into typed values, or into errors that name the
 * command and the key. A reader pairs a check of the value with required_of or optional_of, which
 * fetch the key through lookup and decide what absence and null mean. Since lookup is the common
 * way in, its rules for byte bodies and non-object arguments hold for required and optional keys
 * alike. The value_ functions run the same integer check on JSON the caller already holds.
 */
#include "shell/args.hpp"

#include <charconv>
#include <limits>
#include "shell/page_protocol.hpp"

namespace orvane::shell {

namespace {

std::string quoted(std::string_view s) { return "`" + std::string(s) + "`"; }

// Keeps error texts short: up to 60 bytes pass whole, while 61 or more become the first 57 plus
// "...", which is 60 again.
std::string describe(const Json& v) {
    std::string text = json_text(v);
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// The key's value; none when absent.
ArgResult<const Json*> lookup(const CommandCall& call, std::string_view key) {
    // Comes before the absence test, so a byte body is an error for optional keys too instead of
    // reading as none.
    if (call.byte_body) return err(byte_body_error(call.command, key));
    // Arguments that are not an object count as having no keys: a required key is then reported
    // missing and an optional one gives none.
    if (!call.args.is_object()) return static_cast<const Json*>(nullptr);
    auto it = call.args.find(key);
    if (it == call.args.end()) return static_cast<const Json*>(nullptr);
    // Points into call.args without copying, so the result is valid only while the call and its
    // arguments stay unchanged.
    return &*it;
}

// Only absence fails here. A key holding null comes back as a pointer to that null, and the typed
// reader then rejects it as an invalid argument, not as a missing key.
ArgResult<const Json*> required(const CommandCall& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return v;
    if (!*v) return err(missing_key_error(call.command, key));
    return v;
}

// Range-checked conversion to T without wrapping. For std::uint8_t, 255 passes, while 256 and -1
// give the error; 1.5 is neither kind of integer and ends at the same error.
template <class T>
ArgResult<T> integer(const CommandCall& call, std::string_view key, const Json& v, const char* expected) {
    // Has to be tested first, because is_number_integer is also true for unsigned values. A value
    // too large for T skips the signed branch and falls through to the error.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // The upper limit is compared as unsigned because the maximum of std::uint64_t would turn
        // into -1 as a signed value. Testing n < 0 first keeps negatives out of that comparison,
        // where -1 would look huge; for std::int32_t, -2147483648 passes and -2147483649 does not.
        if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
            (n < 0 || static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            return static_cast<T>(n);
        }
    }
    return err(invalid_argument_error(call.command, key, expected, v));
}

// Absent and null both end as an empty optional without calling `read`. A value that is present
// but wrong is still an error, so a mistyped optional argument is not silently ignored.
template <class T, class Read>
ArgResult<std::optional<T>> optional_of(const CommandCall& call, std::string_view key, Read read) {
    auto v = lookup(call, key);
    if (!v) return err(std::move(v).error());
    if (!*v || (*v)->is_null()) return std::optional<T>();
    auto r = read(**v);
    if (!r) return err(std::move(r).error());
    return std::optional<T>(std::move(*r));
}

// Null is passed on to `read`, which decides whether to accept it.
template <class T, class Read>
ArgResult<T> required_of(const CommandCall& call, std::string_view key, Read read) {
    auto v = required(call, key);
    if (!v) return err(std::move(v).error());
    return read(**v);
}

}  // namespace

ArgError missing_key_error(std::string_view command, std::string_view key) {
    return {ArgErrorKind::missing_key, "command " + quoted(command) + " is missing the required key " + quoted(key)};
}

ArgError invalid_argument_error(std::string_view command, std::string_view key, std::string_view expected,
                                const Json& got) {
    return {ArgErrorKind::invalid_argument, "command " + quoted(command) + ": invalid argument " + quoted(key) +
                                                ": expected " + std::string(expected) + ", got " + describe(got)};
}

ArgError byte_body_error(std::string_view command, std::string_view key) {
    return {ArgErrorKind::byte_body, "command " + quoted(command) + ": argument " + quoted(key) +
                                         " cannot be read from a raw byte body"};
}

ArgError missing_state_error(std::string_view command, std::string_view name) {
    return {ArgErrorKind::missing_state,
            "command " + quoted(command) + ": state " + quoted(name) + " is not managed by the application"};
}

ArgResult<Json> invoke_arg_value(const CommandCall& call, std::string_view key) {
    auto v = required(call, key);
    if (!v) return err(std::move(v).error());
    // Copies the JSON value, so the result does not depend on the call's lifetime.
    return **v;
}

ArgResult<std::uint8_t> value_u8(const CommandCall& call, std::string_view key, const Json& v) {
    return integer<std::uint8_t>(call, key, v, "an integer from 0 to 255");
}
ArgResult<std::uint32_t> value_u32(const CommandCall& call, std::string_view key, const Json& v) {
    return integer<std::uint32_t>(call, key, v, "an unsigned 32-bit integer");
}
ArgResult<std::int32_t> value_i32(const CommandCall& call, std::string_view key, const Json& v) {
    return integer<std::int32_t>(call, key, v, "a signed 32-bit integer");
}

namespace {
// The lambda keeps a reference to the call and a view of the key, so it must run before either
// goes away. The arg_ functions use it within the same expression; do not store it.
auto bool_reader(const CommandCall& call, std::string_view key) {
    return [&call, key](const Json& v) -> ArgResult<bool> {
        if (v.is_boolean()) return v.get<bool>();
        return err(invalid_argument_error(call.command, key, "a boolean", v));
    };
}
auto f64_reader(const CommandCall& call, std::string_view key) {
    return [&call, key](const Json& v) -> ArgResult<double> {
        // True for integers as well as fractions, so 1 is read as 1.0.
        if (v.is_number()) return v.get<double>();
        return err(invalid_argument_error(call.command, key, "a number", v));
    };
}
auto string_reader(const CommandCall& call, std::string_view key) {
    return [&call, key](const Json& v) -> ArgResult<std::string> {
        if (v.is_string()) return v.get<std::string>();
        return err(invalid_argument_error(call.command, key, "a string", v));
    };
}
}  // namespace

ArgResult<bool> arg_bool(const CommandCall& call, std::string_view key) {
    return required_of<bool>(call, key, bool_reader(call, key));
}
ArgResult<std::uint8_t> arg_u8(const CommandCall& call, std::string_view key) {
    return required_of<std::uint8_t>(call, key, [&](const Json& v) { return value_u8(call, key, v); });
}
ArgResult<std::uint32_t> arg_u32(const CommandCall& call, std::string_view key) {
    return required_of<std::uint32_t>(call, key, [&](const Json& v) { return value_u32(call, key, v); });
}
ArgResult<std::int32_t> arg_i32(const CommandCall& call, std::string_view key) {
    return required_of<std::int32_t>(call, key, [&](const Json& v) { return value_i32(call, key, v); });
}
// Covers the full unsigned range: 18446744073709551615 is accepted, and -1 fails the lower limit
// of 0.
ArgResult<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key) {
    return required_of<std::uint64_t>(call, key, [&](const Json& v) {
        return integer<std::uint64_t>(call, key, v, "an unsigned 64-bit integer");
    });
}
ArgResult<double> arg_f64(const CommandCall& call, std::string_view key) {
    return required_of<double>(call, key, f64_reader(call, key));
}
ArgResult<std::string> arg_string(const CommandCall& call, std::string_view key) {
    return required_of<std::string>(call, key, string_reader(call, key));
}

// One bad element fails the whole argument, and the error shows the array rather than the element.
// An empty array gives an empty vector.
ArgResult<std::vector<std::uint8_t>> arg_bytes(const CommandCall& call, std::string_view key) {
    return required_of<std::vector<std::uint8_t>>(
        call, key, [&](const Json& v) -> ArgResult<std::vector<std::uint8_t>> {
            if (!v.is_array()) return err(invalid_argument_error(call.command, key, "an array of byte values", v));
            std::vector<std::uint8_t> out;
            out.reserve(v.size());
            for (const auto& e : v) {
                // The type test comes first so that fractions such as 1.5 are refused instead of
                // cut to 1. Unsigned values above the signed 64-bit maximum turn negative in the
                // conversion and are caught by the < 0 test.
                if (!(e.is_number_unsigned() || e.is_number_integer()) || e.get<std::int64_t>() < 0 ||
                    e.get<std::int64_t>() > 255) {
                    return err(invalid_argument_error(call.command, key, "an array of byte values", v));
                }
                out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
            }
            return out;
        });
}

ArgResult<Channel> arg_channel(const CommandCall& call, std::string_view key) {
    return required_of<Channel>(call, key, [&](const Json& v) -> ArgResult<Channel> {
        static constexpr std::string_view prefix = "__CHANNEL__:";
        const char* expected = "a channel (\"__CHANNEL__:<id>\")";
        if (!v.is_string()) return err(invalid_argument_error(call.command, key, expected, v));
        const auto& s = v.get_ref<const std::string&>();
        // Using <= refuses the bare prefix, which has 12 characters and no id; "__CHANNEL__:7" has
        // 13 and goes on to the number.
        if (s.size() <= prefix.size() || std::string_view(s).substr(0, prefix.size()) != prefix) {
            return err(invalid_argument_error(call.command, key, expected, v));
        }
        std::uint32_t id = 0;
        const char* first = s.data() + prefix.size();
        const char* last = s.data() + s.size();
        auto [ptr, ec] = std::from_chars(first, last, id);
        // Both tests are needed: `ec` catches "x", "-1" and the overflowing 4294967296, while `ptr
        // != last` catches digits followed by other text, as in "7x", where from_chars itself
        // succeeds.
        if (ec != std::errc() || ptr != last) return err(invalid_argument_error(call.command, key, expected, v));
        return call.channel(id);
    });
}

ArgResult<std::optional<bool>> arg_opt_bool(const CommandCall& call, std::string_view key) {
    return optional_of<bool>(call, key, bool_reader(call, key));
}
ArgResult<std::optional<std::uint8_t>> arg_opt_u8(const CommandCall& call, std::string_view key) {
    return optional_of<std::uint8_t>(call, key, [&](const Json& v) { return value_u8(call, key, v); });
}
ArgResult<std::optional<std::uint32_t>> arg_opt_u32(const CommandCall& call, std::string_view key) {
    return optional_of<std::uint32_t>(call, key, [&](const Json& v) { return value_u32(call, key, v); });
}
ArgResult<std::optional<std::int32_t>> arg_opt_i32(const CommandCall& call, std::string_view key) {
    return optional_of<std::int32_t>(call, key, [&](const Json& v) { return value_i32(call, key, v); });
}
ArgResult<std::optional<double>> arg_opt_f64(const CommandCall& call, std::string_view key) {
    return optional_of<double>(call, key, f64_reader(call, key));
}
ArgResult<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key) {
    return optional_of<std::string>(call, key, string_reader(call, key));
}

}  // namespace orvane::shell
