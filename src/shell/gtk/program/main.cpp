// orvane: the program on real windows (GTK + WebKitGTK on X11). The command
// dispatcher and the setup hook plug in here; until then every call is
// answered as unknown.
#include "pages/ui.hpp"
#include "shell/gtk/gtk_engine.hpp"

int main(int argc, char** argv) {
    return orvane::shell::desktop_main(argc, argv, orvane::pages::ui(), {});
}
