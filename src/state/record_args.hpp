// Argument readers of the dispatcher beyond the window shell's own.
#pragma once

#include <string_view>

#include "shell/args.hpp"
#include "state/emulator_prefs.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

// A hot-key action: a string holding one of the ten names, or an object with
// exactly one key that is a name and whose value is null. Anything else is the invalid-argument error
// naming the key and the command.
shell::ArgResult<ShortcutAction> read_shortcut_action_arg(std::string_view command, std::string_view key,
                                                          const shell::CommandCall& call);

// An EmulatorPrefs record (object or array form); a value that does not read
// is the invalid-argument error with the record reader's message.
shell::ArgResult<EmulatorPrefs> read_emulator_prefs_arg(const shell::CommandCall& call, std::string_view key);

}  // namespace orvane
