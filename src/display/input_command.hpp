// `input`: control-message bytes from the phone page to the device.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

bool command_input(shell::CommandCall& call);

}  // namespace orvane
