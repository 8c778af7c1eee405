/*
 * Turns one named argument of a page's command call into a typed value. Both readers fetch the raw
 * JSON with invoke_arg_value and pass its error on unchanged, then convert the value and report a
 * failed conversion with the command and key in the text.
 */
#include "state/record_args.hpp"

#include <string>

namespace orvane {

namespace {

shell::ArgError invalid(std::string_view command, std::string_view key, std::string_view reason) {
    return {shell::ArgErrorKind::invalid_argument, "command `" + std::string(command) + "`: invalid argument `" +
                                                       std::string(key) + "`: " + std::string(reason)};
}

}  // namespace

shell::ArgResult<ShortcutAction> read_shortcut_action_arg(std::string_view command, std::string_view key,
                                                          const shell::CommandCall& call) {
    auto value = shell::invoke_arg_value(call, key);
    if (!value) return err(std::move(value).error());
    const shell::Json& v = *value;
    // Points into the JSON held by `value`, which therefore has to stay alive until the lookup and
    // the error text are done.
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = v.get_ptr<const std::string*>();
    } else if (v.is_object() && v.size() == 1 && v.begin()->is_null()) {
        // Here the key is the name, as in {"name":null}. A second member or a value other than
        // null falls through to the shape error below.
        name = &v.begin().key();
    } else {
        return err(shell::invalid_argument_error(command, key, "a hot-key action name", v));
    }
    if (auto action = shortcut_action_from_name(*name)) return *action;
    return err(invalid(command, key, unknown_shortcut_action_text(*name)));
}

shell::ArgResult<EmulatorPrefs> read_emulator_prefs_arg(const shell::CommandCall& call, std::string_view key) {
    auto value = shell::invoke_arg_value(call, key);
    if (!value) return err(std::move(value).error());
    auto prefs = read_emulator_prefs_value(*value);
    if (!prefs) return err(invalid(call.command, key, prefs.error()));
    return std::move(*prefs);
}

}  // namespace orvane
