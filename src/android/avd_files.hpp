// The virtual device's files: config.ini merged with the settings the program
// manages (every other line stays as the user or the emulator left it), the
// pointer file <name>.ini beside the device folder, and the quick-boot snapshot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

struct EmulatorPrefs;

// The managed keys of config.ini with their values, in the order missing keys
// are appended.
using AvdConfig = std::vector<std::pair<std::string, std::string>>;

AvdConfig avd_config(const EmulatorPrefs& prefs);

// Where a device's files live under the virtual-device folder.
os::Path avd_device_dir(const os::Path& avd_home, std::string_view device_name);
os::Path avd_pointer_file(const os::Path& avd_home, std::string_view device_name);
os::Path avd_snapshot_dir(const os::Path& avd_home, std::string_view device_name);

struct AvdMerge {
    std::string text;  // "\n" line ends, final "\n"
    bool changed = false;
};

// Merge an existing config.ini (none: a new device) with the managed values.
// Lines stay byte for byte unless they carry a managed key.
AvdMerge merge_avd_config(const std::optional<std::string>& existing, const AvdConfig& config);

// Brings the device of prefs.image in line with prefs; true when config.ini
// changed (which asks for a cold boot). A config.ini that exists but cannot be
// read fails the call rather than being replaced.
Result<bool> write_avd_files(const os::Path& avd_home, const EmulatorPrefs& prefs);

// The same for an explicit device: name, image id ("android-34") and config.
Result<bool> write_avd_files(const os::Path& avd_home, std::string_view device_name,
                             std::string_view image_id, const AvdConfig& config);

// Deletes the device's quick-boot snapshot when it exists; never fails.
void remove_boot_snapshot(const os::Path& avd_home, std::string_view device_name);

}  // namespace orvane
