// Events to the pages: their names and the emitters other parts call. An
// emitter queues the event to the listening pages and returns; it never waits
// for the main thread or for a lock of Shared, so it may be called from any
// thread, also while holding `prefs`. A window that does not exist or a page
// that does not listen yet receives nothing. Callers drop the result, except
// restart_phone.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

namespace events {
inline constexpr std::string_view stage = "stage";
inline constexpr std::string_view reset_stream = "reset-stream";
inline constexpr std::string_view restart_phone = "restart-phone";
inline constexpr std::string_view download_progress = "download-progress";
inline constexpr std::string_view accel_required = "accel-required";
inline constexpr std::string_view emulator_status = "emulator-status";
inline constexpr std::string_view install_status = "install-status";
inline constexpr std::string_view shortcut_error = "shortcut-error";
inline constexpr std::string_view pinned = "pinned";
inline constexpr std::string_view volume = "volume";
inline constexpr std::string_view window_bars = "window-bars";
inline constexpr std::string_view shortcut_adjusted = "shortcut-adjusted";
inline constexpr std::string_view sync = "sync";
}  // namespace events

inline constexpr std::string_view kShowingPhoneText = "正在显示手机…";

// `stage` with the text to "phone".
Status emit_stage(const shell::App& app, std::string_view text);
// `stage` with "正在显示手机…" to all windows.
Status emit_stage_showing_phone(const shell::App& app);
// `accel-required` with whether firmware virtualisation is on, to "phone".
Status emit_accel_required(const shell::App& app, bool firmware_virtualisation);
// `install-status` with the caller's object to "phone".
Status emit_install_status(const shell::App& app, const shell::Json& value);
// `shortcut-error` with the text to one window; callers send to "phone", then "settings".
Status emit_shortcut_error(const shell::App& app, std::string_view label, std::string_view text);
// `pinned` as a bare bool to all windows.
Status emit_pinned(const shell::App& app, bool pinned);
// `volume` as a bare number (percent, 0-200) to all windows.
Status emit_volume(const shell::App& app, std::uint8_t volume);
// `window-bars` as [title_bar, navigation] to all windows.
Status emit_window_bars(const shell::App& app, bool title_bar, bool navigation);
// `emulator-status` with the status line to "settings".
Status emit_emulator_status(const shell::App& app, std::string_view text);
// `download-progress` with the record (an object) or null to "phone"; the
// record itself is the download's (android/sdk_download).
Status emit_download_progress_json(const shell::App& app, const shell::Json& record_or_null);

}  // namespace orvane
