// The bench page in a WebKitGTK view as the GTK backend makes its web views'
// context: the web-process extension loaded, told the bridge's origin (the
// URL's). Runs until it is ended.
//
// channel_paths_webkit <url>
#include <string>

#include "shell/gtk/gtk_backend.hpp"

using namespace orvane::shell::gtkb;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gtk_init(nullptr, nullptr);
    std::string url = argv[1];
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    std::string dir = web_extension_dir();
    if (!dir.empty()) load_web_extension(context, dir, [origin = url_origin(url)] { return origin; });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 720);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_main();
    g_object_unref(context);
    return dir.empty() ? 1 : 0;
}
