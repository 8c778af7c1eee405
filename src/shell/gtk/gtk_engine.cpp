// The engine: GTK initialisation on X11, the main loop, tasks from other
// threads, monitors and the pointer.

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/os.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/web_extension/web_extension.hpp"

namespace orvane::shell {

using namespace gtkb;

namespace gtkb {

// ------------------------------------------------------------------ TaskQueue

TaskQueue::~TaskQueue() { close(); }

// Takes a task from whichever thread calls. The first post after the queue ran dry adds an idle
// source, and later posts join the deque for that same source: three posts in a row give one
// source and one batch of three. After close() the task is not stored and is destroyed here unrun.
void TaskQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            tasks_.push_back(std::move(task));
            if (!scheduled_) {
                scheduled_ = true;
                // The source holds the queue alive until it has run.
                auto* self = new std::shared_ptr<TaskQueue>(shared_from_this());
                // Added while the mutex is held, so a drain that starts at once on the main thread
                // waits at its first lock until source_ holds the id. The default priority places
                // tasks ahead of GTK's redraws, which run at idle priority.
                source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &TaskQueue::drain, self,
                                          [](gpointer p) { delete static_cast<std::shared_ptr<TaskQueue>*>(p); });
            }
            return;
        }
    }
    task = Task();  // destroyed outside the lock: it may post or wait in turn
}

// Stops further tasks without touching the deque or the source: drain() reads the flag before each
// task. It destroys nothing itself, so quit() can call it from inside a running task or from
// another thread.
void TaskQueue::halt() {
    std::lock_guard lock(mutex_);
    halted_ = true;
}

// Ends the queue for good. A repeated call, such as the destructor's after the engine's, finds an
// empty deque and no source and changes nothing.
void TaskQueue::close() {
    std::deque<Task> dropped;
    guint source = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Tasks and source id are taken out under the lock and disposed of after it. A task's
        // destructor may call post(), which would deadlock on this mutex if it were still held.
        dropped.swap(tasks_);
        // The id counts only while scheduled_ is set. drain() clears both before it returns
        // G_SOURCE_REMOVE, so a source that has ended by itself is not removed a second time.
        if (scheduled_) source = source_;
        scheduled_ = false;
        source_ = 0;
    }
    if (source) g_source_remove(source);
    dropped.clear();
}

