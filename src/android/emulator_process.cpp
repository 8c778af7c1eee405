#include "android/emulator_process.hpp"

#include <algorithm>
#include <thread>

#include "android/adb.hpp"
#include "android/avd_files.hpp"
#include "state/shared_state.hpp"

namespace orvane {

namespace {

constexpr std::uint32_t memory_sizes_mib[] = {2560, 3072, 4096, 5120, 6144, 8192};
constexpr std::string_view cores_memory_text = "请选择支持的 CPU 核心数和内存。";
constexpr std::string_view kernel_missing_text = "找不到自定义内核文件：";

// An image missing from this list is unknown to stop_emulator: its search passes over that
// emulator, and the name it reports is not used for removing the snapshot.
bool is_our_device(std::string_view name) {
    for (auto image : {AndroidImage::android_34, AndroidImage::android_35, AndroidImage::android_30}) {
        if (avd_name_of(image) == name) return true;
    }
    return false;
}

// First line of an "emu avd name" answer, trimmed; none when the call failed.
std::optional<std::string> ask_avd_name(const os::Path& sdk_root, std::string_view serial,
                                        const ToolLimits& limits = {}) {
    auto answer = run_adb(sdk_root, serial, {"emu", "avd", "name"}, limits);
    if (!answer) return std::nullopt;
    auto lines = split_lines(*answer);
    if (lines.empty()) return std::string();
    return std::string(trim_white_space(lines.front()));
}

struct FoundEmulator {
    std::string serial;
    std::string device_name;
};

// Walks "adb devices" and asks each emulator for its virtual device; the first
// whose name `accept` takes. `limits()` gives the bounds of each adb call.
template <class Accept, class Limits>
std::optional<FoundEmulator> search_emulators(const os::Path& sdk_root, Accept accept, Limits limits) {
    auto listed = run_captured(adb_command(sdk_root).arg("devices"), limits());
    if (!listed) return std::nullopt;
    for (auto line : split_lines(*listed)) {
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        auto serial = line.substr(0, tab);
        if (serial.size() < 9 || !serial.starts_with("emulator-")) continue;
        auto name = ask_avd_name(sdk_root, serial, limits());
        if (name && accept(*name)) return FoundEmulator{std::string(serial), *name};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> emulator_args(const EmulatorLaunchOptions& o) {
    const EmulatorPrefs& p = o.emulator_prefs;
    std::vector<std::string> a = {"-avd", std::string(avd_name_of(p.image))};
    a.push_back(p.render_pipeline == RenderPipeline::direct ? "-qt-hide-window" : "-no-window");
    a.insert(a.end(), {"-gpu", o.gpu, "-no-boot-anim", "-no-metrics", "-crash-report-mode", "never", "-timezone",
                       "Asia/Shanghai", "-cores", std::to_string(p.cpu_cores), "-memory",
                       std::to_string(p.memory_mib)});
    if (p.custom_kernel) a.insert(a.end(), {"-kernel", *p.custom_kernel});
    // With quick boot on, a cold launch skips only the load and may still save a snapshot at exit
    // for the next start. With quick boot off both flags are given, whatever `cold` says.
    if (o.cold || !p.quick_boot) {
        a.push_back("-no-snapshot-load");
        if (!p.quick_boot) a.push_back("-no-snapshot-save");
    }
    return a;
}

Command emulator_command(const EmulatorLaunchOptions& o) {
    std::string file = "emulator";
    file += os::host().exe_suffix;
    Command cmd(o.sdk_root / "emulator" / file);
    cmd.args = emulator_args(o);
    std::string sdk = os::path_text(o.sdk_root);
    cmd.env_var("ANDROID_HOME", sdk)
        .env_var("ANDROID_SDK_ROOT", sdk)
        .env_var("ANDROID_AVD_HOME", os::path_text(o.avd_home))
        .env_var("ANDROID_EMULATOR_WAIT_TIME_BEFORE_KILL", "15");
    cmd.output = os::Stdio::file;
    cmd.output_file = o.data_root / "emulator.log";
    cmd.own_group = true;
    // Unlike the tools, the emulator runs on if the program crashes: the next
    // start takes it over, and a quit stops it.
    cmd.outlives_program = true;
    return cmd;
}

Result<os::Child> launch_emulator(const EmulatorLaunchOptions& options) {
    Command cmd = emulator_command(options);
    // Created anew here so that a log that cannot be written fails before the
    // emulator starts, whatever the process facility does with an existing file.
    if (auto made = os::write_file(cmd.output_file, ""); !made) return err(made.error().text);
    auto child = os::Child::spawn(cmd);
    if (!child) return err(child.error().text);
    return std::move(*child);
}

std::optional<std::string> find_emulator_serial(const os::Path& sdk_root, std::string_view device_name,
                                                const std::atomic<bool>* stop) {
    ToolLimits limits;
    limits.stop = stop;
    auto found = search_emulators(
        sdk_root, [&](std::string_view name) { return name == device_name; }, [&] { return limits; });
    if (!found) return std::nullopt;
    return found->serial;
}

std::optional<std::uint16_t> console_port(std::string_view serial) {
    static constexpr std::string_view prefix = "emulator-";
    if (!serial.starts_with(prefix)) return std::nullopt;
    auto rest = serial.substr(prefix.size());
    // One sign is dropped: "emulator-+5554" gives 5554, while "emulator-+" has nothing left and
    // gives none.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit also prevents overflow: a step starts from at most 65535, so it
        // reaches at most 655359. "emulator-65536" fails on its last digit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool console_port_closed(std::uint16_t port) {
    // A refused connection and one that times out both count as closed. An open one serves only as
    // a probe and is closed at once.
    auto s = os::Socket::connect("127.0.0.1", port, std::chrono::milliseconds(200));
    if (!s) return true;
    s->close();
    return false;
}

Status stop_emulator(Shared& shared, StopTiming timing) {
    std::optional<std::string> remembered = shared.device_serial.take();
    // The deadline bounds the whole stop, adb's answers included: a quit
    // waits for it, and a wedged adb must not multiply the wait.
    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    auto adb_limits = [&] {
        ToolLimits limits;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        limits.timeout = std::clamp(left, std::chrono::milliseconds(0), limits.timeout);
        return limits;
    };

    // The device whose snapshot may go is the one being stopped: the name the
    // emulator gives, when it answers with one of ours; else the image in the
    // settings.
    std::optional<std::string> serial = remembered;
    std::optional<std::string> stopped_device;
    if (remembered) {
        if (auto name = ask_avd_name(shared.sdk_root, *remembered, adb_limits()); name && is_our_device(*name)) {
            stopped_device = *name;
        }
    } else if (auto found = search_emulators(shared.sdk_root, is_our_device, adb_limits)) {
        serial = found->serial;
        stopped_device = found->device_name;
    }
    AndroidImage image = shared.prefs.lock()->emulator.image;
    if (!stopped_device) stopped_device = std::string(avd_name_of(image));

    // The child's lock is held for each look at it, never across the pauses,
    // so other threads (a session polling its emulator) are not held up.
    auto kill_ours = [&] {
        auto child = shared.emulator_child.lock();
        if (*child) kill_child(**child);
    };
    bool timed_out = false;
    if (!serial) {
        kill_ours();
    } else {
        (void)run_adb(shared.sdk_root, *serial, {"emu", "kill"}, adb_limits());
        auto port = console_port(*serial);
        for (;;) {
            bool child_gone = true;
            {
                auto child = shared.emulator_child.lock();
                if (*child) {
                    auto polled = (*child)->try_wait();
                    if (!polled) return err(polled.error().text);
                    child_gone = polled->has_value();
                }
            }
            bool port_gone = !port || console_port_closed(*port);
            if (child_gone && port_gone) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                kill_ours();
                break;
            }
            std::this_thread::sleep_for(timing.pass);
        }
    }
    shared.emulator_child.lock()->reset();
    if (!remembered || timed_out) remove_boot_snapshot(shared.avd_home, *stopped_device);
    if (timed_out) return err(std::string(stop_timed_out_text));
    return {};
}

EmulatorPrefs normalize_emulator_prefs(EmulatorPrefs prefs) {
    if (prefs.custom_kernel) {
        std::string trimmed(trim_white_space(*prefs.custom_kernel));
        if (trimmed.empty()) {
            prefs.custom_kernel.reset();
        } else {
            prefs.custom_kernel = std::move(trimmed);
        }
    }
    return prefs;
}

std::optional<std::string> validate_emulator_prefs(const EmulatorPrefs& prefs, std::uint32_t processors) {
    // The limit is the smaller of the processor count and 8: with 4 processors 5 cores are
    // refused, with 16 processors 9 are.
    std::uint32_t max_cores = std::min<std::uint32_t>(processors, 8);
    if (prefs.cpu_cores < 1 || prefs.cpu_cores > max_cores) return std::string(cores_memory_text);
    if (std::find(std::begin(memory_sizes_mib), std::end(memory_sizes_mib), prefs.memory_mib) ==
        std::end(memory_sizes_mib)) {
        return std::string(cores_memory_text);
    }
    // The path is tested as it stands, so normalize_emulator_prefs must run first or a stray space
    // makes an existing file look missing.
    if (prefs.custom_kernel && !os::is_regular_file(os::path_from_utf8(*prefs.custom_kernel))) {
        return std::string(kernel_missing_text) + *prefs.custom_kernel;
    }
    return std::nullopt;
}

std::optional<std::string> validate_emulator_prefs(const EmulatorPrefs& prefs) {
    return validate_emulator_prefs(prefs, processor_count());
}

}  // namespace orvane
