/*
 * Builds a fake Android SDK on disk and answers the program's adb and emulator calls from a table
 * of rules, so scenarios run without a real phone image. Construction starts the fake scrcpy
 * servers, writes the SDK tree, then hands the tools a scenario that carries the servers' ports.
 * The program under test reaches all this through the variables of program_env(), and the tests
 * then read back journalled calls, server events and pid files. The free functions below find and
 * kill a run's processes through /proc, decode the recorded control bytes and print a table of
 * timings.
 */
#include "simulated/simulated_android.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "android/home_launcher.hpp"
#include "android/process_helpers.hpp"

namespace orvane::simulated {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The environment variable wins over the path compiled in, so a built test binary can be pointed
// at another source tree.
os::Path source_dir() { return os::path_from_utf8(os::env_var("ORVANE_SOURCE_DIR").value_or(ORVANE_SOURCE_DIR)); }

// The `check` files the program's manifest names for this host (linux-x64)
// and the x86_64 system images: what the program looks at to call an SDK ready.
std::vector<std::string> manifest_checks() {
    // An unreadable manifest gives no checks at all, and write_sdk() then writes no placeholder
    // files; malformed JSON throws out of the constructor instead.
    auto text = os::read_file(source_dir() / "resources" / "sdk_manifest.json.in");
    if (!text) return {};
    const json manifest = json::parse(*text);
    std::vector<std::string> checks;
    for (const auto& row : manifest["common"]["linux-x64"]) checks.push_back(row["check"]);
    for (const auto& [name, abis] : manifest["images"].items()) {
        (void)name;
        if (abis.contains("x86_64")) checks.push_back(abis["x86_64"]["check"]);
    }
    return checks;
}

// Puts the device selector before the arguments, so {"shell", "wm", "size"} becomes -s emulator-*
// shell wm size. Rules therefore list only what follows the serial, and a call made without -s
// does not fit them.
json adb_rule(std::vector<std::string> args, json answer) {
    answer["role"] = "adb";
    std::vector<std::string> full = {"-s", "emulator-*"};
    full.insert(full.end(), args.begin(), args.end());
    answer["args"] = full;
    return answer;
}

}  // namespace

SimulatedAndroid::SimulatedAndroid(const os::Path& root) : root_(root), tools_(root) {
    testing::FakeScrcpyOptions direct_server;
    direct_server.video = false;
    for (auto& s : servers_) s = std::make_unique<testing::FakeScrcpyServer>(direct_server);
    write_sdk();
    // Comes after the servers are created, because scenario() dereferences each one to put its
    // port into a forward rule.
    tools_.set_scenario(scenario());
}

SimulatedAndroid::~SimulatedAndroid() {
    for (auto& s : servers_) s->stop();
}

void SimulatedAndroid::write_sdk() {
    const os::Path sdk = tools_.sdk_root();
    // The placeholders go in before the tools: should a check name the emulator's own path, the
    // script written at the end has to replace the placeholder, not the other way round.
    for (const auto& check : manifest_checks()) {
        const os::Path file = sdk / os::path_from_utf8(check);
        (void)os::create_dirs(file.parent_path());
        (void)os::write_file(file, "simulated\n");
    }
    tools_.install_adb();
    // The emulator: the fake tool plays it, and beside it, in its process
    // group, runs its screen, which ends with it.
    const os::Path core = tools_.install(sdk / "emulator", "emulator-core");
    const os::Path screen = source_dir() / "tests" / "simulated" / "emulator_screen.py";
    std::string script = "#!/bin/sh\n";
    // $$ is the shell's own pid, and the exec on the next line keeps that pid for the fake
    // emulator. The screen is thus told the emulator's pid before the emulator runs. It must be
    // started in the background and first, since nothing after an exec is reached.
    script += "/usr/bin/python3 '" + os::path_text(screen) + "' --emulator-pid $$ --work-dir '" +
              os::path_text(root_ / "screen-stubs") + "' -- \"$@\" &\n";
    script += "ORVANE_FAKE_ROLE=emulator exec '" + os::path_text(core) + "' \"$@\"\n";
    const os::Path emulator = sdk / "emulator" / "emulator";
    (void)os::write_file(emulator, script);
    ::chmod(os::path_text(emulator).c_str(), 0755);
    (void)os::create_dirs(root_ / "run");
}

