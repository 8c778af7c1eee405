#include "apk/apk_commands.hpp"

#include "shell/answers.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

void open_installed_task(CommandCall& call) {
    auto package = shell::arg_string(call, "package");
    if (!package) return (void)shell::answer_error(call, package.error());
    shell::answer_not_available(call);
}

}  // namespace

bool command_open_installed(CommandCall& call) { return shell::spawn_command_task(call, open_installed_task); }

}  // namespace orvane
