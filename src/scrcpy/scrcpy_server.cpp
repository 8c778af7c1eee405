#include "scrcpy/scrcpy_server.hpp"

#include <cstdio>

#include "android/adb.hpp"

namespace orvane {

namespace {

#ifdef ORVANE_HAVE_SCRCPY_SERVER
// Generated from ORVANE_SCRCPY_SERVER by embed_bytes.cmake.
constexpr unsigned char kScrcpyServer[] = {
#include "scrcpy/scrcpy_server_package.inc"
};
#endif

}  // namespace

std::optional<std::string_view> embedded_scrcpy_server() {
#ifdef ORVANE_HAVE_SCRCPY_SERVER
    return std::string_view(reinterpret_cast<const char*>(kScrcpyServer), sizeof kScrcpyServer);
#else
    return std::nullopt;
#endif
}

StreamLimits stream_preset_limits(StreamPreset preset) {
    switch (preset) {
        case StreamPreset::saver: return {720, 30, 2'000'000};
        case StreamPreset::balanced: return {960, 60, 4'000'000};
        case StreamPreset::high: return {1440, 60, 8'000'000};
    }
    return {960, 60, 4'000'000};
}

std::string server_scid(std::uint32_t process_id) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", unsigned(process_id & 0x7FFF'FFFFu));
    return text;
}

std::string server_device_path(std::string_view scid) {
    return "/data/local/tmp/orvane-" + std::string(scid) + ".jar";
}

bool is_port_text(std::string_view text) {
    auto address = parse_socket_address("127.0.0.1:" + std::string(text));
    return address && address->port != 0;
}

std::vector<std::string> server_arguments(DisplayPipeline pipeline, std::string_view serial,
                                          std::string_view scid, const StreamLimits& limits) {
    std::vector<std::string> a = {"-s",
                                  std::string(serial),
                                  "shell",
                                  "CLASSPATH=" + server_device_path(scid),
                                  "app_process",
                                  "/",
                                  "com.genymobile.scrcpy.Server",
                                  "5.0.1",
                                  "scid=" + std::string(scid),
                                  "tunnel_forward=true",
                                  "send_device_meta=false",
                                  "send_stream_meta=false"};
    if (pipeline == DisplayPipeline::scrcpy) {
        a.insert(a.end(), {"max_size=" + std::to_string(limits.max_size), "max_fps=" + std::to_string(limits.max_fps),
                           "video_bit_rate=" + std::to_string(limits.video_bit_rate),
                           "video_codec_options=i-frame-interval=1,priority=0", "audio_codec=raw",
                           "clipboard_autosync=false", "cleanup=false"});
    } else {
        a.insert(a.end(), {"video=false", "audio=true", "audio_codec=raw", "control=true",
                           "clipboard_autosync=false", "cleanup=false"});
    }
    return a;
}

ServerLaunch::ServerLaunch(os::Path sdk_root, std::string serial, std::string scid)
    : sdk_root_(std::move(sdk_root)),
      serial_(std::move(serial)),
      device_path_(server_device_path(scid)),
      scid_(std::move(scid)) {}

ServerLaunch::~ServerLaunch() { clean_up(); }

Status ServerLaunch::start(const os::Path& data_root, std::optional<std::string_view> package,
                           DisplayPipeline pipeline, const StreamLimits& limits, const std::atomic<bool>* stop) {
    tools_.stop = stop;
    if (!package) return err(missing_server_package_text);
    const os::Path local = data_root / std::string(scrcpy_server_file_name);
    if (auto r = os::write_file(local, *package); !r) return err(r.error().text);

    Command push = adb_command(sdk_root_);
    push.arg("-s").arg(serial_).arg("push").arg(os::path_text(local)).arg(device_path_);
    if (auto r = run_captured(push, tools_); !r) return err(std::move(r).error());
    pushed_ = true;

    auto forward = run_adb(sdk_root_, serial_, {"forward", "tcp:0", "localabstract:scrcpy_" + scid_}, tools_);
    if (!forward) return err(std::move(forward).error());
    // adb answers the port it chose; anything else is adb's own trouble, told
    // now rather than after 25 s of connecting to nothing.
    if (!is_port_text(*forward)) return err("adb forward 没有给出端口：" + *forward);
    port_text_ = std::move(*forward);
    forwarded_ = true;

    Command server = adb_command(sdk_root_);
    for (auto& a : server_arguments(pipeline, serial_, scid_, limits)) server.arg(a);
    server.output = os::Stdio::file;
    server.output_file = data_root / "display.log";
    server.own_group = true;
    auto child = os::Child::spawn(server);
    if (!child) return err(child.error().text);
    launcher_.emplace(std::move(*child));
    return {};
}

LauncherExited ServerLaunch::launcher_exited() {
    return [this]() -> os::OsResult<bool> {
        if (!launcher_) return true;
        auto st = launcher_->try_wait();
        if (!st) return err(st.error());
        return st->has_value();
    };
}

void ServerLaunch::clean_up() {
    if (launcher_) {
        kill_child(*launcher_);
        launcher_.reset();
    }
    if (forwarded_) {
        (void)run_adb(sdk_root_, serial_, {"forward", "--remove", "tcp:" + port_text_}, tools_);
        forwarded_ = false;
    }
    if (pushed_) {
        (void)run_adb(sdk_root_, serial_, {"shell", "rm", "-f", device_path_}, tools_);
        pushed_ = false;
    }
}

}  // namespace orvane
