// Argument readers for command calls. Each reads one key of the call's
// argument object; its error names the key and the command:
//   missing_key       a required key is absent
//   invalid_argument  wrong type, a required null, a fraction or a number out of range
//   byte_body         the page sent a raw byte body instead of an object
//   missing_state     a value the command needs is not in the state store
// Optional readers give none for an absent key and for null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/command_call.hpp"

namespace orvane::shell {

enum class ArgErrorKind { missing_key, invalid_argument, byte_body, missing_state };

struct ArgError {
    ArgErrorKind kind = ArgErrorKind::invalid_argument;
    std::string text;
};

template <class T>
using ArgResult = Result<T, ArgError>;

ArgError missing_key_error(std::string_view command, std::string_view key);
// `expected` says what the key should hold ("an unsigned 32-bit integer").
ArgError invalid_argument_error(std::string_view command, std::string_view key, std::string_view expected,
                                const Json& got);
ArgError byte_body_error(std::string_view command, std::string_view key);
ArgError missing_state_error(std::string_view command, std::string_view name);

// The raw JSON value of a required key (null included), for readers of records.
ArgResult<Json> invoke_arg_value(const CommandCall& call, std::string_view key);

ArgResult<bool> arg_bool(const CommandCall& call, std::string_view key);
ArgResult<std::uint8_t> arg_u8(const CommandCall& call, std::string_view key);
ArgResult<std::uint32_t> arg_u32(const CommandCall& call, std::string_view key);
ArgResult<std::int32_t> arg_i32(const CommandCall& call, std::string_view key);
ArgResult<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
ArgResult<double> arg_f64(const CommandCall& call, std::string_view key);  // any JSON number
ArgResult<std::string> arg_string(const CommandCall& call, std::string_view key);
// An array of byte values 0..255.
ArgResult<std::vector<std::uint8_t>> arg_bytes(const CommandCall& call, std::string_view key);
// "__CHANNEL__:<id>", bound to the calling page.
ArgResult<Channel> arg_channel(const CommandCall& call, std::string_view key);

ArgResult<std::optional<bool>> arg_opt_bool(const CommandCall& call, std::string_view key);
ArgResult<std::optional<std::uint8_t>> arg_opt_u8(const CommandCall& call, std::string_view key);
ArgResult<std::optional<std::uint32_t>> arg_opt_u32(const CommandCall& call, std::string_view key);
ArgResult<std::optional<std::int32_t>> arg_opt_i32(const CommandCall& call, std::string_view key);
ArgResult<std::optional<double>> arg_opt_f64(const CommandCall& call, std::string_view key);
ArgResult<std::optional<std::string>> arg_opt_string(const CommandCall& call, std::string_view key);

// Value readers for a JSON value already taken from the call (records,
// `opacity` through invoke_arg_value): the same rules and texts.
ArgResult<std::uint8_t> value_u8(const CommandCall& call, std::string_view key, const Json& value);
ArgResult<std::uint32_t> value_u32(const CommandCall& call, std::string_view key, const Json& value);
ArgResult<std::int32_t> value_i32(const CommandCall& call, std::string_view key, const Json& value);

// A value of the state store; `name` is how the command calls it ("s").
template <class T>
ArgResult<std::shared_ptr<T>> arg_state(const CommandCall& call, std::string_view name) {
    auto v = call.app().state<T>();
    if (!v) return err(missing_state_error(call.command, name));
    return v;
}

}  // namespace orvane::shell