json SimulatedAndroid::scenario() const {
    const std::string home(home_package);
    // Order matters here: a rule with a narrower pattern or a "when" stands before the broader one
    // that would also fit the same call, such as the home APK before *.apk.
    json rules = json::array();
    // Boot waits for the screen (see emulator_screen.py); then the fake's own boot time.
    rules.push_back(adb_rule({"shell", "getprop", "sys.boot_completed"},
                             {{"when", {{"screen:{serial}", ""}}}, {"stdout", "\n"}}));
    rules.push_back(adb_rule({"shell", "settings", "get", "system", "system_locales"}, {{"stdout", "zh-CN\n"}}));
    rules.push_back(adb_rule({"shell", "cmd", "wifi", "status"},
                             {{"stdout", "Wifi is enabled\nWifi is connected to \"AndroidWifi\"\n"}}));
    rules.push_back(adb_rule({"shell", "wm", "size"},
                             {{"stdout", "Physical size: " + std::to_string(kPhysicalWidth) + "x" +
                                             std::to_string(kPhysicalHeight) + "\n"}}));
    // The home-screen app: absent until installed, then current and the home.
    rules.push_back(adb_rule({"shell", "dumpsys", "package", home},
                             {{"when", {{"home", "installed"}}},
                              {"stdout", "Packages:\n  Package [" + home + "]:\n    versionCode=3 minSdk=30\n"}}));
    rules.push_back(adb_rule({"shell", "dumpsys", "package", home}, {{"stdout", "\n"}}));
    // Setting "home" is what switches the package and role queries from their empty answers to the
    // installed ones. Other APKs set "dropped" instead, so installing one leaves the home app's
    // state alone.
    rules.push_back(adb_rule({"install", "-r", "*" + std::string(kHomeApkFile)},
                             {{"set", {{"home", "installed"}}}, {"stdout", "Performing Streamed Install\nSuccess\n"}}));
    rules.push_back(adb_rule({"install", "-r", "*.apk"},
                             {{"set", {{"dropped", "installed"}}}, {"stdout", "Performing Streamed Install\nSuccess\n"}}));
    rules.push_back(adb_rule({"shell", "cmd", "role", "get-role-holders", "**"},
                             {{"when", {{"home", "installed"}}}, {"stdout", home + "\n"}}));
    rules.push_back(adb_rule({"shell", "cmd", "role", "get-role-holders", "**"}, {{"stdout", "\n"}}));
    rules.push_back(adb_rule({"shell", "monkey", "**"}, {{"stdout", "Events injected: 1\n"}}));
    rules.push_back(adb_rule({"shell", "am", "**"}, {{"stdout", "Starting: Intent\n"}}));
    // Each forward leads to its own fake server; the server's launcher runs until it is ended.
    for (std::size_t n = 0; n < kServers; ++n) {
        // Each rule serves one call, so the first forward gets the port of server 0, the second
        // that of server 1, up to kServers. connected_server() relies on this order.
        rules.push_back(adb_rule({"forward", "tcp:0", "localabstract:scrcpy_*"},
                                 {{"times", 1}, {"stdout", servers_[n]->port_text() + "\n"}}));
    }
    // The delay is 3,600,000 ms, an hour, which outlasts the waits of a scenario.
    rules.push_back(adb_rule({"shell", "CLASSPATH=*", "app_process", "**"},
                             {{"stdout", "[server] INFO: Device: simulated\n"}, {"delay_ms", 3'600'000}}));
    return json{{"emulator", {{"boot_ms", 1500},
                              {"output", json::array({{{"stream", "stdout"}, {"text", "INFO    | simulated emulator\n"}}})}}},
                {"rules", rules},
                {"default", {{"exit", 0}}}};
}

// XDG_RUNTIME_DIR points into this instance's root, and emulator_pids() looks for the running
// emulators' files under that same folder.
Env SimulatedAndroid::program_env() const {
    const std::string sdk = os::path_text(tools_.sdk_root());
    return {{"ANDROID_HOME", sdk}, {"ANDROID_SDK_ROOT", sdk}, {"XDG_RUNTIME_DIR", os::path_text(root_ / "run")}};
}

// Servers are handed out in rising order, so the highest index with a "control" event is the
// latest connection. None when no control connection was made yet.
std::optional<std::size_t> SimulatedAndroid::connected_server() const {
    std::optional<std::size_t> last;
    for (std::size_t n = 0; n < kServers; ++n) {
        auto events = servers_[n]->events();
        if (std::find(events.begin(), events.end(), "control") != events.end()) last = n;
    }
    return last;
}

// The needle must equal a whole argument; a part of one does not count.
std::vector<std::vector<std::string>> SimulatedAndroid::calls_with(const std::string& role,
                                                                   const std::string& needle) const {
    std::vector<std::vector<std::string>> out;
    for (auto& call : tools_.calls(role))
        if (std::find(call.begin(), call.end(), needle) != call.end()) out.push_back(call);
    return out;
}

std::vector<int> SimulatedAndroid::emulator_pids() const {
    std::vector<int> pids;
    auto names = os::list_dir(root_ / "run" / "avd" / "running");
    if (!names) return pids;
    for (const auto& name : *names) {
        int pid = 0;
        // sscanf returns 1 as soon as the number is read, whatever follows it. For
        // "pid_42.ini.lock" it still yields 42, and only the ends_with test rejects the name.
        if (std::sscanf(name.c_str(), "pid_%d.ini", &pid) == 1 && name.ends_with(".ini")) pids.push_back(pid);
    }
    return pids;
}

// ---------------------------------------------------------------- processes

