#include "android/phone_session.hpp"

#include <optional>
#include <utility>

#include "android/adb.hpp"
#include "android/avd_files.hpp"
#include "android/device_setup.hpp"
#include "android/emulator_exit.hpp"
#include "android/emulator_process.hpp"
#include "android/sdk_download.hpp"
#include "android/home_launcher.hpp"
#include "android/phone_state.hpp"
#include "android/sdk_manifest.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/window_labels.hpp"

namespace orvane {

namespace {

constexpr std::string_view kNotPreparedText = "请先准备安卓环境";
constexpr std::string_view kNotConnectedText = "手机尚未连接";
constexpr std::string_view kBootTimeoutText = "Android 在等待连接时超时。请重新连接，或退出奥凡后再打开。";
constexpr std::string_view kApplyFailedText = "应用失败，请查看手机窗口";

Status quit_error() { return err(std::string(kQuitText)); }

// The session's quick queries: a quit starts no further tool and ends the running one.
ToolLimits session_tools(const Shared& shared) {
    ToolLimits limits;
    limits.stop = &shared.quitting_flag;
    return limits;
}

// What one run keeps while it boots the emulator.
struct Boot {
    EmulatorPrefs options;
    std::string avd;
    std::string gpu;
    bool cold_boot = false;
    bool gpu_fallback = false;
    bool snapshot_fallback = false;
    // An emulator of this run is there (launched or found) and has not been
    // seen to end: a failed restart run then leaves it for the next start.
    bool emulator_left = false;
};

EmulatorLaunchOptions launch_options(const Shared& shared, const Boot& boot, bool cold) {
    EmulatorLaunchOptions o;
    o.sdk_root = shared.sdk_root;
    o.avd_home = shared.avd_home;
    o.data_root = shared.data_root;
    o.emulator_prefs = boot.options;
    o.gpu = boot.gpu;
    o.cold = cold;
    return o;
}

DeviceEnv device_env(const SessionRequest& r, const SessionServices& services) {
    DeviceEnv env;
    env.sdk_root = r.shared.sdk_root;
    env.data_root = r.shared.data_root;
    // A pointer rather than a copy, so that a quit raised during set-up can be seen there.
    env.quitting = &r.shared.quitting_flag;
    env.stage = [app = r.app](std::string_view text) { (void)emit_stage(app, text); };
    env.warn = warn_to_stderr;
    env.clock = services.clock;
    return env;
}

Result<Boot> boot_emulator(SessionRequest& r) {
    Shared& shared = r.shared;
    Boot boot;
    boot.options = normalize_emulator_prefs(shared.prefs.lock()->emulator);
    if (auto invalid = validate_emulator_prefs(boot.options)) return err(*invalid);
    auto changed = write_avd_files(shared.avd_home, boot.options);
    if (!changed) return err(changed.error());
    boot.avd = avd_name_of(boot.options.image);

    const auto running = find_emulator_serial(shared.sdk_root, boot.avd, &shared.quitting_flag);
    const bool auto_gpu = boot.options.gpu_mode == GpuMode::auto_;
    boot.gpu = auto_gpu && !running ? "host" : std::string(name_of(boot.options.gpu_mode));
    boot.gpu_fallback = auto_gpu && !running;
    const ToolLimits tools = session_tools(shared);
    if (running && !run_adb(shared.sdk_root, *running, {"shell", "getprop", "sys.boot_completed"}, tools)) {
        (void)run_adb(shared.sdk_root, *running, {"reconnect"}, tools);
    }

    {
        // Held through the launch, so that a quit's emulator stop sees the new child.
        auto child = shared.emulator_child.lock();
        if (shared.quitting()) return err(std::string(kQuitText));
        boot.cold_boot = r.restart || *changed || !boot.options.quick_boot;
        if (!running) {
            bool alive = false;
            if (*child) {
                auto polled = (*child)->try_wait();
                alive = polled && !polled->has_value();
            }
            if (!alive) {
                auto launched = launch_emulator(launch_options(shared, boot, boot.cold_boot));
                if (!launched) return err(launched.error());
                *child = std::move(*launched);  // an older child's handles close; its process is not ended
            }
        }
    }
    boot.snapshot_fallback = !running && !boot.cold_boot;
    boot.emulator_left = true;
    return boot;
}

// Starts the emulator again after a failed boot; the first log is kept as `kept_log`.
Status relaunch(SessionRequest& r, Boot& boot, std::optional<os::Child>& child, std::string_view kept_log,
                std::string_view stage_text) {
    // `child` is the value guarded by emulator_child, and wait_for_boot holds that lock during the
    // call, so nothing here may take it again. The log is copied first because launch_emulator
    // empties emulator.log.
    Shared& shared = r.shared;
    (void)os::copy_file(shared.data_root / "emulator.log", shared.data_root / kept_log);
    remove_boot_snapshot(shared.avd_home, boot.avd);
    (void)emit_stage(r.app, stage_text);
    auto launched = launch_emulator(launch_options(shared, boot, true));
    if (!launched) return err(launched.error());
    child = std::move(*launched);
    boot.cold_boot = true;
    return {};
}

Result<std::string> wait_for_boot(SessionRequest& r, const SessionServices& services, Boot& boot) {
    Shared& shared = r.shared;
    const SessionClock& clock = services.clock;
    auto start = clock.now();
    long long last_progress = 0;
    for (;;) {
        if (clock.now() - start >= kBootLimit) return err(std::string(kBootTimeoutText));
        if (shared.quitting()) return err(std::string(kQuitText));

        auto serial = find_emulator_serial(shared.sdk_root, boot.avd, &shared.quitting_flag);
        if (serial) {
            auto booted = run_adb(shared.sdk_root, *serial, {"shell", "getprop", "sys.boot_completed"},
                                  session_tools(shared));
            if (booted && *booted == "1") return *serial;
        }
        long long s = elapsed_seconds(clock, start);
        if (auto text = boot_progress_text(s, last_progress, serial.has_value(), boot.cold_boot)) {
            (void)emit_stage(r.app, *text);
            last_progress = s;
        }

        {
            auto child = shared.emulator_child.lock();
            if (*child) {
                auto polled = (*child)->try_wait();
                if (!polled) return err(polled.error().text);
                if (polled->has_value()) {
                    const os::ExitStatus status = **polled;
                    if (find_emulator_serial(shared.sdk_root, boot.avd, &shared.quitting_flag)) {
                        // Another process of the device lives on: wait for it instead.
                        child->reset();
                        boot.snapshot_fallback = boot.gpu_fallback = false;
                    } else if (boot.snapshot_fallback && !shared.quitting()) {
                        boot.emulator_left = false;  // until the relaunch succeeds
                        if (auto again = relaunch(r, boot, *child, "emulator-snapshot.log",
                                                  "快照恢复失败，正在冷启动 Android（约需 30–60 秒）…");
                            !again) {
                            return err(again.error());
                        }
                        boot.snapshot_fallback = false;
                        boot.emulator_left = true;
                        start = clock.now();
                        last_progress = 0;
                    } else if (boot.gpu_fallback && !shared.quitting()) {
                        boot.gpu = "auto";
                        boot.emulator_left = false;
                        if (auto again = relaunch(r, boot, *child, "emulator-host.log", "正在自动选择图形渲染模式…");
                            !again) {
                            return err(again.error());
                        }
                        boot.gpu_fallback = false;
                        boot.emulator_left = true;
                        start = clock.now();
                        last_progress = 0;
                    } else if (shared.quitting()) {
                        // The quit's stop ended it: nothing to explain.
                        boot.emulator_left = false;
                        return err(std::string(kQuitText));
                    } else {
                        boot.emulator_left = false;
                        auto log = os::read_file(shared.data_root / "emulator.log");
                        auto verdict = classify_emulator_exit(log ? std::optional<std::string>(*log) : std::nullopt,
                                                              status, os::path_text(shared.data_root), accel_host());
                        if (verdict.accel_required) (void)emit_accel_required(r.app, *verdict.accel_required);
                        return err(std::move(verdict.text));
                    }
                }
            }
        }
        clock.sleep(kBootPoll);
    }
}

// Phases D to F of a full run: SDK, emulator, boot wait; the booted serial.
// `emulator_left` tells, after a failure, whether an emulator of this run is
// still there (booting, or not looked at).
Result<std::string> bring_up(SessionRequest& r, const SessionServices& services, AndroidImage image,
                             bool& emulator_left) {
    Shared& shared = r.shared;
    if (shared.quitting()) return err(std::string(kQuitText));
    if (!sdk_ready(shared.sdk_root, image)) {
        if (!r.prepare && !r.restart) return err(std::string(kNotPreparedText));
        if (auto prepared = services.prepare_sdk(r.app, shared.sdk_root, image); !prepared) {
            return err(prepared.error());
        }
    }
    (void)emit_stage(r.app, "正在启动 Android…");
    auto boot = boot_emulator(r);
    if (!boot) return err(boot.error());
    auto serial = wait_for_boot(r, services, *boot);
    emulator_left = boot->emulator_left;
    return serial;
}

Status display(SessionRequest& r, const SessionServices& services, const std::string& serial) {
    return services.run_display(r.app, serial, r.video, r.audio);
}

}  // namespace

SessionServices default_session_services() {
    SessionServices s;
    s.prepare_sdk = [](const shell::App& app, const os::Path& sdk_root, AndroidImage image) -> Status {
        return prepare_sdk(app, sdk_root, image);
    };
    s.run_display = [](const shell::App&, const std::string&, const shell::Channel&, const shell::Channel&) -> Status {
        return err("command `start`: the display is not part of this build");
    };
    s.clock = real_session_clock();
    return s;
}

SessionServices session_services(const shell::App& app) {
    SessionServices s = default_session_services();
    if (auto stored = app.state<SessionServices>()) {
        if (stored->prepare_sdk) s.prepare_sdk = stored->prepare_sdk;
        if (stored->run_display) s.run_display = stored->run_display;
        // Taken only as a pair: `now` from one clock with `sleep` from another would break the
        // boot limit's arithmetic.
        if (stored->clock.now && stored->clock.sleep) s.clock = stored->clock;
    }
    return s;
}

Status run_phone_session(SessionRequest& r, const SessionServices& services) {
    Shared& shared = r.shared;
    // A. The image of this run.
    const AndroidImage image = shared.prefs.lock()->emulator.image;

    // B. Reconnect: only the display again.
    if (r.reconnect) {
        (void)r.app.emit_signal_to(kPhoneLabel, events::reset_stream);
        (void)emit_stage(r.app, "正在应用新画面流参数…");
        auto serial = shared.device_serial.get();
        if (!serial) return err(std::string(kNotConnectedText));
        return display(r, services, *serial);
    }

    // C. Restart: stop the emulator first.
    if (r.restart) {
        (void)r.app.emit_signal_to(kPhoneLabel, events::reset_stream);
        (void)emit_stage(r.app, "正在重启 Android…");
        Status stopped;
        {
            std::lock_guard device(shared.device_lock);
            stopped = stop_emulator(shared);
            shared.phone_state.set(PhoneState::active);
        }
        if (!stopped) {
            r.final_state = PhoneState::restart_pending;
            return stopped;
        }
    }

    // D-F. A restart run that fails before the phone has booted, with no
    // emulator of its own left (preparation or the settings failed, the launch
    // failed, the emulator exited), leaves the restart pending, so the next
    // start prepares and boots anew. One whose emulator still boots (the boot
    // wait timed out, the look at the child failed) does not: the next start
    // reuses that emulator instead of stopping it and timing out again.
    bool emulator_left = false;
    auto serial = bring_up(r, services, image, emulator_left);
    if (!serial) {
        if (r.restart && !emulator_left) r.final_state = PhoneState::restart_pending;
        return err(serial.error());
    }

    // G. The booted device. Each step starts no tool once the program quits.
    DeviceEnv env = device_env(r, services);
    if (auto set_up = device_setup(env, *serial); !set_up) return set_up;
    if (shared.quitting()) return quit_error();
    if (auto home = ensure_home_launcher(env, *serial); !home) return home;

    // H. The display. A quit during set-up ends here rather than starting it.
    if (shared.quitting()) return quit_error();
    shared.device_serial.set(*serial);
    return display(r, services, *serial);
}

Status start_blocking(const shell::App& app, bool prepare, const shell::Channel& video, const shell::Channel& audio,
                      const SessionRun& run) {
    Shared& shared = managed_state(app);
    bool restart = false;
    {
        // Decision and claim happen under one lock, so of two `start` calls at the same moment the
        // second decides on the state the first has written.
        auto state = shared.phone_state.lock();
        StartDecision d = decide_start(*state);
        if (d.refused) return err(std::string(kPhoneBusyText));
        restart = d.restart;
        *state = PhoneState::active;
    }
    // The values follow the field order of SessionRequest: the first false is `reconnect`, and
    // `restart` comes after `app`. Reordering the fields could swap flags without a compile error.
    SessionRequest request{shared, false, app, restart, PhoneState::idle, prepare, video, audio};

    // Whatever ends the call, a run that throws included, phone_state never
    // stays `active`: it takes the run's final state.
    struct StateGuard {
        Shared& shared;
        // A reference, so the guard stores the final state as the run left it. `guard` is declared
        // after `request` and is therefore destroyed before it.
        const SessionRequest& request;
        bool armed = true;
        ~StateGuard() {
            if (armed) shared.phone_state.set(request.final_state);
        }
    } guard{shared, request};

    for (;;) {
        // Reset for each run, or a restart_pending left by an earlier run would outlive a later
        // one that went well.
        request.final_state = PhoneState::idle;
        Status result = run(request);
        // Held from the decision to the write of the new state, so a request cannot arrive in
        // between and be overwritten. Each `continue` releases it before the next run.
        auto state = shared.phone_state.lock();
        switch (decide_after_run(*state, shared.quitting())) {
            case AfterRun::restart:
                request.restart = true;
                request.reconnect = false;
                *state = PhoneState::active;
                continue;
            case AfterRun::reconnect:
                request.reconnect = true;
                request.restart = false;
                *state = PhoneState::active;
                continue;
            case AfterRun::finish:
                break;
        }
        *state = request.final_state;
        // phone_state is already written. Once the lock is released another `start` may claim the
        // phone, and an armed guard could then overwrite that claim.
        guard.armed = false;
        // Sent only for a repeated run. A failed first run is told through the returned result
        // alone.
        if ((request.restart || request.reconnect) && !result) (void)emit_emulator_status(app, kApplyFailedText);
        return result;
    }
}

Status start_blocking(const shell::App& app, bool prepare, const shell::Channel& video, const shell::Channel& audio) {
    // Looked up once, so all runs of this call share the same services. The lambda may hold a
    // reference because the inner call returns only after its last run.
    const SessionServices services = session_services(app);
    return start_blocking(app, prepare, video, audio,
                          [&services](SessionRequest& r) { return run_phone_session(r, services); });
}

}  // namespace orvane
