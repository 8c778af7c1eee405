// Test support for the fake tool: a scratch folder, the fake installed under
// the names the program runs (adb, emulator, curl, powershell; ".exe" where the
// host uses it), the scenario written and named in ORVANE_FAKE_SCENARIO, and
// the journal and state read back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os.hpp"

namespace orvane::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const os::Path& path() const { return path_; }

private:
    os::Path path_;
};

class FakeTools {
public:
    // Scenario, journal and state live in `root`; the SDK tree in root/sdk.
    explicit FakeTools(os::Path root);
    ~FakeTools();  // unsets ORVANE_FAKE_SCENARIO

    const os::Path& root() const { return root_; }
    os::Path sdk_root() const { return root_ / "sdk"; }

    // Copies the fake to `folder`/`name` + the host's executable suffix.
    os::Path install(const os::Path& folder, std::string_view name) const;
    os::Path install_adb() const { return install(sdk_root() / "platform-tools", "adb"); }
    os::Path install_emulator() const { return install(sdk_root() / "emulator", "emulator"); }

    // Writes the scenario (see tests/fakes/README.md), clears journal and state.
    void set_scenario(const nlohmann::json& scenario);

    // One object per call: role, args, env, time_ms.
    std::vector<nlohmann::json> journal() const;
    // Calls of one role.
    std::vector<std::vector<std::string>> calls(std::string_view role) const;
    nlohmann::json state() const;
    std::optional<std::string> var(std::string_view name) const;
    // Serials of the running emulators that registered themselves.
    std::vector<std::string> devices() const;

    // Polls until the variable is set (or the time is up).
    std::optional<std::string> wait_var(std::string_view name,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Polls until an emulator has registered; its serial.
    std::optional<std::string> wait_device(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Polls until `count` emulators are registered; their serials in start order.
    std::vector<std::string> wait_devices(std::size_t count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    os::Path root_;
};

// Whether something accepts connections on 127.0.0.1:port.
bool port_accepts(std::uint16_t port);

}  // namespace orvane::testing
