#include "android/home_launcher.hpp"

#include "android/adb.hpp"
#include "android/home_app_package.hpp"

namespace orvane {

namespace {

// adb -s <serial> <args...> as a quick query that a quit ends.
Result<std::string> adb(const DeviceEnv& env, std::string_view serial, std::initializer_list<std::string_view> args) {
    return run_adb(env.sdk_root, serial, args, env.tools());
}

Result<std::string> role_holders(const DeviceEnv& env, std::string_view serial) {
    auto held = adb(env, serial, {"shell", "cmd", "role", "get-role-holders", "--user", "0", "android.app.role.HOME"});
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
        // "versionCode=" is 12 characters long. The number ends at a space or tab, so
        // "versionCode=3 minSdk=30" gives "3", and "versionCode=30" does not match.
        auto rest = t.substr(12);
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t') ++end;
        if (rest.substr(0, end) == "3") return true;
    }
    return false;
}

namespace {

Status install_and_set_home(const DeviceEnv& env, std::string_view serial) {
    auto dumpsys = adb(env, serial, {"shell", "dumpsys", "package", home_package});
    if (!dumpsys) return err(home_launcher_error(dumpsys.error()));

    bool just_installed = false;
    if (!home_package_current(*dumpsys)) {
        const os::Path apk = env.data_root / kHomeApkFile;
        if (auto wrote = os::write_file(apk, android::home_app_package()); !wrote) {
            return err(home_launcher_error(wrote.error().text));
        }
        if (!installed(adb_install(env.sdk_root, serial, apk, install_limits(apk, env.quitting)))) {
            (void)adb(env, serial, {"uninstall", home_package});
            auto again = adb_install(env.sdk_root, serial, apk, install_limits(apk, env.quitting));
            if (!again) return err(home_launcher_error(again.error()));
            if (!has_success_line(*again)) return err(home_launcher_error(*again));
        }
        just_installed = true;
    }

    auto held = role_holders(env, serial);
    if (!held) return err(held.error());
    if (has_home_package_line(*held)) {
        if (just_installed) (void)adb(env, serial, {"shell", "input", "keyevent", "KEYCODE_HOME"});
        return {};
    }
    if (auto set = adb(env, serial, {"shell", "cmd", "package", "set-home-activity", "--user", "0", kHomeActivity});
        !set) {
        return err(home_launcher_error(set.error()));
    }
    auto again = role_holders(env, serial);
    if (!again) return err(again.error());
    if (!has_home_package_line(*again)) return err(home_launcher_error("Android 未将奥凡设为默认桌面。"));
    if (auto home = adb(env, serial, {"shell", "input", "keyevent", "KEYCODE_HOME"}); !home) {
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
