// The emulator options and restart commands: `runtime_info`,
// `emulator_options`, `set_emulator_prefs`, `restart_phone`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

bool command_runtime_info(shell::CommandCall& call);
bool command_emulator_options(shell::CommandCall& call);
bool command_set_emulator_prefs(shell::CommandCall& call);
bool command_restart_phone(shell::CommandCall& call);

// The answer of emulator_options for a machine: logical processors,
// installed memory in KiB (none: unknown) and the images present.
std::string emulator_options_json(std::uint32_t processors, std::optional<std::uint64_t> installed_kib,
                                  const std::vector<AndroidImage>& installed_images);

}  // namespace orvane
