// Every adb command line starts here: the SDK's own adb, addressed by path
// (never found through PATH), with the device serial first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "android/process_helpers.hpp"

namespace orvane {

// "platform-tools/adb" under the SDK root, with the host's executable suffix;
// no arguments yet. The caller adds them and runs it or starts it itself.
Command adb_command(const os::Path& sdk_root);

// adb -s <serial> <args...>, run through run_captured within `limits` (see
// there: by default 25 s and 8 MiB, no stop). At least one argument.
Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            std::initializer_list<std::string_view> args, const ToolLimits& limits = {});
Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            const std::vector<std::string>& args, const ToolLimits& limits = {});

// adb -s <serial> install -r <apk> within `limits`; the caller decides from the
// text whether it succeeded (see has_success_line).
Result<std::string> adb_install(const os::Path& sdk_root, std::string_view serial,
                                const os::Path& apk, const ToolLimits& limits = {});

// An install uploads the whole APK and the device then unpacks and compiles
// it, so its time limit grows with the file: a base for the package manager's
// own work, plus the size at an assumed 4 MiB/s for upload and install together
// (a loaded host with a busy emulator; an idle one moves several times that).
// A 1.5 GiB APK gets about 7 minutes. The quick-query limit would cut off
// any APK that takes the device more than 25 s.
inline constexpr std::chrono::seconds kInstallBaseLimit{60};
inline constexpr std::uint64_t kInstallBytesPerSecond = std::uint64_t{4} << 20;
// The limits of installing the APK at `apk` (its size read now; a file that
// cannot be read gets the base), stopped by `stop` (the quit flag).
ToolLimits install_limits(const os::Path& apk, const std::atomic<bool>* stop);

}  // namespace orvane
