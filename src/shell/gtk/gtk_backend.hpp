// Internal to the GTK backend: what the engine, window, tray, web view and
// drop files share. Everything here runs on the main thread unless it says so.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"
#include "shell/gtk/gtk_engine.hpp"
#include "shell/page_origin.hpp"

namespace orvane::shell::gtkb {

// Runs tasks on the GLib main context in the order they were posted, from any
// thread. Once closed, posted tasks are destroyed without running.
class TaskQueue : public std::enable_shared_from_this<TaskQueue> {
public:
    ~TaskQueue();
    void post(Task task);
    // Runs nothing more (the loop is ending); what is queued waits for close().
    void halt();
    // Drops what is queued and refuses what comes later.
    void close();

private:
    static gboolean drain(gpointer data);
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
    bool halted_ = false;
    guint source_ = 0;
};

// What windows and trays need of their engine.
struct EngineState {
    GtkEngineOptions options;
    std::shared_ptr<TaskQueue> queue;
    EngineHost* host = nullptr;          // set while the loop runs
    WebKitWebContext* web_context = nullptr;
    // The bridge's origin, from the first page: what the web-process
    // extension may read from.
    std::string page_origin;

    // Pages in their first load, and the loads of windows created hidden
    // while one was: a page nobody sees yet starts its web process only
    // after the others have loaded, so it does not slow the one on the screen.
    int first_loads = 0;
    std::vector<std::pair<const void*, std::function<void()>>> waiting_loads;
    // One first load has ended; the waiting loads start when none is left.
    void first_load_ended();
    void forget_waiting_load(const void* owner);

    // Reports to the host after the current GTK handler has returned, so the
    // app's hooks never run inside a GTK signal emission.
    void report_window(const std::string& label, WindowEvent event);
    void report_tray(const std::string& id, TrayEvent event);
};

// ---- shared helpers (gtk_engine.cpp)

// Whether WebKit paints pages on the CPU, given the names in /dev/dri. With
// no GPU render node there, GL is Mesa's software renderer, and WebKit's GPU
// painting through it compiles its shaders on the CPU at first use, which
// held the phone page's first frame back by half a second. (The phone page
// picks its own picture renderer.)
bool paint_on_cpu(const std::vector<std::string>& dri_entries);

// The folder holding the web-process extension: `kWebExtensionFolder` beside
// the program, else the one in the build folder; empty when neither has it.
std::string web_extension_dir();
// Loads the extension into the context's web processes, each given the
// origin `origin()` answers when it starts.
void load_web_extension(WebKitWebContext* context, const std::string& dir, std::function<std::string()> origin);

// A pixbuf holding a copy of the icon's pixels; nullptr when the icon is
// empty or its pixel count does not match its size. Caller owns the reference.
GdkPixbuf* pixbuf_from_icon(const Icon& icon);
Monitor monitor_info(GdkMonitor* monitor, int index);
// Scale of the screen (X11: one integer factor for every window).
int screen_scale();
std::int32_t to_device(double logical, int scale);

// ---- windows and trays

Result<std::unique_ptr<NativeWindow>> make_window(std::shared_ptr<EngineState> state, const WindowDefinition& def,
                                                  const std::string& url, const Icon& icon);
Result<std::unique_ptr<NativeTray>> make_tray(std::shared_ptr<EngineState> state, const TrayDefinition& def);

// ---- web view (gtk_web_view.cpp)

using shell::navigation_allowed;
using shell::url_origin;
// A web view for the window's page: autoplay allowed, navigation outside the
// page origin and new windows refused, no context menu, WebCodecs and WebGL
// on. Floating reference, as gtk_*_new.
GtkWidget* make_web_view(EngineState& state, const WindowDefinition& def, const std::string& url);

// ---- file drops (gtk_drops.cpp)

// The local file paths of a text/uri-list, in order; other URIs are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// Takes file drops over `window` away from the web view and reports them as
// enter / over / drop / leave. Lives as long as the window.
class DropTarget {
public:
    using Report = std::function<void(DragDropEvent)>;
    DropTarget(GtkWidget* window, GtkWidget* web_view, Report report);
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell::gtkb
