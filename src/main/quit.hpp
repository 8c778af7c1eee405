// Quitting: the only way the program ends in normal use.
//
// quit_app (main thread, any number of calls; the first one quits) hides both
// windows, sets quitting_flag, writes the `quitting` marker, ends the picture
// stream and hands quit_blocking to the blocking pool. quit_blocking takes
// device_lock (so a running emulator restart or APK install finishes first),
// stops the emulator, removes the marker and asks the event loop to end with
// exit code 0; the application then joins its threads and main returns.
#pragma once

#include "shell/shell.hpp"

namespace orvane {

void quit_app(const shell::App& app);
void quit_blocking(const shell::App& app);

}  // namespace orvane
