// The scrcpy server 5.0.1 on the device: the package the program carries, its
// arguments per pipeline, and one launch of it (push, forward, start) that
// undoes itself in the reverse order.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/process_helpers.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "scrcpy/server_socket.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

inline constexpr std::string_view scrcpy_server_file_name = "scrcpy-server-5.0.1.jar";
inline constexpr const char* missing_server_package_text =
    "此版本未内置 scrcpy 服务端程序包 scrcpy-server-5.0.1.jar，无法连接手机画面。"
    "请在构建时用 ORVANE_SCRCPY_SERVER 指定该文件。";

// The package embedded at build time (ORVANE_SCRCPY_SERVER); none when the
// build had none.
std::optional<std::string_view> embedded_scrcpy_server();

struct StreamLimits {
    std::uint32_t max_size = 0;
    std::uint32_t max_fps = 0;
    std::uint32_t video_bit_rate = 0;
    friend bool operator==(const StreamLimits&, const StreamLimits&) = default;
};
StreamLimits stream_preset_limits(StreamPreset preset);

enum class DisplayPipeline { scrcpy, direct };

// The low 31 bits of the process id as 8 lower-case hex digits.
std::string server_scid(std::uint32_t process_id);
// "/data/local/tmp/orvane-<scid>.jar"
std::string server_device_path(std::string_view scid);

// The launcher's adb arguments, from "-s" on.
std::vector<std::string> server_arguments(DisplayPipeline pipeline, std::string_view serial,
                                          std::string_view scid, const StreamLimits& limits);

// The forward's port text when it is a port number (1 to 65535, digits only).
bool is_port_text(std::string_view text);

// One launch of the server for a display run. start() goes as far as it can
// and remembers how far it got; clean_up() undoes exactly that, in the order
// the launch must be taken apart: stop the launcher, remove the forward,
// remove the pushed file. Every result of clean_up is ignored.
class ServerLaunch {
public:
    ServerLaunch(os::Path sdk_root, std::string serial, std::string scid);
    ServerLaunch(const ServerLaunch&) = delete;
    ServerLaunch& operator=(const ServerLaunch&) = delete;
    ~ServerLaunch();

    // Writes the package to <data_root>/scrcpy-server-5.0.1.jar, pushes it,
    // makes the forward and starts the launcher with its output in
    // <data_root>/display.log. The error is the failed step's text. Once
    // `stop` (the quit flag) is set, no adb call starts, here or in clean_up,
    // and a running one ends ("已退出").
    Status start(const os::Path& data_root, std::optional<std::string_view> package, DisplayPipeline pipeline,
                 const StreamLimits& limits, const std::atomic<bool>* stop = nullptr);

    const std::string& port_text() const { return port_text_; }
    // Whether the launcher has exited (looked at without waiting).
    LauncherExited launcher_exited();

    void clean_up();

private:
    os::Path sdk_root_;
    std::string serial_;
    std::string device_path_;
    std::string scid_;
    std::string port_text_;
    bool pushed_ = false;
    bool forwarded_ = false;
    std::optional<os::Child> launcher_;
    ToolLimits tools_;  // the quick-query limits with the caller's stop
};

}  // namespace orvane
