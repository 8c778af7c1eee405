/*
 * Opens the most recently installed app on the connected phone, provided the package the page
 * names is the one remembered in the shared state. The command hands the work to a task, because
 * adb blocks, and the task turns the resulting Status into the reply.
 */
#include "apk/apk_commands.hpp"

#include "android/adb.hpp"
#include "apk/compiled_manifest.hpp"
#include "shell/answers.hpp"
#include "state/app_state.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

void open_installed_task(CommandCall& call) {
    auto package = shell::arg_string(call, "package");
    if (!package) return (void)shell::answer_error(call, package.error());
    if (!shell::require_app(call)) return;
    auto opened = open_installed_blocking(call.app(), *package);
    if (!opened) return (void)shell::answer_error(call, opened.error());
    shell::answer_null(call);
}

}  // namespace

Status open_installed_blocking(const shell::App& app, const std::string& package) {
    Shared& shared = managed_state(app);
    {
        // The inner scope releases the lock before adb starts, so a slow phone does not hold it.
        // `*last` is tested first because nothing may have been installed yet.
        auto last = shared.last_installed_package.lock();
        // The stored name passed the package-name rule when it was read; the
        // check here keeps that true for whatever the page sends.
        if (!*last || **last != package || !is_package_name(package)) return err("请选择最近安装的应用。");
    }
    auto serial = shared.device_serial.get();
    if (!serial) return err("手机尚未连接");
    // One monkey event limited to the launcher category starts the app without knowing its
    // activity's name.
    auto out = run_adb(shared.sdk_root, *serial,
                       {"shell", "monkey", "-p", package, "-c", "android.intent.category.LAUNCHER", "1"});
    if (!out) return err(std::move(out).error());
    // Success is read from monkey's output, since an adb run that returned normally does not show
    // that a launchable activity was found.
    if (out->find("Events injected: 1") == std::string::npos) return err("此 APK 没有可打开的主界面。");
    return {};
}

bool command_open_installed(CommandCall& call) { return shell::spawn_command_task(call, open_installed_task); }

}  // namespace orvane
