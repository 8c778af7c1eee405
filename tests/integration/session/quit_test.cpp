// Quitting during each phase of a phone session started through the real
// `start` command: the download, the boot wait, the device set-up and the
// display. The program's loop must end within 30 s, the session must
// return, and no emulator or adb process may be left running.
#include <gtest/gtest.h>

#include "integration/session/session_app.hpp"
#include "main/quit.hpp"
#include "support/wait_until.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using namespace testing;
using namespace std::chrono_literals;

bool adb_called(SessionApp& s, const std::vector<std::string>& args) {
    auto calls = device_calls(s.fake.calls("adb"));
    return std::find(calls.begin(), calls.end(), args) != calls.end();
}

struct Phase {
    const char* name;
    bool sdk_ready;
    json scenario;
    std::function<bool(SessionApp&)> reached;
};

class QuitDuring : public ::testing::TestWithParam<int> {};

std::vector<Phase> phases() {
    return {
        {"download", false, scenario_with({}),
         [](SessionApp& s) {
             std::lock_guard lock(s.log.mutex);
             return s.log.prepares > 0;
         }},
        {"boot wait", true, scenario_with({}, {{"emulator", {{"boot_ms", 3600000}}}}),
         [](SessionApp& s) { return adb_called(s, {"shell", "getprop", "sys.boot_completed"}); }},
        {"device set-up", true,
         scenario_with({adb_rule({"shell", "settings", "get", "system", "system_locales"}, {{"stdout", "zh-TW\n"}}),
                        adb_rule({"reboot"}, {{"stdout", ""}}),
                        adb_rule({"shell", "cat", "/proc/sys/kernel/random/boot_id"}, {{"stdout", "same\n"}})},
                       {{"emulator", json::object()}}),
         [](SessionApp& s) { return adb_called(s, {"reboot"}); }},
        {"display", true, scenario_with({}, {{"emulator", json::object()}}),
         [](SessionApp& s) { return s.shared().stream_socket.lock()->has_value(); }},
    };
}

TEST_P(QuitDuring, EndsWithin30SecondsAndLeavesNoChild) {
    const Phase phase = phases()[GetParam()];
    SCOPED_TRACE(phase.name);
    SessionAppOptions o;
    o.sdk_ready = phase.sdk_ready;
    // A download that runs until the program quits, as the real one does.
    o.adjust = [](SessionServices& svc, SessionApp& s) {
        svc.prepare_sdk = [&s](const shell::App& app, const os::Path&, AndroidImage) -> Status {
            {
                std::lock_guard lock(s.log.mutex);
                ++s.log.prepares;
            }
            Shared& shared = managed_state(app);
            EXPECT_TRUE(wait_until([&] { return shared.quitting(); }));
            return err("已退出");
        };
    };
    SessionApp s(o);
    s.fake.set_scenario(phase.scenario);
    TestPage page(s.test().router(), "phone");
    auto id = page.send("start", {{"prepare", true}, {"video", "__CHANNEL__:1"}, {"audio", "__CHANNEL__:2"}});
    ASSERT_TRUE(wait_until([&] { return phase.reached(s); })) << "the session never reached " << phase.name;

    if (phase.sdk_ready) {
        EXPECT_FALSE(processes_left(s.dir.path()).empty()) << "the emulator should be running";
    }

    auto quit_at = std::chrono::steady_clock::now();
    auto app = s.app();
    app.post([app] { quit_app(app); });
    auto code = s.test().wait_loop_end(30s);
    ASSERT_TRUE(code) << "the program did not end within 30 s";
    EXPECT_EQ(*code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 30s);

    // The session's call has returned (its answer cannot reach a page once
    // the loop is gone): start_blocking leaves the state idle as it returns.
    (void)id;
    EXPECT_TRUE(wait_until([&] { return s.shared().phone_state.get() == PhoneState::idle; }, 30s));
    EXPECT_TRUE(wait_until([&] { return processes_left(s.dir.path()).empty(); }, 5s))
        << processes_left(s.dir.path()).size() << " fake processes left";
}

INSTANTIATE_TEST_SUITE_P(Phases, QuitDuring, ::testing::Range(0, 4));

}  // namespace
}  // namespace orvane
