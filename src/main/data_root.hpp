// The data root: the one folder that holds every file of the program. It is
// "data" beside the program file when that can be written, else the per-user
// local application-data folder of the application; a path with characters
// outside ASCII is replaced, where possible, by its short form or by a folder
// at the root of its drive (the emulator cannot cope with such paths).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"

namespace orvane {

inline constexpr std::string_view app_identifier = "app.orvane.desktop";
inline constexpr std::string_view data_dir_name = "data";
inline constexpr std::string_view drive_root_dir_name = "OrvaneData";
inline constexpr std::string_view write_probe_name = ".write_probe";

// What choosing the data root asks of the system; tests give their own answers.
struct DataRootSystem {
    std::function<os::OsResult<os::Path>()> local_data_dir;  // without the identifier
    std::function<os::OsResult<os::Path>()> current_exe;
    std::function<bool(const os::Path&)> probe_writable_dir;
    std::function<std::optional<os::Path>(const os::Path&)> short_path_name;
    std::function<os::OsResult<void>(const os::Path&)> create_dirs;
    char separator = '/';  // the host's path separator, for the development-build rule
};

// The real system through the OS layer.
DataRootSystem host_data_root_system();

// Creates the folder with all missing parents, then writes and removes
// `.write_probe` in it. A failure to remove the probe does not count.
bool probe_writable_dir(const os::Path& dir);

// The path's short (8.3) form when it exists and is all ASCII.
std::optional<os::Path> short_ascii_path(const os::Path& path, const DataRootSystem& sys);

// For a path on a drive letter (plain or behind \\?\): "<DRIVE>:\OrvaneData"
// when the probe accepts it; none for any other path.
std::optional<os::Path> drive_root_data_dir(const os::Path& path, const DataRootSystem& sys);

// Whether a program folder is a development build's output folder, which gets
// no data folder of its own: the text, ASCII letters lower-cased, ends with
// <sep>target<sep>debug or <sep>target<sep>release, or contains
// <sep>target<sep>debug<sep>deps.
bool is_development_build_dir(std::string_view folder_text, char separator);

// <local application-data folder>/app.orvane.desktop.
Result<os::Path, std::string> app_local_data_dir(const DataRootSystem& sys);

// Chooses the data root and creates it. The error is the system's text.
Result<os::Path, std::string> choose_data_root(const DataRootSystem& sys);
Result<os::Path, std::string> choose_data_root();

}  // namespace orvane
