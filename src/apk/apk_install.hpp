// Dropped APK files: each drop on the phone window installs its files, one
// after the other, on the running phone with adb, and reports every step to
// the phone page as `install-status`. The package name read from the APK is
// both the check that the file is an APK and the one app `open_installed`
// may later start.
//
// DropInstalls owns the install threads, one per drop:
//   started by:  start_drop_install (the window events, on the main thread)
//   ends when:   every file of the drop is handled, or the program quits
//                (checked before each file and before its install)
//   joined by:   the next start (threads that have ended), join(), or the
//                destructor. The program's one lives as long as the process
//                (drop_installs): a thread may hold the last handle of the
//                application, so the application must not own its joiner.
// A drop holds device_lock from its first file to its last, so drops and an
// emulator stop (restart, quit) take turns; each tool run is time-limited
// (an install by the APK's size) and ended by a quit, so a quit never waits
// out a run.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"

namespace orvane {

// The manifest read out of an APK: bounded, so that a decompression bomb is
// killed early; real compiled manifests are far smaller.
inline const os::RunLimits kManifestReadLimits{std::chrono::seconds(15), std::size_t{4} << 20};

inline constexpr std::string_view kNoPackageText = "无法读取 APK 的安卓包名。";

// The last component of a path, lossily as text; empty when there is none.
std::string file_label(const os::Path& path);
// An existing regular file whose extension (after the last ".", which must not
// be the name's first character) is "apk" in any case.
bool is_apk_file(const os::Path& path);

// The package name of the APK, or the failure text: the system's text when the
// unpack tool cannot run, else "无法读取 APK 的安卓包名。" for anything that
// is not a manifest with a valid package name.
Result<std::string> read_apk_package(const os::Path& apk);
// The same with a given unpack tool (tests), ended early by `stop` (the quit).
Result<std::string> read_apk_package_with(const os::Path& unpack_tool, const os::Path& apk,
                                          const std::atomic<bool>* stop = nullptr);

// Installs the files of one drop, in order (blocks; holds device_lock).
void install_dropped_apks(const shell::App& app, const std::vector<os::Path>& paths);

class DropInstalls {
public:
    // Called on a drop's thread as its last act.
    using OnEnded = std::function<void(Status)>;

    explicit DropInstalls(OnEnded on_ended = {}) : on_ended_(std::move(on_ended)) {}
    ~DropInstalls() { join(); }
    DropInstalls(const DropInstalls&) = delete;
    DropInstalls& operator=(const DropInstalls&) = delete;

    // Joins the drops that have ended, then starts a thread for this one.
    Status start(shell::App app, std::vector<os::Path> paths);
    // Waits for every drop.
    void join();

private:
    struct Drop {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    OnEnded on_ended_;
    std::mutex mutex_;
    std::vector<Drop> drops_;
};

// The program's drops.
DropInstalls& drop_installs();

// drop_installs() starts a thread for the drop of these paths (UTF-8, as the
// window shell gives them). The error when no thread could be started.
Status start_drop_install(const shell::App& app, const std::vector<std::string>& utf8_paths);

}  // namespace orvane
