// The tray icon: a GtkStatusIcon (XEmbed system tray). Its button presses and
// releases go to the app with the pointer's screen position.
#include <cmath>

#include "shell/gtk/gtk_backend.hpp"

// GtkStatusIcon is deprecated in GTK3 but is the toolkit's XEmbed tray icon,
// which X11 panels (and trayer) host.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orvane::shell::gtkb {

namespace {

class GtkShellTray final : public NativeTray {
public:
    GtkShellTray(std::shared_ptr<EngineState> state, std::string id) : s_(std::move(state)), id_(std::move(id)) {
        icon_ = gtk_status_icon_new();
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(&GtkShellTray::on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&GtkShellTray::on_button), this);
    }

    ~GtkShellTray() override {
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
    }

    Status set_icon(const Icon& icon) override {
        GdkPixbuf* pb = pixbuf_from_icon(icon);
        if (!pb) return err("the icon's pixels do not match its size");
        gtk_status_icon_set_from_pixbuf(icon_, pb);
        g_object_unref(pb);
        return {};
    }
    Status set_tooltip(const std::string& text) override {
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
        gtk_status_icon_set_title(icon_, text.c_str());
        return {};
    }
    Status set_visible(bool visible) override {
        gtk_status_icon_set_visible(icon_, visible);
        return {};
    }

private:
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<GtkShellTray*>(data);
        // A double or triple click arrives as extra press events on top of
        // the plain presses and releases; only the plain ones count.
        if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;
        TrayEvent t;
        switch (e->button) {
            case GDK_BUTTON_PRIMARY: t.button = MouseButton::left; break;
            case GDK_BUTTON_MIDDLE: t.button = MouseButton::middle; break;
            case GDK_BUTTON_SECONDARY: t.button = MouseButton::right; break;
            default: return FALSE;
        }
        t.state = e->type == GDK_BUTTON_PRESS ? ButtonState::down : ButtonState::up;
        int s = screen_scale();
        t.position = {to_device(e->x_root, s), to_device(e->y_root, s)};
        self->s_->report_tray(self->id_, t);
        return TRUE;
    }

    std::shared_ptr<EngineState> s_;
    std::string id_;
    GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> make_tray(std::shared_ptr<EngineState> state, const TrayDefinition& def) {
    auto tray = std::make_unique<GtkShellTray>(std::move(state), def.id);
    auto icon = tray->set_icon(def.icon);
    if (!icon) return err("tray icon `" + def.id + "`: " + icon.error());
    (void)tray->set_tooltip(def.tooltip);
    (void)tray->set_visible(true);
    return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace orvane::shell::gtkb
