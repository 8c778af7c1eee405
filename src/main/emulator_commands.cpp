#include "main/emulator_commands.hpp"

#include "shell/answers.hpp"
#include "state/app_state.hpp"
#include "state/record_args.hpp"

namespace orvane {

using shell::CommandCall;

bool command_runtime_info(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return shell::answer_error(call, shared.error());
    return shell::answer_not_available(call);
}

bool command_emulator_options(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return shell::answer_error(call, shared.error());
    return shell::answer_not_available(call);
}

bool command_set_emulator_prefs(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto emulator = read_emulator_prefs_arg(call, "emulator");
    if (!emulator) return shell::answer_error(call, emulator.error());
    (void)managed_state(call.app());
    return shell::answer_not_available(call);
}

bool command_restart_phone(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    (void)managed_state(call.app());
    return shell::answer_not_available(call);
}

}  // namespace orvane
