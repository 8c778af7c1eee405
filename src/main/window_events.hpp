// Window and tray events. The two windows never close while the program runs:
// a close request hides the window, and the program lives on behind its tray
// icon until it quits. Both handlers run on the main thread.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

// Close requests (refused and turned into hiding, unless quitting), focus
// changes of either window, file drops on the phone window.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

// Released clicks only: left shows the phone, right places the settings panel
// at the pointer. Ignored once the program is quitting.
void on_tray_icon_event(const shell::App& app, const shell::TrayEvent& event);

}  // namespace orvane
