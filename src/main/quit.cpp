#include "main/quit.hpp"

#include <mutex>

#include "main/app_services.hpp"
#include "main/setup.hpp"
#include "state/marker_files.hpp"

namespace orvane {

void quit_app(const shell::App& app) {
    if (auto w = app.window(kSettingsLabel)) (void)w->hide();
    if (auto w = app.window(kPhoneLabel)) (void)w->hide();

    Shared& shared = managed_state(app);
    if (!shared.begin_quitting()) return;

    // Tells a new instance to wait for this one instead of handing over.
    (void)os::write_file(shared.data_root / os::path_from_utf8(quitting_marker_name), "1");

    // Ends a running display; the session sees quitting_flag and stops.
    if (auto stream = shared.stream_socket.take()) {
        (void)stream->shutdown();
        stream->close();
    }

    if (!app.spawn_blocking([app] { quit_blocking(app); })) {
        end_with_error(app, "the quit task could not be started");
    }
}

void quit_blocking(const shell::App& app) {
    const AppServices& services = app_services(app);
    Shared& shared = managed_state(app);

    // The watcher ends on quitting_flag; joined before any lock is taken.
    if (services.desktop.stop_phone_window_watcher) services.desktop.stop_phone_window_watcher(app);
    {
        std::lock_guard device(shared.device_lock);
        if (services.stop_emulator) (void)services.stop_emulator(shared);
        (void)os::remove_file(shared.data_root / os::path_from_utf8(quitting_marker_name));
    }
    // No lock is held from here: the main thread may need one to run the
    // request below.

    // The request reaches the loop only if the loop still runs tasks.
    Status accepted = app.run_on_main([&app] { app.request_exit(0); });
    if (!accepted) services.exit_process(0);
}

}  // namespace orvane