gboolean TaskQueue::drain(gpointer data) {
    TaskQueue& q = **static_cast<std::shared_ptr<TaskQueue>*>(data);
    // One batch per turn, so drawing and input are not starved by a flood.
    std::deque<Task> batch;
    {
        std::lock_guard lock(q.mutex_);
        // Tasks posted while the batch runs land in the emptied deque and wait for the next turn
        // of the loop.
        batch.swap(q.tasks_);
    }
    while (!batch.empty()) {
        Task t = std::move(batch.front());
        batch.pop_front();
        {
            // The flags are read again before each task because the one before it may have called
            // quit() or closed the queue.
            std::lock_guard lock(q.mutex_);
            if (q.closed_ || q.halted_) {
                // The rest of the batch is destroyed unrun, outside the lock.
                q.scheduled_ = false;
                q.source_ = 0;
                return G_SOURCE_REMOVE;
            }
        }
        // Runs without the lock, so the task can post more work or quit.
        t();
    }
    std::lock_guard lock(q.mutex_);
    if (q.closed_ || q.halted_) {
        q.scheduled_ = false;
        q.source_ = 0;
        return G_SOURCE_REMOVE;
    }
    // The test for emptiness and the clearing of scheduled_ share one lock with post(). A task
    // that arrives around this moment is either seen here, and the source continues, or finds
    // scheduled_ false and adds a new source. Split into two locks, a task could be left with no
    // source to run it.
    if (q.tasks_.empty()) {
        q.scheduled_ = false;
        q.source_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// ------------------------------------------------------------------ EngineState

void EngineState::report_window(const std::string& label, WindowEvent event) {
    // The label and event are copied, while host is read when the task runs: run() sets it at its
    // start and clears it at its end. The plain `this` stays valid because the engine closes the
    // queue before it lets go of its state.
    queue->post([this, label, event]() mutable {
        if (host) host->on_window_event(label, event);
    });
}

void EngineState::report_tray(const std::string& id, TrayEvent event) {
    queue->post([this, id, event] {
        if (host) host->on_tray_event(id, event);
    });
}

// Counts down the first loads in progress and releases the waiting windows when the last one ends.
// With one page loading and three hidden windows waiting, its end takes the count from 1 to 0,
// then the three start together and bring it to 3.
void EngineState::first_load_ended() {
    if (--first_loads > 0) return;
    // The list is moved out before the callbacks run, so an entry added by one of them goes into a
    // fresh list and not into the one being walked.
    auto waiting = std::move(waiting_loads);
    waiting_loads.clear();
    for (auto& entry : waiting) entry.second();
}

// The owner is compared by address and not dereferenced. A window must call this before it dies,
// since its waiting callback holds a plain pointer to it.
void EngineState::forget_waiting_load(const void* owner) {
    std::erase_if(waiting_loads, [owner](const auto& entry) { return entry.first == owner; });
}

// ------------------------------------------------------------------ helpers

std::string web_extension_dir() {
    // The folder beside the executable is tried before the build folder, and the first that holds
    // the extension file wins. An empty result makes the engine ask the page for WebSocket
    // channels instead.
    std::vector<std::string> candidates;
    if (auto exe = os::current_exe()) candidates.push_back(os::path_text(exe->parent_path() / kWebExtensionFolder));
#ifdef ORVANE_WEB_EXTENSION_BUILD_DIR
    candidates.emplace_back(ORVANE_WEB_EXTENSION_BUILD_DIR);
#endif
    for (const auto& dir : candidates) {
        if (g_file_test((dir + "/" + kWebExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR)) return dir;
    }
    return {};
}

// The origin is passed as a function because the signal fires later, when the first window has set
// it; a string read at this point would still be empty.
void load_web_extension(WebKitWebContext* context, const std::string& dir, std::function<std::string()> origin) {
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    // The signal connection owns this heap copy, and its destroy notify deletes it when the
    // handler goes.
    auto* data = new std::function<std::string()>(std::move(origin));
    g_signal_connect_data(
        context, "initialize-web-extensions",
        G_CALLBACK(+[](WebKitWebContext* ctx, gpointer p) {
            std::string o = (*static_cast<std::function<std::string()>*>(p))();
            webkit_web_context_set_web_extensions_initialization_user_data(ctx, g_variant_new_string(o.c_str()));
        }),
        data, [](gpointer p, GClosure*) { delete static_cast<std::function<std::string()>*>(p); }, GConnectFlags(0));
}

// Returns null for an icon that is empty or whose buffer does not fit its size. Otherwise the
// caller owns the pixbuf and must unref it.
GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
    if (icon.empty() || icon.width == 0 || icon.height == 0) return nullptr;
    // Four bytes per pixel, so 32 by 32 needs exactly 4096 bytes. GdkPixbuf trusts the dimensions
    // it is given and would read past a shorter buffer.
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the icon's lifetime.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    return pb;
}

// Rounds halves away from zero: 10.25 at scale 2 is 20.5 and becomes 21.
std::int32_t to_device(double logical, int scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }

int screen_scale() {
    GdkWindow* root = gdk_get_default_root_window();
    return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

// GDK reports logical pixels, so position, size and work area are multiplied by the monitor's own
// scale: 1920x1080 at scale 2 goes out as 3840x2160. The index matters only for the fallback name,
// such as "monitor-0".
Monitor monitor_info(GdkMonitor* monitor, int index) {
    Monitor m;
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model && *model ? model : "monitor-" + std::to_string(index);
    int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle g, w;
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &w);
    m.position = {g.x * s, g.y * s};
    m.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
    m.work_area = Rect{{w.x * s, w.y * s}, {static_cast<std::uint32_t>(w.width * s), static_cast<std::uint32_t>(w.height * s)}};
    m.scale_factor = s;
    return m;
}

}  // namespace gtkb

namespace {

// ------------------------------------------------------------------ engine

class GtkEngine final : public Engine {
public:
    explicit GtkEngine(GtkEngineOptions options) : state_(std::make_shared<EngineState>()) {
        state_->options = std::move(options);
        state_->queue = std::make_shared<TaskQueue>();
        if (state_->options.web_data_dir.empty()) {
            state_->web_context = webkit_web_context_new_ephemeral();
        } else {
            const std::string& dir = state_->options.web_data_dir;
            std::string cache = dir + "/cache";
            WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
                "base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
            state_->web_context = webkit_web_context_new_with_website_data_manager(data);
            g_object_unref(data);
        }
        // The pages come from the loopback bridge; nothing is worth caching.
        webkit_web_context_set_cache_model(state_->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        if (auto dir = web_extension_dir(); !dir.empty()) {
            // Web processes start on the main thread, after a window named the origin.
            load_web_extension(state_->web_context, dir, [state = state_.get()] { return state->page_origin; });
            extension_ = true;
        }
        loop_ = g_main_loop_new(nullptr, FALSE);
    }

    // The extension takes channel data from the page's data stream; without
    // it WebKitGTK takes large messages faster from its WebSocket than from a
    // streaming response (bench/channel_paths).
    std::string page_options() const override { return extension_ ? std::string() : "&channels=ws"; }

    ~GtkEngine() override {
        // Covers an engine whose run() was not called; after a finished run the queue is already
        // closed. It comes first so that no queued task is left to reach the state.
        state_->queue->close();
        g_main_loop_unref(loop_);
        g_object_unref(state_->web_context);
    }

    // An engine runs once: after a quit, quit_ stays set and the queue stays closed.
    int run(EngineHost& host) override {
        main_thread_ = std::this_thread::get_id();
        // Set before on_ready(), which may create windows whose events are queued for this host.
        state_->host = &host;
        running_.store(true);
        host.on_ready();
        bool stop;
        {
            // on_ready() may already have quit, in which case the loop is not entered. A quit that
            // comes after this look has left an idle source, which ends the loop on an early turn.
            std::lock_guard lock(mutex_);
            stop = quit_;
        }
        if (!stop) g_main_loop_run(loop_);
        running_.store(false);
        // Pending tasks are dropped and later posts refused before the host pointer is cleared.
        state_->queue->close();
        state_->host = nullptr;
        std::lock_guard lock(mutex_);
        return code_;
    }

    void dispatch(Task task) override { state_->queue->post(std::move(task)); }

    bool is_main_thread() const override {
        // main_thread_ is written before running_ becomes true, so another thread that sees true
        // reads a finished id. Before and after run() the answer is false on every thread.
        return running_.load() && std::this_thread::get_id() == main_thread_;
    }

    void quit(int code) override {
        {
            std::lock_guard lock(mutex_);
            // The first call decides the exit code: quit(3) followed by quit(0) returns 3.
            if (quit_) return;
            quit_ = true;
            code_ = code;
        }
        state_->queue->halt();
        // Through the loop itself, so a quit that races the loop's start is
        // not lost (g_main_loop_quit before g_main_loop_run would be).
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer loop) -> gboolean {
                // Its high priority puts this ahead of the task queue's source. The source holds
                // its own reference on the loop, so the pointer is valid even if the engine lets
                // go first.
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(loop_), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    }

    Result<std::unique_ptr<NativeWindow>> create_window(const WindowDefinition& def, const std::string& url,
                                                        const Icon& icon) override {
        // The first window's origin is kept for the web extension; later windows do not change it.
        if (state_->page_origin.empty()) state_->page_origin = url_origin(url);
        return make_window(state_, def, url, icon);
    }

    Result<std::unique_ptr<NativeTray>> create_tray(const TrayDefinition& def) override {
        return make_tray(state_, def);
    }

    std::vector<Monitor> monitors() override {
        std::vector<Monitor> out;
        GdkDisplay* d = gdk_display_get_default();
        int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) out.push_back(monitor_info(gdk_display_get_monitor(d, i), i));
        return out;
    }

    std::optional<Monitor> primary_monitor() override {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        int index = 0;
        // X11 may have no primary monitor set; the first in the list then stands in, and no
        // monitors at all gives an empty result.
        if (!m) {
            if (gdk_display_get_n_monitors(d) == 0) return std::nullopt;
            m = gdk_display_get_monitor(d, 0);
        } else {
            // Finds the monitor's place in the list, so an unnamed one gets the same fallback name
            // here as from monitors().
            for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
                if (gdk_display_get_monitor(d, i) == m) index = i;
            }
        }
        return monitor_info(m, index);
    }

    Result<PhysicalPosition> cursor_position() override {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return err("no pointer device");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        int s = screen_scale();
        return PhysicalPosition{x * s, y * s};
    }

private:
    std::shared_ptr<EngineState> state_;
    GMainLoop* loop_ = nullptr;
    bool extension_ = false;
    std::thread::id main_thread_;
    std::atomic<bool> running_{false};
    // Guards quit_ and code_, which quit() may write from another thread.
    std::mutex mutex_;
    bool quit_ = false;
    int code_ = 0;
};

}  // namespace

