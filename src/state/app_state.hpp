// Shared as the window shell's state store holds it: every subsystem reaches
// the one record through the application handle.
#pragma once

#include "shell/shell.hpp"
#include "state/shared_state.hpp"

namespace orvane {

// The Shared record from the state store; fatal when setup_app has not stored it.
Shared& managed_state(const shell::App& app);
inline Shared& managed_state(shell::App& app) { return managed_state(static_cast<const shell::App&>(app)); }

}  // namespace orvane
