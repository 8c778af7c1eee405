#include "android/device_setup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include "android/adb.hpp"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// adb -s <serial> <args...> as a quick query that a quit ends.
Result<std::string> adb(const DeviceEnv& env, std::string_view serial, std::initializer_list<std::string_view> args) {
    return run_adb(env.sdk_root, serial, args, env.tools());
}

constexpr auto kRebootLimit = 180s;
constexpr auto kRebootPoll = 850ms;
// Seconds to wait before trusting a boot id when the one from before the reboot could not be read.
constexpr long long kUnknownBootIdGrace = 5;

std::optional<std::string> boot_id(const DeviceEnv& env, std::string_view serial) {
    auto id = adb(env, serial, {"shell", "cat", "/proc/sys/kernel/random/boot_id"});
    if (!id || id->empty()) return std::nullopt;
    return *id;
}

Status wait_for_reboot(const DeviceEnv& env, std::string_view serial, const std::optional<std::string>& before) {
    auto start = env.clock.now();
    for (bool first = true;; first = false) {
        if (!first) env.clock.sleep(kRebootPoll);
        if (env.clock.now() - start >= kRebootLimit) return err("等待 Android 应用中文语言超时。");
        if (env.quit_requested()) return err(std::string(kQuitText));
        auto now_id = boot_id(env, serial);
        if (!now_id) continue;
        if (before ? *now_id == *before : elapsed_seconds(env.clock, start) < kUnknownBootIdGrace) continue;
        auto booted = adb(env, serial, {"shell", "getprop", "sys.boot_completed"});
        if (booted && *booted == "1") return {};
    }
}

Status set_chinese_locale(const DeviceEnv& env, std::string_view serial) {
    auto locales = adb(env, serial, {"shell", "settings", "get", "system", "system_locales"});
    if (is_chinese_locale(locales ? *locales : std::string())) return {};
    if (env.stage) env.stage("正在设置中文系统语言…");
    auto before = boot_id(env, serial);
    if (auto put = adb(env, serial, {"shell", "settings", "put", "system", "system_locales", "zh-CN"});
        !put) {
        return err(put.error());
    }
    (void)adb(env, serial, {"shell", "setprop", "persist.sys.locale", "zh-CN"});
    if (auto reboot = adb(env, serial, {"reboot"}); !reboot) return err(reboot.error());
    return wait_for_reboot(env, serial, before);
}

Status enable_wifi(const DeviceEnv& env, std::string_view serial) {
    if (auto on = adb(env, serial, {"shell", "cmd", "wifi", "set-wifi-enabled", "enabled"}); !on) {
        return err(on.error());
    }
    auto status = adb(env, serial, {"shell", "cmd", "wifi", "status"});
    if (!status) return err(status.error());
    if (wifi_connected(*status)) return {};
    if (auto joined = adb(env, serial, {"shell", "cmd", "wifi", "connect-network", "AndroidWifi", "open"});
        !joined) {
        return err(joined.error());
    }
    return {};
}

Status set_default_location(const DeviceEnv& env, std::string_view serial) {
    (void)adb(env, serial, {"shell", "settings", "put", "secure", "location_mode", "3"});
    double r1 = random_unit();
    double r2 = random_unit();
    auto [longitude, latitude] = default_location(r1, r2);
    if (auto fix = adb(env, serial, {"emu", "geo", "fix", longitude, latitude}); !fix) {
        return err(fix.error());
    }
    return {};
}

