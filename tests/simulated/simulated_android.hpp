// A simulated Android environment for the real program: an SDK folder laid
// out as the program's manifest checks it, the fake tool as `adb`, and as
// `emulator` a script that runs the fake tool's emulator (console, adb
// registration, boot) with the emulator screen beside it (discovery file and
// gRPC screenshot stream, emulator_screen.py). adb answers boot, properties,
// installs, `am`/`monkey`, `forward` and the scrcpy server's launch; behind
// each forward waits a fake scrcpy server (audio and control sockets) that
// records the control bytes.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "platform/os.hpp"

namespace orvane::simulated {

using Env = std::vector<std::pair<std::string, std::string>>;

// What the emulator screen shows (emulator_screen.py keeps the same values).
struct Rgb {
    int r, g, b;
};
inline constexpr Rgb kScreenBackground{32, 96, 192};
inline constexpr Rgb kScreenBand{240, 160, 32};
// The device's physical size as `wm size` answers it; the pictures are half of it.
inline constexpr int kPhysicalWidth = 720, kPhysicalHeight = 1440;

class SimulatedAndroid {
public:
    // Everything lives below `root`; the SDK in root/sdk.
    explicit SimulatedAndroid(const os::Path& root);
    ~SimulatedAndroid();

    os::Path sdk() const { return tools_.sdk_root(); }
    testing::FakeTools& tools() { return tools_; }
    // The variables the program needs to find this SDK and the emulator screen.
    Env program_env() const;

    // The fake scrcpy server behind the n-th `adb forward` (from 0).
    testing::FakeScrcpyServer& server(std::size_t n) { return *servers_.at(n); }
    static constexpr std::size_t kServers = 4;
    // Index of the last server a display connected to; none before the first.
    std::optional<std::size_t> connected_server() const;

    // Calls of one role whose arguments contain `needle` as one argument.
    std::vector<std::vector<std::string>> calls_with(const std::string& role, const std::string& needle) const;
    // Pid of each running emulator stand-in (from its discovery file).
    std::vector<int> emulator_pids() const;

private:
    void write_sdk();
    nlohmann::json scenario() const;

    os::Path root_;
    testing::FakeTools tools_;
    std::array<std::unique_ptr<testing::FakeScrcpyServer>, kServers> servers_;
};

// ---------------------------------------------------------------- processes

struct ProcessInfo {
    int pid = 0;
    int pgid = 0;
    std::string command;
};
// Live (not zombie) processes whose environment holds NAME=value.
std::vector<ProcessInfo> processes_marked(const std::string& name, const std::string& value);
// Live processes in any of these process groups.
std::vector<ProcessInfo> processes_in_groups(const std::set<int>& groups);
std::string describe(const std::vector<ProcessInfo>& processes);
// Whether the process runs (a zombie does not).
bool process_alive(int pid);
// Kills (SIGKILL) what the test left behind: processes carrying the marker.
void kill_marked(const std::string& name, const std::string& value);

// ---------------------------------------------------------------- control bytes

// One control message as the page writes it (key 14, scroll 21, touch 32 bytes).
struct ControlMessage {
    int type = -1;
    int action = 0;
    std::uint64_t pointer = 0;
    std::uint32_t x = 0, y = 0;
    std::uint16_t width = 0, height = 0;
    std::uint16_t pressure = 0;
    std::uint32_t keycode = 0;
    std::vector<std::uint8_t> bytes;
};
// Splits the control stream into messages; an unknown type ends it with an error text.
std::vector<ControlMessage> parse_control(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

// ---------------------------------------------------------------- timing

class TimingTable {
public:
    void add(std::string what, std::chrono::milliseconds took, std::string target = {});
    // Printed to stdout (ctest keeps it) and written beside the screenshots.
    void print(const std::string& title, const os::Path& file) const;

private:
    struct Row {
        std::string what;
        std::chrono::milliseconds took;
        std::string target;
    };
    std::vector<Row> rows_;
};

}  // namespace orvane::simulated
