// The floor of the start-up benchmark: the least a program needs to show a
// page in WebKitGTK. One GTK3 window of the phone window's size with one web
// view that paints a static page shaped like the phone's boot screen (white,
// a dark logo, the name and a status line), given inline: no server, no
// scripts, no extension. Runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>奥凡</title>
<style>
html, body { margin: 0; height: 100%; background: #fff; color: #111;
  font-family: system-ui, "Noto Sans CJK SC", sans-serif; }
body { display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 10px; }
.logo { width: 56px; height: 56px; border-radius: 16px; background: #111; }
h1 { margin: 0; font-size: 20px; }
p { margin: 0; font-size: 13px; color: #555; }
</style></head>
<body><div class="logo"></div><h1>奥凡</h1><p>正在连接手机…</p></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "奥凡");
    gtk_window_set_default_size(GTK_WINDOW(window), 342, 672);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
