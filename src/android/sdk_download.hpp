// Fetching, checking and unpacking the SDK components a system image still
// lacks. curl writes each zip straight into the SDK root; the program only
// watches the file's length (every 250 ms) to report progress, checks the
// finished zip's size and SHA-1, and unpacks it through a staging folder so
// that a component is either wholly in place or absent.
//
// The tools come from the OS layer's host table: curl, certutil and tar from
// System32 on Windows; curl, sha1sum and bsdtar on Linux.
//
// A preparation runs on the phone session's blocking-pool thread and holds no
// lock of Shared; it notices a quit within one poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/sdk_manifest.hpp"
#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/shell.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

// The payload of `download-progress`, written as a JSON object with the keys
// in this order.
struct DownloadProgress {
    std::string label;               // the component's manifest label
    std::string phase;               // "downloading" | "verifying" | "extracting"
    std::uint8_t percent = 0;        // of this component, 0-100
    std::uint64_t downloaded = 0;    // bytes of this component on disk, at most `total`
    std::uint64_t total = 0;         // the component's size
    std::uint8_t overall_percent = 0;  // over every component this preparation fetches
    std::uint64_t speed_bps = 0;     // smoothed; 0 until the first sample and outside "downloading"

    bool operator==(const DownloadProgress&) const = default;
};

// {"label":...,"phase":...,"percent":...,"downloaded":...,"total":...,
//  "overall_percent":...,"speed_bps":...} in that order, or "null".
std::string download_progress_json(const std::optional<DownloadProgress>& progress);

// Sends `download-progress` to "phone": the record, or null to hide the
// progress. A failed send is dropped.
void emit_download_progress(const shell::App& app, const std::optional<DownloadProgress>& progress);

// Fetches, checks and unpacks every component of the image's plan that is not
// installed under the SDK root, then requires sdk_ready. Error texts are the
// user-facing ones ("已退出" after a quit).
Status prepare_sdk(const shell::App& app, const os::Path& sdk_root, AndroidImage image);

// One component from its sources (the mirror first when the url lies under the
// official base, then the url itself). Success leaves the verified zip in the
// SDK root. `done_bytes` and `total_bytes` place it in the overall progress.
Status download_component(const shell::App& app, const os::Path& sdk_root, const Archive& component,
                          std::uint64_t done_bytes, std::uint64_t total_bytes);

// True when the zip has exactly `size` bytes and its SHA-1 is `sha1` (40
// lower-case hex digits).
bool verify_download(const os::Path& zip, std::string_view sha1, std::uint64_t size);

// ---------------------------------------------------------------- the seams
// What prepare_sdk takes from its surroundings. prepare_sdk fills it from the
// host and the application handle; tests fill it with their own tools, bases,
// clock and event sinks.

struct DownloadTools {
    os::Path curl;
    os::Path hasher;    // certutil ("-hashfile <zip> SHA1") or sha1sum ("<zip>"), told apart by its name
    os::Path unpacker;  // tar or bsdtar: "-xf <zip> -C <folder>"
};
// This host's tools, from the OS layer. An absent tool is an empty path, whose
// start then fails with a clear error.
DownloadTools host_download_tools();

struct DownloadEnv {
    DownloadTools tools;
    std::string official_base;  // every built-in url begins with it
    std::string mirror_base;    // the same paths below it
    std::function<void(std::string_view)> stage;
    std::function<void(const std::optional<DownloadProgress>&)> progress;
    std::function<bool()> quitting;  // read at every poll
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds poll_interval{250};
    // Hashing and unpacking are bounded by a limit that grows with the zip's
    // size (verify_time_limit, unpack_time_limit); a quit ends them within one
    // poll. The rates assume a slow disk doing 5 MB/s: hashing reads the zip
    // once; unpacking reads it and writes what it holds, taken as up to four
    // times the zip (a system image), so 1 MB/s of zip.
    std::chrono::milliseconds verify_limit_base{std::chrono::seconds(30)};
    std::uint64_t verify_bytes_per_second = 5'000'000;
    std::chrono::milliseconds unpack_limit_base{std::chrono::seconds(30)};
    std::uint64_t unpack_bytes_per_second = 1'000'000;
    // Moves an unpacked entry into place (the OS layer's rename). A refused
    // move is tried again after each pause of move_retry_pauses (an antivirus
    // scanner holds freshly written files for a moment); a quit stops that.
    std::function<os::OsResult<void>(const os::Path&, const os::Path&)> rename = os::rename_file;
    std::vector<std::chrono::milliseconds> move_retry_pauses{
        std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400),
        std::chrono::milliseconds(800), std::chrono::milliseconds(1600)};
};
// The environment prepare_sdk uses: host tools, the build's bases, events to
// "phone", quitting_flag of Shared (skipped while the store has none), the
// steady clock and a real sleep.
DownloadEnv app_download_env(const shell::App& app);

// prepare_sdk over an explicit list of missing components (plan order) and a
// readiness test asked once everything is unpacked.
Status prepare_components(const DownloadEnv& env, const os::Path& sdk_root, const std::vector<Archive>& missing,
                          const std::function<bool()>& ready);
Status download_component(const DownloadEnv& env, const os::Path& sdk_root, const Archive& component,
                          std::uint64_t done_bytes, std::uint64_t total_bytes);
bool verify_download(const DownloadEnv& env, const os::Path& zip, std::string_view sha1, std::uint64_t size);

// The time limits of hashing and unpacking a zip of `size` bytes.
std::chrono::milliseconds verify_time_limit(const DownloadEnv& env, std::uint64_t size);
std::chrono::milliseconds unpack_time_limit(const DownloadEnv& env, std::uint64_t size);

// The zip's place in the SDK root: the url's last "/" segment.
os::Path component_zip_path(const os::Path& sdk_root, const Archive& component);
// The addresses to try, in order.
std::vector<std::string> component_sources(const Archive& component, std::string_view official_base,
                                           std::string_view mirror_base);

}  // namespace orvane
