// Support for the phone session's tests: a clock whose sleeps advance time
// without waiting, adb rules of a well-behaved booted device for the fake
// tool, and the checks on the journal.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "android/device_env.hpp"

namespace orvane::testing {

// Time moves only when the code under test sleeps (or the test advances it).
class FakeClock {
public:
    SessionClock clock() {
        auto state = state_;
        return {[state] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(state->ms.load()); },
                [state](std::chrono::milliseconds d) {
                    state->ms += d.count();
                    ++state->sleeps;
                    if (state->on_sleep) state->on_sleep(state->sleeps.load());
                }};
    }
    long long ms() const { return state_->ms.load(); }
    int sleeps() const { return state_->sleeps.load(); }
    // Runs after each sleep with the number of sleeps so far (set before use).
    void on_sleep(std::function<void(int)> f) { state_->on_sleep = std::move(f); }

private:
    struct State {
        std::atomic<long long> ms{0};
        std::atomic<int> sleeps{0};
        std::function<void(int)> on_sleep;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A rule of the fake tool for adb with the serial and these arguments.
inline nlohmann::json adb_rule(const std::vector<std::string>& args, nlohmann::json answer) {
    nlohmann::json all = nlohmann::json::array({"-s", "*"});
    for (const auto& a : args) all.push_back(a);
    answer["role"] = "adb";
    answer["args"] = all;
    return answer;
}

// A device that needs nothing: Chinese already, Wi-Fi connected, the home
// app current and holding the role. Tests put their own rules first.
inline std::vector<nlohmann::json> settled_device_rules() {
    return {
        adb_rule({"shell", "settings", "get", "system", "system_locales"}, {{"stdout", "zh-CN\n"}}),
        adb_rule({"shell", "cmd", "wifi", "status"}, {{"stdout", "Wifi is enabled\nWifi is connected to \"AndroidWifi\"\n"}}),
        adb_rule({"shell", "cmd", "media_session", "volume", "--stream", "3", "--get"},
                 {{"stdout", "volume is 5 in range [0..25]\n"}}),
        adb_rule({"shell", "dumpsys", "package", "app.orvane.home"}, {{"stdout", "    versionCode=3 minSdk=30\n"}}),
        adb_rule({"shell", "cmd", "role", "get-role-holders", "**"}, {{"stdout", "app.orvane.home\n"}}),
        adb_rule({"emu", "geo", "fix", "*", "*"}, {{"stdout", "OK\n"}}),
    };
}

// The rules followed by a default that answers every other call with success.
inline nlohmann::json scenario_with(std::vector<nlohmann::json> rules, nlohmann::json extra = nlohmann::json::object()) {
    auto all = settled_device_rules();
    rules.insert(rules.end(), all.begin(), all.end());
    extra["rules"] = rules;
    if (!extra.contains("default")) extra["default"] = {{"exit", 0}};
    return extra;
}

// The argument lists after "-s <serial>".
inline std::vector<std::vector<std::string>> device_calls(const std::vector<std::vector<std::string>>& adb) {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : adb) {
        if (c.size() > 2 && c[0] == "-s") out.emplace_back(c.begin() + 2, c.end());
    }
    return out;
}

}  // namespace orvane::testing
