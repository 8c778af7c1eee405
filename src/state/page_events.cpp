/*
 * Sends named events to the pages through shell::App, choosing the event name and, unless the
 * caller passes a label, the windows that get it. Text for one window goes through emit_text_to,
 * while bools, numbers and arrays are wrapped in shell::Json first. Nothing is kept between calls,
 * and the shell's Status goes straight back to the caller.
 */
#include "state/page_events.hpp"

#include <nlohmann/json.hpp>

#include "state/window_labels.hpp"

namespace orvane {

Status emit_stage(const shell::App& app, std::string_view text) {
    return app.emit_text_to(kPhoneLabel, events::stage, text);
}

Status emit_stage_showing_phone(const shell::App& app) {
    return app.emit_to_all(events::stage, shell::Json(std::string(kShowingPhoneText)));
}

Status emit_accel_required(const shell::App& app, bool firmware_virtualisation) {
    return app.emit_to(kPhoneLabel, events::accel_required, shell::Json(firmware_virtualisation));
}

Status emit_install_status(const shell::App& app, const shell::Json& value) {
    return app.emit_to(kPhoneLabel, events::install_status, value);
}

Status emit_shortcut_error(const shell::App& app, std::string_view label, std::string_view text) {
    return app.emit_text_to(label, events::shortcut_error, text);
}

Status emit_pinned(const shell::App& app, bool pinned) {
    return app.emit_to_all(events::pinned, shell::Json(pinned));
}

Status emit_volume(const shell::App& app, std::uint8_t volume) {
    // Widened so that the JSON number is built from a plain integer, not a character-sized type.
    return app.emit_to_all(events::volume, shell::Json(static_cast<unsigned>(volume)));
}

Status emit_window_bars(const shell::App& app, bool title_bar, bool navigation) {
    // Only position tells the two flags apart: a shown title bar with hidden navigation goes out
    // as [true,false].
    return app.emit_to_all(events::window_bars, shell::Json::array({title_bar, navigation}));
}

Status emit_emulator_status(const shell::App& app, std::string_view text) {
    return app.emit_text_to(kSettingsLabel, events::emulator_status, text);
}

Status emit_download_progress_json(const shell::App& app, std::string_view record_json_or_null) {
    return app.emit_json_to(kPhoneLabel, events::download_progress, record_json_or_null);
}

}  // namespace orvane
