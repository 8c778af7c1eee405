/*
 * Carries a preference change through to the window, the saved file and the pages. set_prefs and
 * toggle_pinned each pass an edit function to apply_changed_prefs, which runs it on a copy under
 * the prefs lock, restyles the phone window if needed, saves, and then raises events for what
 * differs.
 */
#include "desktop/prefs_changes.hpp"

#include <algorithm>

#include "desktop/desktop_services.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {
constexpr std::uint8_t kMaxVolume = 200;
}

Prefs apply_set_prefs(Prefs prefs, const SetPrefsArgs& args) {
    prefs.opacity = std::clamp<std::uint8_t>(args.opacity, 1, 100);
    prefs.pinned = args.pinned;
    prefs.auto_hide = args.auto_hide;
    if (args.volume) prefs.volume = *args.volume;
    // The limit also applies to a volume kept from before: with no volume given, a stored 230
    // becomes 200.
    prefs.volume = std::min(prefs.volume, kMaxVolume);
    if (args.window_bars) {
        prefs.title_bar = *args.window_bars;
        prefs.navigation = *args.window_bars;
    }
    return prefs;
}

bool style_inputs_changed(const Prefs& o, const Prefs& n) {
    // Going from title bar alone to navigation alone compares true with true and needs no restyle,
    // though prefs_events still reports it; hiding the last bar does need one.
    return o.opacity != n.opacity || o.pinned != n.pinned ||
           (o.title_bar || o.navigation) != (n.title_bar || n.navigation);
}

PrefsEvents prefs_events(const Prefs& o, const Prefs& n) {
    return {o.volume != n.volume, o.pinned != n.pinned, o.title_bar != n.title_bar || o.navigation != n.navigation};
}

Status apply_changed_prefs(const shell::App& app, const PrefsEdit& change) {
    Shared& shared = managed_state(app);
    // Held across the window requests and the save, so changes never interleave.
    auto current = shared.prefs.lock();
    const Prefs old_prefs = clone_prefs(*current);
    Prefs new_prefs = change(clone_prefs(old_prefs));

    auto phone = app.window(kPhoneLabel);
    // Without a phone window the change is refused before anything is styled or saved.
    if (!phone) return err(std::string(kNoPhoneWindowText));
    const bool restyle = style_inputs_changed(old_prefs, new_prefs);
    if (restyle) {
        if (Status styled = apply_window_style(*phone, new_prefs); !styled) return styled;
    }
    if (Status saved = save_prefs(shared, new_prefs); !saved) {
        // The window already has the new style, so the old one is put back to match the prefs that
        // stay in force.
        if (restyle) (void)apply_window_style(*phone, old_prefs);
        return saved;
    }
    const PrefsEvents raise = prefs_events(old_prefs, new_prefs);
    if (raise.volume) (void)emit_volume(app, new_prefs.volume);
    if (raise.pinned) (void)emit_pinned(app, new_prefs.pinned);
    if (raise.window_bars) (void)emit_window_bars(app, new_prefs.title_bar, new_prefs.navigation);
    *current = std::move(new_prefs);
    return {};
}

Status set_prefs(const shell::App& app, const SetPrefsArgs& args) {
    return apply_changed_prefs(app, [&args](Prefs prefs) { return apply_set_prefs(std::move(prefs), args); });
}

Status toggle_pinned(const shell::App& app) {
    Status changed = apply_changed_prefs(app, [](Prefs prefs) {
        prefs.pinned = !prefs.pinned;
        return prefs;
    });
    // Sent after apply_changed_prefs has returned, when the prefs lock is free again.
    if (changed) (void)app.emit_signal_to(kSettingsLabel, events::shortcut_adjusted);
    return changed;
}

}  // namespace orvane
