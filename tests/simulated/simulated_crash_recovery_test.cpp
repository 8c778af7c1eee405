// A kill -9 of the program in the middle of a session: the emulator, in a
// process group of its own, runs on. The next start claims the instance,
// takes the running emulator over instead of launching another, shows its
// pictures, and stops it through its console at quit; the preference changed
// before the crash is still there.
#include "simulated/phone_scenario.hpp"

using namespace orvane;
using namespace orvane::simulated;

namespace {

class SimulatedCrashRecovery : public PhoneScenario {};

}  // namespace

TEST_F(SimulatedCrashRecovery, TheNextStartTakesTheEmulatorOverAndStopsItAtQuit) {
    auto crashed = start_program("crashed");
    ASSERT_TRUE(wait_phone(*crashed));
    ASSERT_TRUE(wait_pictures()) << (user->screenshot("1-no-picture"), diagnose(*crashed));
    auto opacity = lower_opacity();
    ASSERT_TRUE(opacity) << diagnose(*crashed);
    EXPECT_TRUE(window_drawn_at(*opacity));
    user->screenshot("1-before-the-crash");
    const auto emulators = sim->emulator_pids();
    ASSERT_EQ(emulators.size(), 1u);
    crashed.reset();  // SIGKILL

    // The emulator stand-in outlives the program.
    EXPECT_EQ(sim->tools().devices().size(), 1u);
    EXPECT_TRUE(process_alive(emulators[0])) << "the emulator ended with the program";

    auto next = start_program("next");
    const auto start = launched;
    ASSERT_TRUE(wait_phone(*next));
    EXPECT_FALSE(next->exited(0ms)) << "the next start handed over to a dead instance: " << next->output();
    ASSERT_TRUE(test::poll_until([&] { return sim->connected_server() == 1u && picture_box().has_value(); }, 90s))
        << (user->screenshot("2-no-picture"), diagnose(*next));
    timing.add("start after the crash -> first picture", since(start));
    EXPECT_EQ(sim->tools().calls("emulator").size(), 1u) << "a second emulator was launched";
    EXPECT_TRUE(window_opacity_is(*opacity)) << "the opacity set before the crash is lost";
    EXPECT_TRUE(window_drawn_at(*opacity));
    user->screenshot("2-taken-over");

    // Quit stops the emulator it took over, through its console.
    ASSERT_TRUE(quit_by_hot_key(*next)) << diagnose(*next);
    EXPECT_EQ(next->exit_code(), 0) << diagnose(*next);
    EXPECT_EQ(sim->calls_with("adb", "kill").size(), 1u);
    EXPECT_TRUE(test::poll_until([&] { return !process_alive(emulators[0]); }, 5s)) << "the emulator runs on";
    EXPECT_TRUE(test::poll_until([&] { return sim->emulator_pids().empty(); }, 5s)) << "its screen runs on";
    EXPECT_TRUE(sim->tools().devices().empty());
    EXPECT_TRUE(test::poll_until([&] { return processes_marked(kRunMarker, marked("next")).empty(); }, 5s))
        << describe(processes_marked(kRunMarker, marked("next")));
    auto stored = stored_prefs();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->opacity, *opacity);
}