namespace gtkb {

// True when no entry starts with "renderD": {"card0"} gives true, {"card0", "renderD128"} gives
// false. An empty list, which is also what a missing /dev/dri yields, gives true.
bool paint_on_cpu(const std::vector<std::string>& dri_entries) {
    for (const auto& name : dri_entries)
        if (name.rfind("renderD", 0) == 0) return false;
    return true;
}

}  // namespace gtkb

namespace {

std::vector<std::string> dri_entries() {
    std::vector<std::string> names;
    if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) names.emplace_back(name);
        g_dir_close(dir);
    }
    return names;
}

}  // namespace

std::string default_web_data_dir(std::string_view identifier) {
    return std::string(g_get_user_data_dir()) + "/" + std::string(identifier) + "/webkitgtk";
}

Result<std::unique_ptr<Engine>> make_gtk_engine(GtkEngineOptions options) {
    // GTK is initialised once per process; later engines reuse it.
    static std::once_flag once;
    // Keeps the outcome of the one attempt, so after a failure later calls report the error
    // without trying again.
    static bool opened = false;
    std::call_once(once, [] {
        // Before any web process starts, which inherits it; a value the
        // user set stays.
        if (paint_on_cpu(dri_entries())) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
        // Has to precede gtk_init_check, which opens the display. The windows call Xlib on it
        // directly and need an X11 one.
        gdk_set_allowed_backends("x11");
        g_set_prgname("orvane");
        opened = gtk_init_check(nullptr, nullptr);
    });
    if (!opened) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return err("cannot open the X11 display: DISPLAY is not set");
        return err("cannot open the X11 display `" + std::string(display) + "`");
    }
    return std::unique_ptr<Engine>(std::make_unique<GtkEngine>(std::move(options)));
}

}  // namespace orvane::shell
