#include "main/window_events.hpp"

#include "apk/apk_install.hpp"
#include "main/app_services.hpp"
#include "main/setup.hpp"

namespace orvane {

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
    const shell::App app = window.app();
    const AppServices& services = app_services(app);
    const bool is_settings = window.label() == kSettingsLabel;
    const bool is_phone = window.label() == kPhoneLabel;

    switch (event.kind) {
        case shell::WindowEvent::Kind::close_requested: {
            Shared& shared = managed_state(app);
            if (shared.quitting()) return;  // the close goes ahead
            // A key recording on the settings page ends with its window.
            if (is_settings) services.desktop.set_hotkeys_suspended(app, false);
            event.prevent_close();
            (void)window.hide();
            return;
        }
        case shell::WindowEvent::Kind::focused:
            if (is_settings && !event.focused) {
                services.desktop.set_hotkeys_suspended(app, false);
                (void)window.hide();
            } else if (is_phone && event.focused) {
                services.desktop.apply_phone_opacity(app, true);
            }
            return;
        case shell::WindowEvent::Kind::drag_drop:
            // Only a finished drop on the phone installs; the page has the
            // drag's other stages from the shell.
            if (is_phone && event.drag_drop.kind == shell::DragDropKind::drop) {
                if (auto started = start_drop_install(app, event.drag_drop.paths); !started)
                    end_with_error(app, started.error());
            }
            return;
        case shell::WindowEvent::Kind::destroyed:
            return;
    }
}

void on_tray_icon_event(const shell::App& app, const shell::TrayEvent& event) {
    if (event.state != shell::ButtonState::up) return;
    // While quitting the windows stay hidden, whatever the tray is asked.
    if (auto shared = app.state<Shared>(); shared && shared->quitting()) return;
    const AppServices& services = app_services(app);
    switch (event.button) {
        case shell::MouseButton::left:
            services.desktop.show_phone(app);
            return;
        case shell::MouseButton::right:
            services.desktop.place_settings_panel(app, static_cast<double>(event.position.x),
                                                  static_cast<double>(event.position.y));
            return;
        case shell::MouseButton::middle:
            return;
    }
}

}  // namespace orvane
