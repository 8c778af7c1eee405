// orvane: the program on real windows (GTK + WebKitGTK on X11).
#include "main/data_root.hpp"
#include "main/program/program.hpp"
#include "pages/ui.hpp"
#include "shell/gtk/gtk_engine.hpp"

int main() {
    return orvane::run_program(orvane::pages::ui(), [] {
        return orvane::shell::make_gtk_engine({orvane::shell::default_web_data_dir(orvane::app_identifier)});
    });
}
