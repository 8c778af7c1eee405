// File drops on a window: the window, not the web view, is the drop site, so
// a dropped file never navigates the page. A drag of files is reported as
// enter (with its paths), over (while it moves), then drop (with its paths)
// or leave.
#include "shell/gtk/gtk_backend.hpp"

namespace orvane::shell::gtkb {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Local files only; the path keeps its bytes as the file system has them.
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file on another host (file://host/...) is not a local path.
        bool local = !host || g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
        if (path && local) out.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return out;
}

namespace {
GtkTargetEntry kUriList{const_cast<gchar*>("text/uri-list"), 0, 0};
}

struct DropTarget::Impl {
    GtkWidget* window;
    Report report;
    // One drag at a time, as the window system delivers them.
    bool in_drag = false;     // a motion has been seen and not yet left
    bool asked = false;       // the drag's data has been requested
    bool entered = false;     // enter was reported
    bool refused = false;     // the drag carries no local files
    bool dropping = false;
    PhysicalPosition last;
    guint leave_source = 0;

    PhysicalPosition at(int x, int y) const {
        int s = std::max(1, gtk_widget_get_scale_factor(window));
        return {x * s, y * s};
    }

    void reset() {
        in_drag = asked = entered = refused = dropping = false;
        if (leave_source) g_source_remove(leave_source);
        leave_source = 0;
    }

    void send(DragDropKind kind, std::vector<std::string> paths, PhysicalPosition where) {
        DragDropEvent e;
        e.kind = kind;
        e.paths = std::move(paths);
        e.position = kind == DragDropKind::leave ? PhysicalPosition{} : where;
        report(std::move(e));
    }

    static gboolean on_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->leave_source) {  // moved back in before the leave was reported
            g_source_remove(self->leave_source);
            self->leave_source = 0;
        }
        self->in_drag = true;
        self->last = self->at(x, y);
        if (self->refused) {
            gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
            return TRUE;
        }
        if (!self->asked) {
            GdkAtom target = gtk_drag_dest_find_target(w, ctx, nullptr);
            if (target == GDK_NONE) {
                self->refused = true;
                gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
                return TRUE;
            }
            self->asked = true;
            gtk_drag_get_data(w, ctx, target, time);  // enter is reported with the paths
        } else if (self->entered) {
            self->send(DragDropKind::over, {}, self->last);
        }
        GdkDragAction suggested = gdk_drag_context_get_suggested_action(ctx);
        gdk_drag_status(ctx, suggested ? suggested : GDK_ACTION_COPY, time);
        return TRUE;
    }

    // GTK also sends a leave just before a drop; the leave waits for one idle
    // turn so that a drop can take its place.
    static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->leave_source || self->dropping) return;
        self->leave_source = g_idle_add(
            [](gpointer d) -> gboolean {
                auto* s = static_cast<Impl*>(d);
                s->leave_source = 0;
                if (s->entered) s->send(DragDropKind::leave, {}, {});
                s->reset();
                return G_SOURCE_REMOVE;
            },
            self);
    }

    static gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->leave_source) {
            g_source_remove(self->leave_source);
            self->leave_source = 0;
        }
        GdkAtom target = self->refused ? GDK_NONE : gtk_drag_dest_find_target(w, ctx, nullptr);
        if (target == GDK_NONE) {
            gtk_drag_finish(ctx, FALSE, FALSE, time);
            self->reset();
            return TRUE;
        }
        self->dropping = true;
        self->last = self->at(x, y);
        gtk_drag_get_data(w, ctx, target, time);
        return TRUE;
    }

    static void on_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                        gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::vector<std::string> paths;
        const guchar* bytes = gtk_selection_data_get_data(sel);
        gint length = gtk_selection_data_get_length(sel);
        if (bytes && length > 0) {
            paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
        }
        if (self->dropping) {
            bool ok = !paths.empty();
            if (ok) {
                if (!self->entered) self->send(DragDropKind::enter, paths, self->last);
                self->send(DragDropKind::drop, std::move(paths), self->last);
            } else if (self->entered) {
                self->send(DragDropKind::leave, {}, {});
            }
            gtk_drag_finish(ctx, ok, FALSE, time);
            self->reset();
            return;
        }
        if (paths.empty()) {
            self->refused = true;
            return;
        }
        if (!self->entered && self->in_drag) {
            self->entered = true;
            self->send(DragDropKind::enter, std::move(paths), self->last);
        }
    }
};

DropTarget::DropTarget(GtkWidget* window, GtkWidget* web_view, Report report)
    : impl_(std::make_unique<Impl>()) {
    impl_->window = window;
    impl_->report = std::move(report);
    // The web view would open a dropped file as a page; the window takes the
    // drop instead (GTK looks for the drop site from the pointer's widget up).
    gtk_drag_dest_unset(web_view);
    gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), &kUriList, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(window, "drag-motion", G_CALLBACK(&Impl::on_motion), impl_.get());
    g_signal_connect(window, "drag-leave", G_CALLBACK(&Impl::on_leave), impl_.get());
    g_signal_connect(window, "drag-drop", G_CALLBACK(&Impl::on_drop), impl_.get());
    g_signal_connect(window, "drag-data-received", G_CALLBACK(&Impl::on_data), impl_.get());
}

DropTarget::~DropTarget() {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    if (impl_->leave_source) g_source_remove(impl_->leave_source);
}

}  // namespace orvane::shell::gtkb
