#include "display/input_command.hpp"

#include "scrcpy/control_socket.hpp"
#include "shell/answers.hpp"
#include "state/app_state.hpp"

namespace orvane {

bool command_input(shell::CommandCall& call) {
    auto data = shell::arg_bytes(call, "data");
    if (!data) return shell::answer_error(call, data.error());
    if (!is_accepted_control_message(*data)) return shell::answer_error(call, invalid_input_text);
    if (!shell::require_app(call)) return true;
    auto written = write_control_message(managed_state(call.app()), *data);
    if (!written) return shell::answer_error(call, written.error());
    return shell::answer_null(call);
}

}  // namespace orvane
