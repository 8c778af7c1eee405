#include "main/setup.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

#include "main/app_services.hpp"
#include "main/window_events.hpp"
#include "state/prefs_store.hpp"
#include "state/sdk_locations.hpp"
#include "state/shared_state.hpp"

namespace orvane {

void prepare_program_context(shell::AppContext& context) {
    for (auto& window : context.config.windows) {
        if (window.label == kPhoneLabel) window.visible = false;
    }
}

shell::WindowDefinition settings_window_definition() {
    shell::WindowDefinition w;
    w.label = std::string(kSettingsLabel);
    w.page = "settings.html";
    w.title = "奥凡 · 设置";
    w.size = {324, 340};
    w.create_with_app = false;
    w.resizable = false;
    w.visible = false;
    w.decorations = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.shadow = true;
    // The rest stays at the shell's defaults: minimisable, maximisable and
    // closable; not maximised; not transparent; focusable and focused when shown.
    return w;
}

shell::TrayDefinition tray_definition(const shell::Icon& icon) {
    shell::TrayDefinition t;
    t.id = std::string(kTrayId);
    t.icon = icon;
    t.tooltip = std::string(kTrayTooltip);
    return t;
}

bool saved_bounds_visible(std::span<const shell::Monitor> monitors, std::int32_t x, std::int32_t y) {
    const std::int64_t px = x;
    const std::int64_t py = y;
    for (const auto& m : monitors) {
        const std::int64_t mx = m.position.x;
        const std::int64_t my = m.position.y;
        if (mx < px + 60 && my < py + 35 && px < mx + m.size.width && py < my + m.size.height) return true;
    }
    return false;
}

Status setup_app(const shell::App& app) {
    const AppServices& services = app_services(app);

    // 1. Data folder.
    auto data_root = services.choose_data_root();
    if (!data_root) return err(data_root.error());

    // 2. Single instance: a second start hands over and ends here.
    auto instance_lock = services.claim_single_instance(*data_root);
    if (!instance_lock) return err(instance_lock.error());

    // 3. Preferences; any problem gives the defaults, and nothing is written back.
    Prefs prefs = load_prefs(*data_root);

    // 4. SDK and virtual-device folders.
    SdkLocations locations = locate_sdk_and_avd_home(*data_root, prefs.emulator.image, services.is_sdk_root);

    // 5. Shared. Nothing else can reach it before it is in the store.
    auto shared = std::make_shared<Shared>(*data_root, locations.sdk_root, locations.avd_home,
                                           std::move(*instance_lock), clone_prefs(prefs));
    shared->shown_at.set(std::chrono::steady_clock::now());
    if (!app.manage<Shared>(shared)) return err("the shared state was stored twice");
    (void)app.manage<SessionServices>(std::make_shared<SessionServices>(services.session));

    // 6. Phone window: style, then the saved bounds when they are large
    //    enough and still on a monitor.
    auto phone = app.window(kPhoneLabel);
    if (!phone) return err("the window `phone` of the configuration does not exist");
    (void)services.desktop.apply_window_style(*phone, prefs);
    if (prefs.bounds && prefs.bounds->width >= kMinRestoredSide && prefs.bounds->height >= kMinRestoredSide) {
        const Bounds b = *prefs.bounds;
        auto monitors = phone->available_monitors();
        if (!monitors) return err(monitors.error());
        if (saved_bounds_visible(*monitors, b.x, b.y)) {
            (void)phone->set_inner_size(shell::PhysicalSize{static_cast<std::uint32_t>(b.width),
                                                            static_cast<std::uint32_t>(b.height)});
            (void)phone->set_outer_position(shell::PhysicalPosition{b.x, b.y});
        }
    }

    // 7. Settings window, hidden until the tray places it.
    auto settings = app.create_window(settings_window_definition());
    if (!settings) return err(settings.error());

    // 8. Tray icon.
    const shell::Icon& icon = app.context().default_window_icon;
    if (icon.empty()) return err("the application context has no default window icon");
    auto tray = app.create_tray(tray_definition(icon), on_tray_icon_event);
    if (!tray) return err(tray.error());

    // 9. The phone window was created hidden, so a start that hands over
    //    never flashes it; this instance shows it now.
    (void)phone->show();

    // 10-12. Opacity, hot keys, watcher.
    services.desktop.apply_phone_opacity(app, true);
    (void)app.manage<ShortcutCalls>(std::make_shared<ShortcutCalls>(services.shortcuts));
    services.desktop.register_all_bindings(app, prefs.shortcuts);
    services.desktop.start_phone_window_watcher(app);
    return {};
}

}  // namespace orvane
