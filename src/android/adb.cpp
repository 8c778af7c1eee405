/*
 * Builds each adb command line as the SDK's adb, then "-s" and the serial, then the caller's words
 * one argument at a time, and hands it to run_captured with the caller's limits. The two run_adb
 * overloads differ only in the container that holds the words.
 */
#include "android/adb.hpp"

#include <cassert>

namespace orvane {

Command adb_command(const os::Path& sdk_root) {
    std::string file = "adb";
    file += os::host().exe_suffix;
    return Command(sdk_root / "platform-tools" / file);
}

Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            std::initializer_list<std::string_view> args, const os::RunLimits& limits) {
    // An assert guards this precondition, so a build with NDEBUG does not test it.
    assert(args.size() > 0);
    auto cmd = adb_command(sdk_root);
    cmd.arg("-s").arg(serial);
    for (auto a : args) cmd.arg(a);
    return run_captured(cmd, limits);
}

Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            const std::vector<std::string>& args, const os::RunLimits& limits) {
    assert(!args.empty());
    auto cmd = adb_command(sdk_root);
    cmd.arg("-s").arg(serial);
    for (const auto& a : args) cmd.arg(a);
    return run_captured(cmd, limits);
}

Result<std::string> adb_install(const os::Path& sdk_root, std::string_view serial,
                                const os::Path& apk, const os::RunLimits& limits) {
    auto cmd = adb_command(sdk_root);
    // With -r, adb replaces an app that is already installed and keeps its data, so one call
    // serves first installs and updates.
    cmd.arg("-s").arg(serial).arg("install").arg("-r").arg(os::path_text(apk));
    return run_captured(cmd, limits);
}

}  // namespace orvane
