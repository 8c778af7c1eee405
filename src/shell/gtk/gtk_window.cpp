// A window: a GtkWindow holding the page's web view. Sizes and positions go
// out in physical pixels (GDK's logical pixels times the scale factor).
#include "shell/gtk/gtk_backend.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's macro would hide the shell's Status type.
#undef Status

#include <array>
#include <cmath>

namespace orvane::shell::gtkb {

namespace {

constexpr const char* kGone = "the window has been destroyed";

// The inverse of to_device, with halves rounded away from zero: 301 device pixels at scale 2 are
// 150.5 and become 151. The scale must not be zero, which scale() ensures.
int to_logical(std::int64_t device, int scale) {
    return static_cast<int>(std::llround(static_cast<double>(device) / scale));
}

// The constructor only stores its arguments; build() must run before the other methods. The GTK
// widget can go before this object does, through close() or from outside. on_destroy then sets
// destroyed_, and later calls that return a result answer kGone. GTK callbacks and timers hold a
// plain `this`, so they are disconnected or removed before the object ends.
class GtkShellWindow final : public NativeWindow {
public:
    GtkShellWindow(std::shared_ptr<EngineState> state, const WindowDefinition& def, std::string url)
        : s_(std::move(state)), def_(def), url_(std::move(url)), min_(def.min_size) {}

    ~GtkShellWindow() override {
        // Both sources carry a plain `this` and would fire into freed memory if they outlived the
        // object.
        if (veil_) g_source_remove(veil_);
        if (drawn_check_) g_source_remove(drawn_check_);
        if (!destroyed_) let_page_go();
        drops_.reset();
        if (window_) {
            // Disconnecting before the destroy below means on_destroy does not run on an object
            // that is being destructed. That is why the timers, the page and the drop target are
            // dealt with above.
            g_signal_handlers_disconnect_by_data(window_, this);
            if (!destroyed_) {
                closing_ = true;
                gtk_widget_destroy(window_);
            }
            // Releases the reference taken in build().
            g_object_unref(window_);
        }
    }

    Status build(const Icon& icon) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // An extra reference of our own: it keeps window_ a valid pointer after
        // gtk_widget_destroy, until the destructor has disconnected the handlers.
        g_object_ref(window_);
        GtkWindow* w = GTK_WINDOW(window_);
        gtk_window_set_title(w, def_.title.c_str());
        (void)set_icon(icon);
        gtk_window_set_decorated(w, def_.decorations);
        // A window the user may not resize still takes new sizes from the
        // program: GTK would hold a non-resizable window at its web view's
        // natural size, which is the page's last size, so it could never
        // shrink. Its size is fixed by hints instead (apply_hints).
        gtk_window_set_resizable(w, TRUE);
        gtk_window_set_skip_taskbar_hint(w, def_.skip_taskbar);
        gtk_window_set_skip_pager_hint(w, def_.skip_taskbar);
        gtk_window_set_keep_above(w, def_.always_on_top);
        gtk_window_set_focus_on_map(w, def_.focus);
        if (def_.theme != Theme::system) {
            // GTK keeps the dark variant per application; WebKit follows it
            // for prefers-color-scheme.
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                         def_.theme == Theme::dark ? TRUE : FALSE, nullptr);
        }
        if (def_.transparent) {
            GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
            // Without an RGBA visual the window keeps the default one.
            if (rgba) gtk_widget_set_visual(window_, rgba);
            // Stops GTK from painting the theme's background; on_draw_clear fills the window with
            // transparency instead.
            gtk_widget_set_app_paintable(window_, TRUE);
            g_signal_connect(window_, "draw", G_CALLBACK(&GtkShellWindow::on_draw_clear), this);
        }

        view_ = make_web_view(*s_, def_, url_);
        gtk_container_add(GTK_CONTAINER(window_), view_);
        gtk_widget_show(view_);
        if (def_.drag_drop) {
            // The callback holds `this`, so drops_ is reset on close, on destroy and in the
            // destructor.
            drops_ = std::make_unique<DropTarget>(window_, view_, [this](DragDropEvent e) {
                WindowEvent ev;
                ev.kind = WindowEvent::Kind::drag_drop;
                ev.drag_drop = std::move(e);
                s_->report_window(def_.label, std::move(ev));
            });
        }

