// The GTK3 + WebKitGTK 4.1 backend of the window shell, on X11
// (GDK_BACKEND=x11): real windows with web views, a GtkStatusIcon tray icon,
// native file drops. Public side: the factory and the program entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "shell/engine.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

struct GtkEngineOptions {
    // Where the web views keep their browser data; empty: in memory only.
    std::string web_data_dir;
    // Web inspector in the web views (off in release builds unless asked).
#ifdef NDEBUG
    bool developer_tools = false;
#else
    bool developer_tools = true;
#endif
};

// The per-user folder for the web views' data of the application
// `identifier`: $XDG_DATA_HOME (or ~/.local/share)/<identifier>/webkitgtk.
std::string default_web_data_dir(std::string_view identifier);

// Opens the X11 display (GTK is initialised once per process, on the calling
// thread, which becomes the main thread). Fails with a clear text when no X
// display can be opened.
Result<std::unique_ptr<Engine>> make_gtk_engine(GtkEngineOptions options = {});

// The body of the desktop program: runs the application on the GTK backend
// with the bridge (web data in default_web_data_dir of the identifier).
// Returns the exit code; 1, after a line on standard error, when the display
// or the bridge cannot start. A program that reports these failures its own
// way builds the Application from make_gtk_engine() itself.
int desktop_main(AppContext context, ShellHooks hooks);
// The same, with the context built here from the page table.
int desktop_main(int argc, char** argv, PageAssets assets, ShellHooks hooks);

}  // namespace orvane::shell
