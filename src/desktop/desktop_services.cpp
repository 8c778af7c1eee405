#include "desktop/desktop_services.hpp"

namespace orvane {

void register_all_bindings(const shell::App&, const ShortcutMap&) {}

void set_hotkeys_suspended(bool) {}

}  // namespace orvane