namespace {

// A process that has gone, or is a zombie, counts as absent, so a killed child not yet reaped is
// not reported as alive.
std::optional<ProcessInfo> process_info(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command may itself hold spaces and parentheses, hence the first "(" and the last ")".
    // From "42 (a) b) S 1 40" come the command "a) b" and, two characters past the last
    // parenthesis, the fields S, 1 and 40.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int ppid = 0, pgid = 0;
    rest >> state >> ppid >> pgid;
    if (state == 'Z' || state == 'X') return std::nullopt;
    return ProcessInfo{pid, pgid, text.substr(open + 1, close - open - 1)};
}

template <class F>
std::vector<ProcessInfo> scan(F&& keep) {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        // A process may end between the listing and this read; it is then skipped.
        auto info = process_info(pid);
        if (info && keep(*info)) out.push_back(*info);
    }
    return out;
}

}  // namespace

std::vector<ProcessInfo> processes_marked(const std::string& name, const std::string& value) {
    const std::string marker = name + "=" + value;
    return scan([&](const ProcessInfo& p) {
        std::ifstream env("/proc/" + std::to_string(p.pid) + "/environ", std::ios::binary);
        std::string entry;
        // Entries in environ end with a NUL. Comparing whole entries keeps the value "run.12" from
        // matching "run.123". An environ that cannot be opened yields no entries, hence no match.
        while (std::getline(env, entry, '\0'))
            if (entry == marker) return true;
        return false;
    });
}

std::vector<ProcessInfo> processes_in_groups(const std::set<int>& groups) {
    return scan([&](const ProcessInfo& p) { return groups.count(p.pgid) != 0; });
}

bool process_alive(int pid) { return process_info(pid).has_value(); }

std::string describe(const std::vector<ProcessInfo>& processes) {
    std::string out;
    for (const auto& p : processes)
        out += std::to_string(p.pid) + " (" + p.command + ", group " + std::to_string(p.pgid) + ") ";
    return out.empty() ? "none" : out;
}

void kill_marked(const std::string& name, const std::string& value) {
    // Works on one snapshot of the processes and does not wait for them to end.
    for (const auto& p : processes_marked(name, value)) ::kill(p.pid, SIGKILL);
}

// ---------------------------------------------------------------- control bytes

std::vector<ControlMessage> parse_control(const std::vector<std::uint8_t>& b, std::string* error) {
    // Reads n bytes, highest first: 00 00 04 38 gives 1080. It checks no bounds, so it may be
    // called only after the size test below has passed.
    auto be = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
        return v;
    };
    std::vector<ControlMessage> out;
    for (std::size_t at = 0; at < b.size();) {
        ControlMessage m;
        m.type = b[at];
        // The type alone fixes a message's length. An unknown type gets 0 and ends the parse, as
        // the start of the next message cannot be found without a length.
        const std::size_t size = m.type == 0 ? 14 : m.type == 2 ? 32 : m.type == 3 ? 21 : 0;
        if (size == 0 || at + size > b.size()) {
            // Messages decoded before this point are still returned. With 40 bytes, a type 2
            // message followed by the start of a type 0 one, the second would need bytes up to 46,
            // so the error names type 0 at byte 32. On success the string is left untouched, so
            // callers pass an empty one.
            if (error) *error = "message of type " + std::to_string(m.type) + " at byte " + std::to_string(at);
            break;
        }
        m.bytes.assign(b.begin() + at, b.begin() + at + size);
        if (m.type == 0) {
            m.action = b[at + 1];
            m.keycode = std::uint32_t(be(at + 2, 4));
        } else if (m.type == 2) {
            m.action = b[at + 1];
            m.pointer = be(at + 2, 8);
            m.x = std::uint32_t(be(at + 10, 4));
            m.y = std::uint32_t(be(at + 14, 4));
            m.width = std::uint16_t(be(at + 18, 2));
            m.height = std::uint16_t(be(at + 20, 2));
            m.pressure = std::uint16_t(be(at + 22, 2));
        } else {
            // Only type 3 gets here. It has no action or pointer, so the position starts right
            // after the type byte; its last 8 bytes are kept only in m.bytes.
            m.x = std::uint32_t(be(at + 1, 4));
            m.y = std::uint32_t(be(at + 5, 4));
            m.width = std::uint16_t(be(at + 9, 2));
            m.height = std::uint16_t(be(at + 11, 2));
        }
        out.push_back(std::move(m));
        at += size;
    }
    return out;
}

// ---------------------------------------------------------------- timing

void TimingTable::add(std::string what, std::chrono::milliseconds took, std::string target) {
    rows_.push_back({std::move(what), took, std::move(target)});
}

void TimingTable::print(const std::string& title, const os::Path& file) const {
    std::ostringstream text;
    text << "\n" << title << "\n";
    char line[160];
    std::snprintf(line, sizeof line, "  %-44s %10s   %s\n", "step", "took", "target");
    text << line;
    for (const auto& r : rows_) {
        // Seven digits and " ms" fill the ten columns of the header's "took". A row longer than
        // the buffer is cut, so step names and targets should stay short.
        std::snprintf(line, sizeof line, "  %-44s %7lld ms   %s\n", r.what.c_str(), (long long)r.took.count(),
                      r.target.c_str());
        text << line;
    }
    std::cout << text.str() << std::flush;
    (void)os::write_file(file, text.str());
}

}  // namespace orvane::simulated
