// orvane-gtk: the shell on real windows (GTK + WebKitGTK on X11) with the
// carried pages and no hooks: every command is answered as unknown.
#include "pages/ui.hpp"
#include "shell/gtk/gtk_engine.hpp"

int main(int argc, char** argv) {
    return orvane::shell::desktop_main(argc, argv, orvane::pages::ui(), {});
}
