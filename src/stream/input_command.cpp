/*
 * Decodes the `data` argument and answers with its error, or else with not available.
 */
#include "stream/input_command.hpp"

#include "shell/answers.hpp"

namespace orvane {

bool command_input(shell::CommandCall& call) {
    auto data = shell::arg_bytes(call, "data");
    if (!data) return shell::answer_error(call, data.error());
    return shell::answer_not_available(call);
}

}  // namespace orvane
