// What the display tests share: a Shared on scratch folders with the fake
// tool as adb, recording sinks, and the adb scenario of a device that runs
// the scrcpy server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/display.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "shell/message_sink.hpp"
#include "state/shared_state.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

inline constexpr const char* kSerial = "emulator-5554";
inline constexpr std::uint32_t kPid = 4660;  // scid 00001234
inline constexpr const char* kDevicePath = "/data/local/tmp/orvane-00001234.jar";
inline constexpr std::string_view kPackage = "not really a server package";

struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Bytes> messages;
    MessageSink sink() {
        return [this](Bytes& msg) -> Status {
            std::lock_guard l(m);
            messages.push_back(msg);
            cv.notify_all();
            return {};
        };
    }
    bool wait_for(std::size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, 20s, [&] { return messages.size() >= n; });
    }
    std::vector<Bytes> all() {
        std::lock_guard l(m);
        return messages;
    }
};

// A page that takes every message and keeps none (a temporary Inbox's sink
// would outlive it).
inline MessageSink discarding_sink() {
    return [](Bytes&) -> Status { return {}; };
}

// The fake adb's rules for a device that runs the scrcpy server: push
// succeeds, forward gives `port_text`, the launcher sets the variable
// "launched" and runs until it is killed (or answers `launcher`), wm size and
// dumpsys answer like a device in portrait.
inline std::vector<Json> display_device_rules(const std::string& port_text, Json launcher = {{"delay_ms", 60000}}) {
    Json launch = {{"role", "adb"},
                   {"args", {"-s", "*", "shell", "CLASSPATH=*", "**"}},
                   {"set", {{"launched", "1"}}}};
    launch.update(launcher);
    return {
        {{"role", "adb"}, {"args", {"-s", "*", "push", "*", "*"}}, {"stdout", "1 file pushed.\n"}},
        {{"role", "adb"}, {"args", {"-s", "*", "forward", "tcp:0", "*"}}, {"stdout", port_text + "\n"}},
        launch,
        {{"role", "adb"}, {"args", {"-s", "*", "shell", "wm", "size"}}, {"stdout", "Physical size: 720x1440\n"}},
        {{"role", "adb"},
         {"args", {"-s", "*", "shell", "dumpsys", "window", "displays"}},
         {"stdout", "Display: mDisplayId=0 info\n  mRotation=0\n"}},
    };
}

// Whether the fake adb has started the launcher: the fake server listens from then on.
inline std::function<bool()> launcher_started(const FakeTools& fake) {
    return [&fake] { return fake.var("launched") == std::optional<std::string>("1"); };
}

// A scratch folder with the SDK's adb as the fake tool, and a Shared on it.
struct Device {
    TempDir dir;
    FakeTools fake{dir.path()};
    os::Path data_root = dir.path() / "data";
    Shared shared{made(dir.path() / "data"), fake.sdk_root(), dir.path(), os::LockFile{}, Prefs{}};

    static os::Path made(os::Path p) {
        (void)os::create_dirs(p);
        return p;
    }

    Device() {
        fake.install_adb();
        shared.phone_state.set(PhoneState::active);
        shared.prefs.lock()->emulator.render_pipeline = RenderPipeline::scrcpy;
    }

    // adb answers `first_rules`, then display_device_rules; every other call succeeds.
    void device_scenario(const std::string& port_text, Json launcher = {{"delay_ms", 60000}},
                         std::vector<Json> first_rules = {}) {
        Json rules = Json::array();
        for (auto& r : first_rules) rules.push_back(r);
        for (auto& r : display_device_rules(port_text, std::move(launcher))) rules.push_back(r);
        fake.set_scenario({{"rules", rules}, {"default", {{"exit", 0}}}});
    }

    // Whether the launcher has been started: the fake server listens from then on.
    std::function<bool()> launcher_started() { return testing::launcher_started(fake); }

    std::string local_package() const { return os::path_text(data_root / "scrcpy-server-5.0.1.jar"); }
    std::vector<std::string> push() const { return {"-s", kSerial, "push", local_package(), kDevicePath}; }
    static std::vector<std::string> forward() {
        return {"-s", kSerial, "forward", "tcp:0", "localabstract:scrcpy_00001234"};
    }
    static std::vector<std::string> remove_forward(const std::string& port_text) {
        return {"-s", kSerial, "forward", "--remove", "tcp:" + port_text};
    }
    static std::vector<std::string> remove_package() { return {"-s", kSerial, "shell", "rm", "-f", kDevicePath}; }
    static std::vector<std::string> wm_size() { return {"-s", kSerial, "shell", "wm", "size"}; }
};

// Services of a run: the test's package and process id, no discovery, and
// the announcements recorded with whether phone_state was free at the time.
struct Announced {
    std::mutex m;
    std::vector<std::string> texts;
    bool phone_state_free = true;
    std::vector<std::string> all() {
        std::lock_guard l(m);
        return texts;
    }
};

inline DisplayServices test_services(Shared& shared, Announced& announced) {
    DisplayServices s;
    s.server_package = kPackage;
    s.process_id = kPid;
    s.find_endpoint = [](std::uint16_t) { return std::optional<EmulatorEndpoint>(); };
    s.announce = [&shared, &announced](std::string_view status) {
        // Another thread tries phone_state: the run must not hold it now.
        bool free = false;
        std::thread probe([&] {
            if (shared.phone_state.mutex().try_lock()) {
                free = true;
                shared.phone_state.mutex().unlock();
            }
        });
        probe.join();
        std::lock_guard l(announced.m);
        announced.texts.emplace_back(status);
        announced.phone_state_free = announced.phone_state_free && free;
    };
    s.page_present = [] { return true; };
    return s;
}

// What a restart does to a running display: ask, then shut the published stream socket down.
inline void request_restart(Shared& shared) {
    auto state = shared.phone_state.lock();
    *state = PhoneState::restart_requested;
    auto stream = shared.stream_socket.lock();
    if (stream->has_value()) (void)(*stream)->shutdown();
}

}  // namespace orvane::testing
