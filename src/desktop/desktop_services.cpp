#include "desktop/desktop_services.hpp"

#include <chrono>

#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

Status apply_window_style(const shell::Window&, const Prefs&) { return {}; }

void apply_phone_opacity(const shell::App&, bool) {}

void show_phone(const shell::App& app) {
    Shared& shared = managed_state(app);
    // A quit hides the windows for good; nothing brings them back.
    if (shared.quitting()) return;
    shared.shown_at.set(std::chrono::steady_clock::now());
    auto phone = app.window(kPhoneLabel);
    if (!phone) return;
    (void)phone->show();
    (void)phone->set_focus();
}

void place_settings_panel(const shell::App& app, double, double) {
    auto settings = app.window(kSettingsLabel);
    if (!settings) return;
    (void)settings->show();
    (void)settings->set_focus();
    (void)app.emit_to_all(events::sync, nullptr);
}

void start_phone_window_watcher(const shell::App&) {}

}  // namespace orvane
