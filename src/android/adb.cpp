#include "android/adb.hpp"

#include <cassert>

namespace orvane {

Command adb_command(const os::Path& sdk_root) {
    std::string file = "adb";
    file += os::host().exe_suffix;
    return Command(sdk_root / "platform-tools" / file);
}

Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            std::initializer_list<std::string_view> args, const ToolLimits& limits) {
    assert(args.size() > 0);
    auto cmd = adb_command(sdk_root);
    cmd.arg("-s").arg(serial);
    for (auto a : args) cmd.arg(a);
    return run_captured(cmd, limits);
}

Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            const std::vector<std::string>& args, const ToolLimits& limits) {
    assert(!args.empty());
    auto cmd = adb_command(sdk_root);
    cmd.arg("-s").arg(serial);
    for (const auto& a : args) cmd.arg(a);
    return run_captured(cmd, limits);
}

Result<std::string> adb_install(const os::Path& sdk_root, std::string_view serial,
                                const os::Path& apk, const ToolLimits& limits) {
    auto cmd = adb_command(sdk_root);
    cmd.arg("-s").arg(serial).arg("install").arg("-r").arg(os::path_text(apk));
    return run_captured(cmd, limits);
}

ToolLimits install_limits(const os::Path& apk, const std::atomic<bool>* stop) {
    auto attrs = os::file_attributes(apk);
    const std::uint64_t bytes = attrs ? attrs->size : 0;
    const std::uint64_t upload_seconds = (bytes + kInstallBytesPerSecond - 1) / kInstallBytesPerSecond;
    ToolLimits limits;
    limits.timeout = kInstallBaseLimit + std::chrono::seconds(upload_seconds);
    limits.stop = stop;
    return limits;
}

}  // namespace orvane
