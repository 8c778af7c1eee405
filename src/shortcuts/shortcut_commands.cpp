#include "shortcuts/shortcut_commands.hpp"

#include "shell/answers.hpp"
#include "state/app_state.hpp"
#include "state/record_args.hpp"

namespace orvane {

using shell::CommandCall;

bool command_set_shortcut(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    auto binding = shell::arg_opt_string(call, "binding");
    auto enabled = shell::arg_opt_bool(call, "enabled");
    if (auto e = shell::first_error(action, binding, enabled)) return shell::answer_error(call, *e);
    (void)managed_state(call.app());
    return shell::answer_not_available(call);
}

bool command_run_shortcut(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto action = read_shortcut_action_arg(call.command, "action", call);
    if (!action) return shell::answer_error(call, action.error());
    return shell::answer_not_available(call);
}

bool command_shortcut_status(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    (void)managed_state(call.app());
    return shell::answer_not_available(call);
}

}  // namespace orvane
