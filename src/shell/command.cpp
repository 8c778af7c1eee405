/*
 * Makes the App for a command call from its shared core.
 */
#include "shell/command_call.hpp"
#include "shell/page_protocol.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

App CommandCall::app() const { return App(core); }

}  // namespace orvane::shell
