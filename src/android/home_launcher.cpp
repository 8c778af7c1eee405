#include "android/home_launcher.hpp"

#include "android/adb.hpp"
#include "android/home_app_package.hpp"

namespace orvane {

namespace {

Result<std::string> role_holders(const DeviceEnv& env, std::string_view serial) {
    auto held = run_adb(env.sdk_root, serial,
                        {"shell", "cmd", "role", "get-role-holders", "--user", "0", "android.app.role.HOME"}, env.tools());
    if (!held) return err(home_launcher_error(held.error()));
    return held;
}

bool installed(const Result<std::string>& output) { return output && has_success_line(*output); }

}  // namespace

std::string home_launcher_error(std::string_view reason) {
    std::string text = "奥凡桌面准备失败 · ";
    text += reason;
    return text;
}

bool home_package_current(std::string_view dumpsys) {
    for (auto line : split_lines(dumpsys)) {
        auto t = trim_white_space(line);
        if (!t.starts_with("versionCode=")) continue;
        auto rest = t.substr(12);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
        if (rest.substr(0, end) == "3") return true;
    }
    return false;
}

namespace {

Status install_and_set_home(const DeviceEnv& env, std::string_view serial) {
    auto dumpsys = run_adb(env.sdk_root, serial, {"shell", "dumpsys", "package", home_package}, env.tools());
    if (!dumpsys) return err(home_launcher_error(dumpsys.error()));

    bool just_installed = false;
    if (!home_package_current(*dumpsys)) {
        const os::Path apk = env.data_root / kHomeApkFile;
        if (auto wrote = os::write_file(apk, android::home_app_package()); !wrote) {
            return err(home_launcher_error(wrote.error().text));
        }
        if (!installed(adb_install(env.sdk_root, serial, apk, install_limits(apk, env.quitting)))) {
            (void)run_adb(env.sdk_root, serial, {"uninstall", home_package}, env.tools());
            auto again = adb_install(env.sdk_root, serial, apk, install_limits(apk, env.quitting));
            if (!again) return err(home_launcher_error(again.error()));
            if (!has_success_line(*again)) return err(home_launcher_error(*again));
        }
        just_installed = true;
    }

    auto held = role_holders(env, serial);
    if (!held) return err(held.error());
    if (has_home_package_line(*held)) {
        if (just_installed) (void)run_adb(env.sdk_root, serial, {"shell", "input", "keyevent", "KEYCODE_HOME"}, env.tools());
        return {};
    }
    if (auto set = run_adb(env.sdk_root, serial,
                           {"shell", "cmd", "package", "set-home-activity", "--user", "0", kHomeActivity}, env.tools());
        !set) {
        return err(home_launcher_error(set.error()));
    }
    auto again = role_holders(env, serial);
    if (!again) return err(again.error());
    if (!has_home_package_line(*again)) return err(home_launcher_error("Android 未将奥凡设为默认桌面。"));
    if (auto home = run_adb(env.sdk_root, serial, {"shell", "input", "keyevent", "KEYCODE_HOME"}, env.tools()); !home) {
        return err(home_launcher_error(home.error()));
    }
    return {};
}

}  // namespace

Status ensure_home_launcher(const DeviceEnv& env, std::string_view serial) {
    if (env.stage) env.stage("正在准备奥凡桌面…");
    auto done = install_and_set_home(env, serial);
    // A quit ends the running tool and starts no other: that is no fault of the app.
    if (!done && env.quit_requested()) return err(std::string(kToolStoppedText));
    return done;
}

}  // namespace orvane
