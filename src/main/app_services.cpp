#include "main/app_services.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/desktop_services.hpp"

namespace orvane {

namespace {

// Stand-ins until the data-folder, single-instance, SDK-manifest and
// emulator-process code is in this build.
Result<os::Path> provisional_data_root() {
    os::Path root;
    auto exe = os::current_exe();
    bool beside = false;
    if (exe && exe->has_parent_path()) {
        root = exe->parent_path() / "data";
        if (os::create_dirs(root)) {
            auto probe = root / ".write_probe";
            if (os::write_file(probe, "ok")) {
                (void)os::remove_file(probe);
                beside = true;
            }
        }
    }
    if (!beside) {
        auto local = os::local_data_dir();
        if (!local) return err(local.error().text);
        root = *local / "app.orvane.desktop";
    }
    if (auto made = os::create_dirs(root); !made) return err(made.error().text);
    return root;
}

Result<os::LockFile> provisional_claim(const os::Path& data_root) {
    auto file = os::LockFile::open(data_root / "instance.lock");
    if (!file) return err(file.error().text);
    auto locked = file->try_lock();
    if (locked) {
        (void)os::remove_file(data_root / "quitting");
        return std::move(*file);
    }
    if (locked.error().kind != os::ErrorKind::lock_held) return err(locked.error().text);
    auto wrote = os::write_file(data_root / "activate", "show");
    if (!wrote) return err(wrote.error().text);
    os::exit_process(0);
}

}  // namespace

DesktopCalls default_desktop_calls() {
    DesktopCalls d;
    d.apply_window_style = apply_window_style;
    d.apply_phone_opacity = apply_phone_opacity;
    d.show_phone = show_phone;
    d.place_settings_panel = place_settings_panel;
    d.register_all_bindings = register_all_bindings;
    d.set_hotkeys_suspended = set_hotkeys_suspended;
    d.start_phone_window_watcher = start_phone_window_watcher;
    return d;
}

AppServices default_app_services() {
    AppServices s;
    s.choose_data_root = provisional_data_root;
    s.claim_single_instance = provisional_claim;
    s.is_sdk_root = [](const os::Path&, AndroidImage) { return false; };
    s.desktop = default_desktop_calls();
    s.exit_process = [](int code) { os::exit_process(code); };
    return s;
}

const AppServices& app_services_fallback() {
    static const AppServices fallback = default_app_services();
    return fallback;
}

const AppServices& app_services(const shell::App& app) {
    if (auto stored = app.state<AppServices>()) return *stored;
    return app_services_fallback();
}

void fatal_error(const AppServices& services, std::string_view text) {
    std::fprintf(stderr, "orvane: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (services.exit_process) services.exit_process(101);
    std::abort();  // an exit that returned is a fault of its own
}

namespace {
// The shape managed_state expects of a state store.
struct AppStateView {
    const shell::App& app;
    template <class T>
    T* try_get() const {
        return app.state<T>().get();
    }
};
}  // namespace

Shared& managed_state(const shell::App& app) {
    AppStateView view{app};
    return managed_state(view);
}

}  // namespace orvane