Status raise_media_volume(const DeviceEnv& env, std::string_view serial) {
    auto query = adb(env, serial, {"shell", "cmd", "media_session", "volume", "--stream", "3", "--get"});
    std::string max = std::to_string(volume_maximum(query ? std::optional<std::string>(*query) : std::nullopt));
    if (adb(env, serial, {"shell", "cmd", "media_session", "volume", "--stream", "3", "--set", max})) {
        return {};
    }
    if (auto set = adb(env, serial, {"shell", "media", "volume", "--stream", "3", "--set", max}); !set) {
        return err(set.error());
    }
    return {};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Status device_setup(const DeviceEnv& env, std::string_view serial) {
    struct Step {
        Status (*run)(const DeviceEnv&, std::string_view);
        std::string_view warning;
    };
    static constexpr Step steps[] = {
        {set_chinese_locale, "无法设置 Android 中文系统语言："},
        {enable_wifi, "无法开启 Android Wi-Fi："},
        {set_default_location, "无法设置 Android 默认上海位置："},
        {raise_media_volume, "无法调高 Android 媒体音量："},
    };
    for (const Step& step : steps) {
        if (env.quit_requested()) return err(std::string(kQuitText));
        if (auto done = step.run(env, serial); !done) {
            // A quit ends the step's tool; that is no failure to warn about.
            if (env.quit_requested()) return err(std::string(kQuitText));
            if (env.warn) env.warn(std::string(step.warning) + done.error());
        }
    }
    return {};
}

double random_unit() {
    // Each thread seeds its generator once, at its first call, and needs no lock afterwards.
    thread_local std::mt19937_64 generator = [] {
        std::array<std::uint8_t, 16> seed_bytes{};
        if (!os::random_bytes(seed_bytes)) {
            // Without the system's source the location is only less random.
            std::random_device fallback;
            for (auto& b : seed_bytes) b = static_cast<std::uint8_t>(fallback());
        }
        std::array<std::uint32_t, 4> words{};
        // Packs four bytes into each word, lowest byte first: 01 02 03 04 becomes 0x04030201.
        for (std::size_t i = 0; i < seed_bytes.size(); ++i) words[i / 4] |= std::uint32_t{seed_bytes[i]} << (8 * (i % 4));
        std::seed_seq seq(words.begin(), words.end());
        return std::mt19937_64(seq);
    }();
    // The shift keeps the top 53 bits, which a double holds exactly. The largest result is 1 -
    // 2^-53, so 1 is never reached.
    return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

bool is_chinese_locale(std::string_view value) {
    auto first = trim_white_space(value.substr(0, value.find(',')));
    if (first.empty()) return false;
    std::string norm;
    for (char c : first) norm += c == '_' ? '-' : ascii_lower(c);
    // Bare "zh" must match in full, so "zh_CN,en-US" passes as "zh-cn" while "zh-TW" does not.
    return norm == "zh" || norm.starts_with("zh-cn") || norm.starts_with("zh-hans");
}

bool wifi_connected(std::string_view status) {
    for (auto line : split_lines(status)) {
        if (line.starts_with("Wifi is connected to ")) return true;
    }
    return false;
}

unsigned volume_maximum(const std::optional<std::string>& answer) {
    constexpr unsigned fallback = 15;
    if (!answer) return fallback;
    auto open = answer->find("range [");
    if (open == std::string::npos) return fallback;
    // Skips the 7 characters of "range [". From "range [0..15]" this leaves "0..15" once the
    // bracket is cut, and 15 after the dots.
    std::string_view range = std::string_view(*answer).substr(open + 7);
    range = range.substr(0, range.find(']'));
    auto dots = range.find("..");
    if (dots == std::string_view::npos) return fallback;
    auto number = trim_white_space(range.substr(dots + 2));
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return fallback;
    unsigned value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return fallback;
        // The cap keeps long digit strings from overflowing; a value that reaches 1000 stays there
        // and fails the range test below.
        value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 1000u);
    }
    return value >= 1 && value <= 255 ? value : fallback;
}

std::pair<std::string, std::string> default_location(double r1, double r2) {
    const double span = 31.32 - 31.12;  // 0.1999999999999993, as the device has always been given
    char lon[32], lat[32];
    // Two draws of 0.5 give "121.475000" and "31.220000".
    std::snprintf(lon, sizeof lon, "%.6f", 121.35 + r1 * 0.25);
    std::snprintf(lat, sizeof lat, "%.6f", 31.12 + r2 * span);
    return {lon, lat};
}

}  // namespace orvane
