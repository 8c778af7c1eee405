#include "desktop/window_style.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "desktop/desktop_services.hpp"
#include "state/app_state.hpp"
#include "state/window_labels.hpp"

namespace orvane {

std::uint8_t opacity_alpha(std::uint8_t percent) {
    // Single precision on purpose: the float product of 2.55 is what gives 50 -> 128.
    const float product = static_cast<float>(percent) * 2.55f;
    const float rounded = std::round(product);
    return rounded >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(rounded);
}

std::vector<std::uint8_t> opacity_alpha_steps(std::uint8_t percent, bool force) {
    const std::uint8_t alpha = opacity_alpha(percent);
    if (!force || percent >= 100) return {alpha};
    const std::uint8_t neighbour = alpha >= 254 ? static_cast<std::uint8_t>(alpha - 1) : static_cast<std::uint8_t>(alpha + 1);
    return {neighbour, alpha};
}

bool bars_hidden(const Prefs& prefs) { return !prefs.title_bar && !prefs.navigation; }

shell::CornerPreference corner_preference_for(const Prefs& prefs) {
    return bars_hidden(prefs) ? shell::CornerPreference::do_not_round : shell::CornerPreference::system_default;
}

shell::BorderColor border_color_for(const Prefs& prefs) {
    return shell::BorderColor{bars_hidden(prefs) ? shell::BorderColor::none : shell::BorderColor::system_default};
}

namespace {

// A failed request on a window that is gone keeps the shell's own text.
bool window_gone(const shell::Window& window) { return !window.app().window(window.label()); }

}  // namespace

Status set_window_opacity(const shell::Window& window, std::uint8_t percent, bool force) {
    const auto steps = opacity_alpha_steps(percent, force);
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) (void)window.set_opacity(steps[i]);
    Status last = window.set_opacity(steps.back()).status();
    if (last) return last;
    if (window_gone(window)) return last;
    return err(std::string(kOpacityRefusedText));
}

void apply_phone_opacity(const shell::App& app, bool force) {
    auto phone = app.window(kPhoneLabel);
    if (!phone) return;
    const std::uint8_t opacity = managed_state(app).prefs.lock()->opacity;
    (void)set_window_opacity(*phone, opacity, force);
}

Status apply_window_style(const shell::Window& window, const Prefs& prefs) {
    if (auto on_top = window.set_always_on_top(prefs.pinned); !on_top) return on_top.status();
    (void)window.set_shadow(true);
    // Corners and border are hints: only a window that is gone stops here.
    Status corner = window.set_corner_preference(corner_preference_for(prefs)).status();
    if (!corner && window_gone(window)) return corner;
    (void)window.set_border_color(border_color_for(prefs));
    return set_window_opacity(window, prefs.opacity, false);
}

void show_phone(const shell::App& app) {
    // Window requests and preference changes both run on the main thread, so
    // a show from another thread (the watcher's hand-over) is queued there.
    if (!app.is_main_thread()) {
        app.post([app] { show_phone(app); });
        return;
    }
    Shared& shared = managed_state(app);
    // A quit hides the windows for good; nothing brings them back.
    if (shared.quitting()) return;
    shared.shown_at.set(std::chrono::steady_clock::now());
    auto phone = app.window(kPhoneLabel);
    if (!phone) return;
    const Prefs prefs = shared.prefs.get();

    (void)set_window_opacity(*phone, prefs.opacity, false);
    if (auto minimized = phone->is_minimized(); minimized && *minimized) (void)phone->unminimize();
    (void)phone->show();
    (void)phone->set_focus();
    (void)apply_window_style(*phone, prefs);
    (void)set_window_opacity(*phone, prefs.opacity, true);
    // Some window systems settle a shown window's alpha late; set it once more.
    if (prefs.opacity < 100) (void)app.spawn_blocking([app] { reapply_opacity_later(app); });
}

void reapply_opacity_later(const shell::App& app) {
    // The pool's token ends the wait when the program ends.
    if (app.blocking_pool().cancel_token().wait_for(std::chrono::milliseconds(kReapplyOpacityDelayMs))) return;
    // A loop that has ended drops the task.
    app.post([app] { apply_phone_opacity(app, true); });
}

}  // namespace orvane
