// The program's application shell in-process (headless backend, the real
// dispatcher and quit) around a Shared whose SDK folder holds the fake tool
// as adb and emulator, with stand-ins for the SDK download and the display
// until a test replaces them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "android/adb.hpp"
#include "android/avd_files.hpp"
#include "android/emulator_process.hpp"
#include "android/phone_session.hpp"
#include "android/sdk_manifest.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "integration/session/session_support.hpp"
#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "support/wait_until.hpp"
#include "support/app_harness.hpp"

namespace orvane::testing {

// Two ends of one loopback connection.
struct SocketPair {
    os::Socket a, b;
};
inline SocketPair socket_pair() {
    auto listener = os::Listener::bind_loopback(0);
    EXPECT_TRUE(listener);
    auto client = os::Socket::connect("127.0.0.1", listener->port(), std::chrono::seconds(5));
    EXPECT_TRUE(client);
    auto server = listener->accept(std::chrono::seconds(5));
    EXPECT_TRUE(server);
    return {std::move(*server), std::move(*client)};
}

// A display as the session sees one: it publishes a stream socket unless a
// restart or reconnect is requested, and runs until that socket is shut down.
inline Status streaming_display(Shared& shared) {
    auto pair = socket_pair();
    {
        auto state = shared.phone_state.lock();
        if (*state == PhoneState::restart_requested || *state == PhoneState::reconnect_requested) return {};
        auto dup = pair.a.duplicate();
        if (!dup) return err(dup.error().text);
        shared.stream_socket.set(std::move(*dup));
    }
    std::uint8_t byte = 0;
    auto got = pair.a.recv({&byte, 1});
    (void)shared.stream_socket.take();
    return err(got ? std::string("the stream ended") : got.error().text);
}

// What the stand-ins saw.
struct ServiceLog {
    std::mutex mutex;
    std::vector<std::string> displays;  // serials
    int prepares = 0;
};

class SessionApp;
struct SessionAppOptions {
    bool sdk_ready = true;
    bool tools_installed = true;  // the fake tool as the SDK's adb and emulator
    std::function<void(SessionServices&, SessionApp&)> adjust;
};

class SessionApp {
public:
    using Options = SessionAppOptions;

    SessionApp() : SessionApp(Options{}) {}
    explicit SessionApp(Options options) {
        if (options.tools_installed) {
            fake.install_adb();
            fake.install_emulator();
        }
        EXPECT_TRUE(os::create_dirs(data_root()));
        if (options.sdk_ready) make_image();
        services.prepare_sdk = [this](const shell::App&, const os::Path&, AndroidImage) -> Status {
            std::lock_guard lock(log.mutex);
            ++log.prepares;
            return err("no download here");
        };
        services.run_display = [this](const shell::App& app, const std::string& serial, const shell::Channel&,
                                      const shell::Channel&) -> Status {
            {
                std::lock_guard lock(log.mutex);
                log.displays.push_back(serial);
            }
            return streaming_display(managed_state(app));
        };
        services.clock = real_session_clock();
        if (options.adjust) options.adjust(services, *this);

        TestApp::Options o;
        o.command = invoke_handler;
        o.adjust_services = [](AppServices& s) { s.stop_emulator = [](Shared& sh) { return stop_emulator(sh); }; };
        o.setup = [this](const shell::App& app) -> Status {
            app.manage<Shared>(std::make_shared<Shared>(data_root(), fake.sdk_root(), avd_home(), os::LockFile{},
                                                        default_prefs()));
            app.manage<SessionServices>(std::make_shared<SessionServices>(services));
            auto settings = app.create_window(settings_window_definition());
            if (!settings) return err(settings.error());
            return {};
        };
        app_ = std::make_unique<TestApp>(std::move(o));
    }
    ~SessionApp() {
        // Whatever the test left running goes, the app first (it may hold children).
        if (app_) {
            if (auto& child = *shared().emulator_child.lock()) kill_child(*child);
        }
        app_.reset();
        for (const auto& serial : fake.devices()) {
            (void)run_adb(fake.sdk_root(), serial, {"emu", "kill"});
        }
    }

    os::Path data_root() const { return dir.path() / "data"; }
    os::Path avd_home() const { return dir.path() / "avd"; }
    void make_image(AndroidImage image = AndroidImage::android_34) {
        auto folder = sdk_image_dir(fake.sdk_root(), image);
        EXPECT_TRUE(os::create_dirs(folder));
        EXPECT_TRUE(os::write_file(folder / "system.img", "img"));
    }

    TestApp& test() { return *app_; }
    shell::App app() const { return app_->app(); }
    Shared& shared() const { return app_->shared(); }
    void set_emulator(const std::function<void(EmulatorPrefs&)>& change) { change(shared().prefs.lock()->emulator); }

    // One run with a request of the test's making.
    Status run(bool restart = false, bool reconnect = false, bool prepare = false,
               PhoneState* final_state = nullptr) {
        SessionRequest r{shared(), reconnect, app(), restart, PhoneState::idle, prepare, {}, {}};
        auto result = run_phone_session(r, session_services(app()));
        if (final_state) *final_state = r.final_state;
        return result;
    }

    // The emulator launches, as argument lists.
    std::vector<std::vector<std::string>> launches() const { return fake.calls("emulator"); }

    TempDir dir;
    FakeTools fake{dir.path()};
    SessionServices services;
    ServiceLog log;

private:
    std::unique_ptr<TestApp> app_;
};

inline bool has_arg(const std::vector<std::string>& args, const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}
inline std::string arg_after(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// Running processes whose program lies under `folder` (the fake tool's
// copies) or whose command line names it (curl writing into it), or that
// belong to the process group `group` (0: none). Zombies are not running and
// are skipped.
inline std::vector<int> processes_left(const os::Path& folder, int group = 0) {
    std::vector<int> found;
    const std::string prefix = os::path_text(std::filesystem::weakly_canonical(folder));
    const std::string named = os::path_text(folder);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses.
        const std::string stat = os::read_file(entry.path() / "stat").value_or("");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        fields >> state >> ppid >> pgrp;
        if (state == 'Z') continue;
        std::error_code link_ec;
        auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
        const bool under = !link_ec && os::path_text(exe).starts_with(prefix);
        const bool names = os::read_file(entry.path() / "cmdline").value_or("").find(named) != std::string::npos;
        if (under || names || (group != 0 && pgrp == group)) found.push_back(std::stoi(name));
    }
    return found;
}

// The stage texts a page received, in order (other events are skipped).
inline std::vector<std::string> stage_texts(TestPage& page, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<std::string> out;
    while (auto e = page.next_event(quiet)) {
        if (e->first == "stage") out.push_back(e->second.get<std::string>());
    }
    return out;
}

}  // namespace orvane::testing
