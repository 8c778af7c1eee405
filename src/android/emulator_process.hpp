// The Android Emulator as a child process: its command line from the user's
// settings, finding the serial of a running emulator, and stopping it cleanly
// or by force. Also the checks applied to the settings before a launch.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/process_helpers.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

struct Shared;

struct EmulatorLaunchOptions {
    os::Path sdk_root;
    os::Path avd_home;
    os::Path data_root;             // emulator.log goes here
    EmulatorPrefs emulator_prefs;   // normalised and validated
    std::string gpu;                // the value of -gpu
    bool cold = false;              // do not load the quick-boot snapshot
};

// The command line of one launch, in order.
std::vector<std::string> emulator_args(const EmulatorLaunchOptions& options);
// Program, arguments, environment and output of one launch. The emulator gets
// its own process group / job, so ending it ends everything it started.
Command emulator_command(const EmulatorLaunchOptions& options);
// Starts the emulator with emulator.log (created anew) taking both of its
// output streams; does not wait.
Result<os::Child> launch_emulator(const EmulatorLaunchOptions& options);

// The serial ("emulator-5554") of the running emulator whose "emu avd name"
// answer is `device_name`, from "adb devices"; none when there is none.
// A set `stop` (the quit flag) ends the adb calls and answers none.
std::optional<std::string> find_emulator_serial(const os::Path& sdk_root, std::string_view device_name,
                                                const std::atomic<bool>* stop = nullptr);

// The console port in a serial: "emulator-" then a decimal number up to 65535,
// optionally with a leading "+".
std::optional<std::uint16_t> console_port(std::string_view serial);
// True when nothing accepts a connection on 127.0.0.1:port within 200 ms.
bool console_port_closed(std::uint16_t port);

struct StopTiming {
    std::chrono::milliseconds deadline{25000};
    std::chrono::milliseconds pass{200};
};
inline constexpr std::string_view stop_timed_out_text = "模拟器结束超时，已强制清理状态，请重试。";

// Stops the emulator: asks it to quit through its console, waits until the
// recorded child has exited and its console port is closed, and ends it by
// force after the deadline, which counts from the call (adb's answers count
// against it too). Leaves device_serial empty and, unless polling the
// child fails, emulator_child empty. The caller holds device_lock.
Status stop_emulator(Shared& shared, StopTiming timing = {});

// custom_kernel trimmed; blank becomes none.
EmulatorPrefs normalize_emulator_prefs(EmulatorPrefs prefs);
// None when the settings can be launched, else the error text.
std::optional<std::string> validate_emulator_prefs(const EmulatorPrefs& prefs);
std::optional<std::string> validate_emulator_prefs(const EmulatorPrefs& prefs, std::uint32_t processors);

}  // namespace orvane
