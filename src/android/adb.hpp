// Every adb command line starts here: the SDK's own adb, addressed by path
// (never found through PATH), with the device serial first.
#pragma once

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
// there: by default 25 s and 8 MiB). At least one argument.
Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            std::initializer_list<std::string_view> args, const os::RunLimits& limits = {});
Result<std::string> run_adb(const os::Path& sdk_root, std::string_view serial,
                            const std::vector<std::string>& args, const os::RunLimits& limits = {});

// adb -s <serial> install -r <apk> within `limits`; the caller decides from the
// text whether it succeeded (see has_success_line).
Result<std::string> adb_install(const os::Path& sdk_root, std::string_view serial,
                                const os::Path& apk, const os::RunLimits& limits = {});

}  // namespace orvane