        apply_hints();
        LogicalSize size = def_.size;
        // The starting size is raised to the minimum: a width of 400 with a minimum of 600 opens
        // at 600.
        if (min_) {
            size.width = std::max(size.width, min_->width);
            size.height = std::max(size.height, min_->height);
        }
        int lw = static_cast<int>(std::lround(size.width)), lh = static_cast<int>(std::lround(size.height));
        gtk_window_set_default_size(w, lw, lh);
        if (!def_.resizable) {
            // The hints are applied again now that the rounded size is known; with fixed_ set,
            // minimum and maximum are both that size.
            fixed_ = LogicalSize{double(lw), double(lh)};
            apply_hints();
        }
        // An explicit position wins over centring; with neither, placement is left to the window
        // manager.
        if (def_.position) {
            gtk_window_move(w, static_cast<int>(std::lround(def_.position->x)), static_cast<int>(std::lround(def_.position->y)));
        } else if (def_.center) {
            center(lw, lh);
        }

        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(&GtkShellWindow::on_active), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShellWindow::on_state), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShellWindow::on_configure), this);
        g_signal_connect(window_, "map-event", G_CALLBACK(&GtkShellWindow::on_map), this);

        // The X window exists from here on, so properties can be set before
        // the window is first shown.
        gtk_widget_realize(window_);
        // Works on the GdkWindow, which exists only after the realize above.
        apply_functions();
        if (def_.fullscreen) gtk_window_fullscreen(w);
        if (def_.maximized && def_.maximizable && def_.resizable) gtk_window_maximize(w);

        // Without a URL nothing is loaded, first_load_ stays ended and the window takes no part in
        // the counting of first loads.
        if (!url_.empty()) {
            g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkShellWindow::on_load_failed), this);
            g_signal_connect_after(view_, "draw", G_CALLBACK(&GtkShellWindow::on_view_drawn), this);
            g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShellWindow::on_terminated), this);
            // A hidden window gives way to pages that are already loading. If a visible main
            // window is loading, first_loads is 1 and a hidden second window waits until the main
            // page has painted or failed. A visible window does not wait.
            if (!def_.visible && s_->first_loads > 0) {
                first_load_ = FirstLoad::waiting;
                s_->waiting_loads.emplace_back(this, [this] { start_first_load(); });
            } else {
                start_first_load();
            }
        }
        if (def_.visible) {
            gtk_widget_show(window_);
            // Setting the flag after the show is early enough, since the map event arrives later
            // through the main loop.
            if (def_.focus) focus_when_mapped_ = true;
        }
        return {};
    }

    // ---------------------------------------------------------------- NativeWindow

    Status show() override {
        if (destroyed_) return err(kGone);
        // The page of a hidden window may still be waiting its turn; it starts now, since the veil
        // lifts early only for a page that paints.
        load_now();
        show_veiled();
        return {};
    }
    Status hide() override {
        if (destroyed_) return err(kGone);
        // Drops a focus request that has not been met, so a later plain show() does not take the
        // focus.
        focus_when_mapped_ = false;
        gtk_widget_hide(window_);
        // Comes after the hide, so the opacity returns to normal while the window is off the
        // screen and no empty background flashes up.
        unveil();
        return {};
    }
    Status set_focus() override {
        if (destroyed_) return err(kGone);
        if (gtk_widget_get_mapped(window_)) {
            present();
        } else {
            // Input focus needs a viewable window; a window that is being
            // shown takes it once it is mapped.
            focus_when_mapped_ = true;
            load_now();
            show_veiled();
        }
        return {};
    }
    Status minimize() override {
        if (destroyed_) return err(kGone);
        // A window that may not be minimised ignores the request and still reports success;
        // maximize() does the same.
        if (def_.minimizable) gtk_window_iconify(GTK_WINDOW(window_));
        return {};
    }
    Status unminimize() override {
        if (destroyed_) return err(kGone);
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    Status maximize() override {
        if (destroyed_) return err(kGone);
        if (def_.maximizable && def_.resizable) gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    }
    Status unmaximize() override {
        if (destroyed_) return err(kGone);
        gtk_window_unmaximize(GTK_WINDOW(window_));
        return {};
    }
    Result<bool> is_visible() override {
        if (destroyed_) return err(kGone);
        return static_cast<bool>(gtk_widget_get_visible(window_));
    }
    Result<bool> is_minimized() override {
        if (destroyed_) return err(kGone);
        return (state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    Result<bool> is_maximized() override {
        if (destroyed_) return err(kGone);
        return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    Result<bool> is_focused() override {
        if (destroyed_) return err(kGone);
        return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
    }

    Result<PhysicalSize> inner_size() override {
        if (destroyed_) return err(kGone);
        // A mapped window changes size only once the X server has answered. Until the next
        // configure event the size asked for is returned, so a caller that sets 800x600 logical at
        // scale 2 reads 1600x1200 straight away.
        if (pending_size_) return *pending_size_;
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        int s = scale();
        return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
    }
    Result<PhysicalSize> outer_size() override {
        if (destroyed_) return err(kGone);
        // An unmapped window has no frame to measure, and a pending size is known only without its
        // frame; both cases answer with the inner size.
        if (!gtk_widget_get_mapped(window_) || pending_size_) return inner_size();
        GdkRectangle r;
        gdk_window_get_frame_extents(gtk_widget_get_window(window_), &r);
        int s = scale();
        return PhysicalSize{static_cast<std::uint32_t>(r.width * s), static_cast<std::uint32_t>(r.height * s)};
    }
    Result<PhysicalPosition> inner_position() override {
        if (destroyed_) return err(kGone);
        int x = 0, y = 0;
        // An unmapped window or a pending move is answered by outer_position(), without the offset
        // of the frame.
        if (gtk_widget_get_mapped(window_) && !pending_position_) {
            gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
            int s = scale();
            return PhysicalPosition{x * s, y * s};
        }
        return outer_position();
    }
    Result<PhysicalPosition> outer_position() override {
        if (destroyed_) return err(kGone);
        if (pending_position_) return *pending_position_;
        int x = 0, y = 0;
        if (gtk_widget_get_mapped(window_)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gtk_widget_get_window(window_), &r);
            x = r.x;
            y = r.y;
        } else {
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        }
        int s = scale();
        return PhysicalPosition{x * s, y * s};
    }
    // The request passes through whole logical pixels, so the result can differ from it by a
    // rounding step: 1001 device pixels at scale 2 become 501 logical, and the pending size is
    // 1002.
    Status set_inner_size(const Size& size) override {
        if (destroyed_) return err(kGone);
        int s = scale();
        PhysicalSize p = to_physical(size, s);
        // GTK accepts only positive sizes, so a request for zero becomes one pixel.
        int lw = std::max(1, to_logical(p.width, s)), lh = std::max(1, to_logical(p.height, s));
        if (min_) {
            lw = std::max(lw, static_cast<int>(std::lround(min_->width)));
            lh = std::max(lh, static_cast<int>(std::lround(min_->height)));
        }
        // The fixed size has to move before the resize, because the old hints would hold the
        // window at its previous size.
        if (!def_.resizable) {
            fixed_ = LogicalSize{double(lw), double(lh)};
            apply_hints();
        }
        gtk_window_resize(GTK_WINDOW(window_), lw, lh);
        // For an unmapped window nothing is kept pending, and inner_size() asks GTK.
        if (gtk_widget_get_mapped(window_)) {
            pending_size_ = PhysicalSize{static_cast<std::uint32_t>(lw * s), static_cast<std::uint32_t>(lh * s)};
        }
        return {};
    }
    Status set_outer_position(const Position& position) override {
        if (destroyed_) return err(kGone);
        int s = scale();
        PhysicalPosition p = to_physical(position, s);
        int lx = to_logical(p.x, s), ly = to_logical(p.y, s);
        gtk_window_move(GTK_WINDOW(window_), lx, ly);
        // Stored after rounding to logical pixels, so queries report the position that was
        // actually requested from GTK.
        if (gtk_widget_get_mapped(window_)) pending_position_ = PhysicalPosition{lx * s, ly * s};
        return {};
    }
    // An empty value removes the minimum. The current size is not changed here. For a window of
    // fixed size the hints ignore the minimum, but set_inner_size() still respects it.
    Status set_min_inner_size(std::optional<LogicalSize> size) override {
        if (destroyed_) return err(kGone);
        min_ = size;
        apply_hints();
        return {};
    }
    Result<double> scale_factor() override {
        if (destroyed_) return err(kGone);
        return static_cast<double>(scale());
    }
    Result<std::optional<Monitor>> current_monitor() override {
        if (destroyed_) return err(kGone);
        GdkDisplay* d = gtk_widget_get_display(window_);
        GdkMonitor* m = gdk_display_get_monitor_at_window(d, gtk_widget_get_window(window_));
        // No monitor is an empty value, not an error.
        if (!m) return std::optional<Monitor>();
        int index = 0;
        for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
            if (gdk_display_get_monitor(d, i) == m) index = i;
        }
        return std::optional<Monitor>(monitor_info(m, index));
    }

    Status set_always_on_top(bool on) override {
        if (destroyed_) return err(kGone);
        gtk_window_set_keep_above(GTK_WINDOW(window_), on);
        return {};
    }
    // The shadow of an undecorated window is the compositor's on X11.
    Status set_shadow(bool) override { return destroyed_ ? err(kGone) : Status{}; }
    Status start_drag() override {
        if (destroyed_) return err(kGone);
        // There is nothing to drag while the window is not on the screen, and the call succeeds
        // without effect.
        if (!gtk_widget_get_mapped(window_)) return {};
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return err("no pointer device");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Hands the move to the window manager as a drag with the primary button. The pointer
        // position stays in GDK's logical root coordinates, which this call expects, so it is not
        // scaled.
        gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
        return {};
    }
    // _NET_WM_WINDOW_OPACITY, which the compositor applies; opaque removes it.
    Status set_opacity(std::uint8_t alpha) override {
        if (destroyed_) return err(kGone);
        // Remembered even while the veil is up, because unveil() and on_veil_limit() write this
        // value when they end it.
        alpha_ = alpha;
        if (veil_) return {};  // applied when the page has drawn itself
        return write_opacity(alpha);
    }
    Status write_opacity(std::uint8_t alpha) {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (!gw) return err(kGone);
        GdkDisplay* d = gdk_window_get_display(gw);
        Display* x = GDK_DISPLAY_XDISPLAY(d);
        Atom atom = gdk_x11_get_xatom_by_name_for_display(d, "_NET_WM_WINDOW_OPACITY");
        // Without the trap an X error, for instance from a window that has just gone, would end
        // the whole program through GDK's error handler.
        gdk_x11_display_error_trap_push(d);
        if (alpha == 255) {
            XDeleteProperty(x, GDK_WINDOW_XID(gw), atom);
        } else {
            // Repeats the byte four times: 128 becomes 0x80808080 and 0 stays 0. The variable is
            // an unsigned long because Xlib reads format 32 data as longs, even where a long has
            // 64 bits.
            unsigned long value = static_cast<unsigned long>(alpha) * 0x01010101UL;  // alpha / 255 of 0xFFFFFFFF
            XChangeProperty(x, GDK_WINDOW_XID(gw), atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        XFlush(x);
        if (gdk_x11_display_error_trap_pop(d) != 0) return err("窗口不透明度设置失败");
        return {};
    }
    // Corners and border colour have no X11 counterpart.
    Status set_corner_preference(CornerPreference) override { return destroyed_ ? err(kGone) : Status{}; }
    Status set_border_color(BorderColor) override { return destroyed_ ? err(kGone) : Status{}; }
    Status set_title(const std::string& title) override {
        if (destroyed_) return err(kGone);
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return {};
    }
    Status set_icon(const Icon& icon) override {
        if (destroyed_) return err(kGone);
        GdkPixbuf* pb = pixbuf_from_icon(icon);
        if (!pb) return err("the icon's pixels do not match its size");
        gtk_window_set_icon(GTK_WINDOW(window_), pb);
        g_object_unref(pb);
        return {};
    }
    Status reload() override {
        if (destroyed_) return err(kGone);
        // A page that has not started yet gets its first load now. A later reload goes straight to
        // WebKit and does not change the count of first loads.
        if (first_load_ == FirstLoad::waiting) load_now();
        else if (!url_.empty()) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url_.c_str());
        return {};
    }
    // Runs when the page reports a frame. The first report ends the first load and may start other
    // windows' pages; while the veil is up, a report is also one of the two conditions for lifting
    // it.
    void page_painted() override {
        if (destroyed_) return;
        end_first_load();
        if (!veil_) return;
        page_reported_ = true;
        unveil_when_drawn();
    }
    Status close() override {
        if (destroyed_) return err(kGone);
        // Tells on_destroy that the program asked for this, so no destroyed event is reported.
        // gtk_widget_destroy runs that handler before it returns, so destroyed_ is set by the end
        // of close().
        closing_ = true;
        drops_.reset();
        gtk_widget_destroy(window_);
        return {};
    }

private:
    // A window in `waiting` has an entry in waiting_loads, and one in `loading` accounts for one
    // unit of first_loads. Leaving a state without undoing its share would hold up other windows
    // or start a load twice.
    enum class FirstLoad { waiting, loading, ended };

    void start_first_load() {
        first_load_ = FirstLoad::loading;
        ++s_->first_loads;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), url_.c_str());
    }
    void end_first_load() {
        // Painting, failure, a dead web process and the window's end all lead here, some of them
        // repeatedly. The guard makes the shared count drop once per window.
        if (first_load_ != FirstLoad::loading) return;
        first_load_ = FirstLoad::ended;
        s_->first_load_ended();
    }
    // The window goes (the web view is still alive): its page no longer
    // loads, nor waits to.
    void let_page_go() {
        // The view is null when build() has not created it.
        if (!view_) return;
        // Comes first, so that no load or draw signal reaches this object while the view is being
        // torn down.
        g_signal_handlers_disconnect_by_data(view_, this);
        s_->forget_waiting_load(this);
        // If this page was still loading, its turn passes on and waiting windows may start from
        // within this call.
        end_first_load();
    }
    // A window about to be seen loads its page whatever else is loading.
    void load_now() {
        if (first_load_ != FirstLoad::waiting) return;
        // The entry must go before the load starts; left in the list, it would start the same page
        // again later and count it twice.
        s_->forget_waiting_load(this);
        start_first_load();
    }

    // An opaque window that is not on the screen is shown fully transparent
    // until its page has drawn itself, so nobody sees its empty background:
    // a web view shown for the first time draws nothing until its page's
    // first frame has reached it, which comes some time after the page has
    // run that frame. So the window stays transparent until the page has
    // reported a frame and the window's pixels are no longer one plain
    // colour, looked at after each draw of the view. A page that never gets
    // there is shown after kVeilLimitMs all the same. A transparent window
    // shows nothing unpainted anyway.
    void show_veiled() {
        // A window already on the screen is not veiled, so calling show() again does not make it
        // blink.
        if (gtk_widget_get_visible(window_)) return;
        if (!def_.transparent && !url_.empty() && !veil_) {
            (void)write_opacity(0);
            // A frame reported during an earlier showing says nothing about this one.
            page_reported_ = false;
            veil_ = g_timeout_add(kVeilLimitMs, &GtkShellWindow::on_veil_limit, this);
        }
        gtk_widget_show(window_);
    }
    void unveil() {
        if (!veil_) return;
        // Lifting the veil early has to cancel the timeout, which would otherwise fire later with
        // veil_ already cleared.
        g_source_remove(veil_);
        veil_ = 0;
        (void)write_opacity(alpha_);
    }
    // Called both when the page reports a frame and after a draw of the view, since either can
    // come last.
    void unveil_when_drawn() {
        if (veil_ && page_reported_ && window_drawn()) unveil();
    }
    // Whether the window's middle row and column hold more than one colour.
    bool window_drawn() {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (!gw || !gtk_widget_get_mapped(window_)) return false;
        // XGetImage works in device pixels, so GDK's logical size is multiplied by the scale.
        const int w = gdk_window_get_width(gw) * scale(), h = gdk_window_get_height(gw) * scale();
        if (w < 2 || h < 2) return false;
        GdkDisplay* d = gdk_window_get_display(gw);
        Display* x = GDK_DISPLAY_XDISPLAY(d);
        bool varied = false;
        gdk_x11_display_error_trap_push(d);
        // Two strips one pixel thick stand for the whole window, which keeps the transfer from the
        // X server small: at 800x600 they are the row at y 300 and the column at x 400. A page
        // that is plain along both lines counts as not drawn and waits for the time limit.
        for (auto [left, top, cw, ch] : {std::array{0, h / 2, w, 1}, std::array{w / 2, 0, 1, h}}) {
            XImage* image = XGetImage(x, GDK_WINDOW_XID(gw), left, top, unsigned(cw), unsigned(ch), AllPlanes, ZPixmap);
            // XGetImage gives null when the area cannot be read, for instance when part of the
            // window lies off the screen. The other strip may still decide.
            if (!image) continue;
            const unsigned long first = XGetPixel(image, 0, 0);
            for (int i = 0; i < cw * ch && !varied; ++i)
                varied = XGetPixel(image, cw == 1 ? 0 : i, cw == 1 ? i : 0) != first;
            XDestroyImage(image);
        }
        // After an X error the result is not used; a later draw or the time limit settles it.
        if (gdk_x11_display_error_trap_pop(d) != 0) return false;
        return varied;
    }
    // After the view has drawn, once GTK has put the frame on the window.
    static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // One check at a time: while an idle source is waiting, further draws add no other.
        if (self->veil_ && self->page_reported_ && !self->drawn_check_) {
            self->drawn_check_ = g_idle_add(
                [](gpointer p) {
                    auto* me = static_cast<GtkShellWindow*>(p);
                    // Cleared first because this source ends with the return below; a stale id
                    // would later be removed as if it still existed.
                    me->drawn_check_ = 0;
                    me->unveil_when_drawn();
                    return G_SOURCE_REMOVE;
                },
                self);
        }
        return FALSE;
    }
    static gboolean on_veil_limit(gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // Does not go through unveil(), which would remove the source that is running now.
        // Returning G_SOURCE_REMOVE ends it instead.
        self->veil_ = 0;
        (void)self->write_opacity(self->alpha_);
        return G_SOURCE_REMOVE;
    }

    int scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

    // Before the window is realised there is no GdkWindow, and no state flags are reported.
    GdkWindowState state() const {
        GdkWindow* gw = gtk_widget_get_window(window_);
        return gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
    }

    void present() {
        guint32 time = gtk_get_current_event_time();
        GdkWindow* gw = gtk_widget_get_window(window_);
        // Outside an event GTK has no timestamp, and a window manager may refuse focus to a
        // request without one. The X server's current time is fetched instead.
        if (time == GDK_CURRENT_TIME && gw) time = gdk_x11_get_server_time(gw);
        gtk_window_present_with_time(GTK_WINDOW(window_), time);
    }

    // Centred in the work area of the primary monitor.
    void center(int w, int h) {
        GdkDisplay* d = gtk_widget_get_display(window_);
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        if (!m) return;
        GdkRectangle a;
        gdk_monitor_get_workarea(m, &a);
        // The offset of the work area counts too: for an area of 1920x1040 at (0, 40), a window of
        // 800x600 goes to x 560 and y 260.
        gtk_window_move(GTK_WINDOW(window_), a.x + (a.width - w) / 2, a.y + (a.height - h) / 2);
    }

    void apply_hints() {
        GdkGeometry g{};
        int mask = 0;
        // A fixed size overrides both the minimum and the maximum of the definition.
        if (fixed_) {
            g.min_width = g.max_width = static_cast<int>(std::lround(fixed_->width));
            g.min_height = g.max_height = static_cast<int>(std::lround(fixed_->height));
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                          static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
            return;
        }
        if (min_) {
            g.min_width = static_cast<int>(std::lround(min_->width));
            g.min_height = static_cast<int>(std::lround(min_->height));
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (def_.max_size) {
            g.max_width = static_cast<int>(std::lround(def_.max_size->width));
            g.max_height = static_cast<int>(std::lround(def_.max_size->height));
            mask |= GDK_HINT_MAX_SIZE;
        }
        // The mask names the limits that are set, so the zeros left in the others are ignored.
        // With no limits the geometry is null and the mask 0, which clears hints from an earlier
        // call.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, mask ? &g : nullptr,
                                      static_cast<GdkWindowHints>(mask));
    }

    // The window manager's functions (_MOTIF_WM_HINTS): no maximise button or
    // menu entry for a window that must not be maximised.
    void apply_functions() {
        int off = 0;
        if (!def_.maximizable) off |= GDK_FUNC_MAXIMIZE;
        if (!def_.minimizable) off |= GDK_FUNC_MINIMIZE;
        if (!def_.closable) off |= GDK_FUNC_CLOSE;
        if (!def_.resizable) off |= GDK_FUNC_RESIZE;
        // Combined with GDK_FUNC_ALL, the named functions are the ones taken away: ALL with CLOSE
        // leaves everything but closing. When nothing is to be removed, the window manager's
        // defaults stay.
        if (off) gdk_window_set_functions(gtk_widget_get_window(window_), static_cast<GdkWMFunction>(GDK_FUNC_ALL | off));
    }

    static gboolean on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        // The source operator replaces what is there. With cairo's default operator, painting a
        // fully transparent colour would change nothing.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        WindowEvent e;
        e.kind = WindowEvent::Kind::close_requested;
        // The app decides; it destroys the window when nobody keeps it open.
        self->s_->report_window(self->def_.label, e);
        // TRUE stops GTK's default handler, which would destroy the window at once.
        return TRUE;
    }

    // The first load ends when the page reports its first frame
    // (page_painted): the next window's page then no longer competes with it.
    // A load that failed ends it here.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
        static_cast<GtkShellWindow*>(data)->end_first_load();
        // A failed page may not report a frame, so the window is shown without waiting for one.
        // Returning FALSE lets WebKit go on with its own handling of the error.
        static_cast<GtkShellWindow*>(data)->unveil();
        return FALSE;
    }
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        // A web process that has ended reports no frame, so without this the windows in
        // waiting_loads would keep waiting.
        static_cast<GtkShellWindow*>(data)->end_first_load();
        static_cast<GtkShellWindow*>(data)->unveil();
    }

    // Reached through close() or when something else destroys the widget, but not from the
    // destructor, which disconnects it first. Only a destruction that close() did not start is
    // reported to the app.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        self->let_page_go();
        if (self->veil_) g_source_remove(self->veil_);
        if (self->drawn_check_) g_source_remove(self->drawn_check_);
        // Zeroed so that the destructor does not remove the same sources again.
        self->veil_ = 0;
        self->drawn_check_ = 0;
        self->destroyed_ = true;
        self->drops_.reset();
        if (self->closing_) return;
        WindowEvent e;
        e.kind = WindowEvent::Kind::destroyed;
        self->s_->report_window(self->def_.label, e);
    }

    static void on_active(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        bool active = gtk_window_is_active(GTK_WINDOW(self->window_));
        // The notification can arrive without a change; comparing with the last value keeps
        // duplicate focus events from the app.
        if (active == self->active_) return;
        self->active_ = active;
        WindowEvent e;
        e.kind = WindowEvent::Kind::focused;
        e.focused = active;
        self->s_->report_window(self->def_.label, e);
    }

    static gboolean on_state(GtkWidget* w, GdkEventWindowState* e, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // A window manager that maximises anyway (double click on a frame,
        // keyboard shortcut) is overruled.
        if ((e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) && !(self->def_.maximizable && self->def_.resizable)) {
            gtk_window_unmaximize(GTK_WINDOW(w));
        }
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        // One configure event drops both pending values, even if it concerned only one of them,
        // and from then on queries read the real geometry.
        self->pending_size_.reset();
        self->pending_position_.reset();
        return FALSE;
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkShellWindow*>(data);
        if (self->focus_when_mapped_) {
            // Cleared before presenting, so one request gives the focus once and a later map does
            // not take it again.
            self->focus_when_mapped_ = false;
            self->present();
        }
        return FALSE;
    }

    std::shared_ptr<EngineState> s_;
    WindowDefinition def_;
    std::string url_;
    std::optional<LogicalSize> min_;
    std::optional<LogicalSize> fixed_;  // the size of a window the user may not resize
    GtkWidget* window_ = nullptr;
    // Not owned: the view belongs to its container and goes with it, so it is not used once
    // destroyed_ is set.
    GtkWidget* view_ = nullptr;
    std::unique_ptr<DropTarget> drops_;
    // Asked for and not yet confirmed by the X server; queries answer these.
    std::optional<PhysicalSize> pending_size_;
    std::optional<PhysicalPosition> pending_position_;
    // Begins as ended, so a window without a URL, or one not yet built, does not count as loading.
    FirstLoad first_load_ = FirstLoad::ended;
    static constexpr guint kVeilLimitMs = 10000;
    guint veil_ = 0;           // the timeout while the window is shown transparent
    guint drawn_check_ = 0;    // an idle look at the window's pixels
    bool page_reported_ = false;  // the page reported a frame since the window was shown
    std::uint8_t alpha_ = 255;  // the opacity asked for
    bool focus_when_mapped_ = false;
    bool active_ = false;
    bool closing_ = false;
    bool destroyed_ = false;
};

}  // namespace

Result<std::unique_ptr<NativeWindow>> make_window(std::shared_ptr<EngineState> state, const WindowDefinition& def,
                                                  const std::string& url, const Icon& icon) {
    // If build() reports an error, the unique_ptr destroys the window on return and its destructor
    // undoes what was set up.
    auto w = std::make_unique<GtkShellWindow>(std::move(state), def, url);
    auto built = w->build(icon);
    if (!built) return err(built.error());
    return std::unique_ptr<NativeWindow>(std::move(w));
}

}  // namespace orvane::shell::gtkb
