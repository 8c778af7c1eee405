// The SDK components the program can download (the built-in manifest), the
// download plan for a system image, and the questions asked of an SDK folder:
// is it ready, is it an SDK at all, which images and components it holds.
//
// An image's manifest id is its AndroidImage name ("android-34", ...).
// Nothing is cached: the plan is read from the built-in text on every call and
// every test looks at the folder anew.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

// One downloadable component.
struct Archive {
    std::string url;    // the official base URL followed by the component's path
    std::string sha1;   // 40 lower-case hex digits, of the zip file
    std::uint64_t size = 0;  // of the zip file, bytes
    std::string dest;   // "/"-separated folder under the SDK root to unpack into; "." is the root
    std::string label;  // display name for stage texts and progress
    std::string check;  // "/"-separated file under the SDK root that shows the component is installed

    bool operator==(const Archive&) const = default;
};

struct SdkManifest {
    std::map<std::string, std::vector<Archive>, std::less<>> common;  // host platform -> archives, in download order
    std::map<std::string, std::map<std::string, Archive, std::less<>>, std::less<>> images;  // image id -> ABI -> archive
};

// What the manifest and the SDK checks need to know of a host.
struct SdkHost {
    std::string_view platform;    // key under "common": "windows-x64", "linux-x64", ...
    std::string_view exe_suffix;  // of adb and emulator: ".exe" or ""
};
// This machine, from the OS layer.
SdkHost sdk_host();
inline constexpr SdkHost windows_sdk_host{"windows-x64", ".exe"};

// The images in the order the settings list them.
inline constexpr std::array<AndroidImage, 3> sdk_images{AndroidImage::android_34, AndroidImage::android_35,
                                                        AndroidImage::android_30};
// The only ABI ever selected.
inline constexpr std::string_view sdk_image_abi = "x86_64";

// Download bases, fixed at build time. Every built-in `url` begins with the
// official base; the mirror keeps the same paths below its own base.
std::string_view sdk_official_base();
std::string_view sdk_mirror_base();

// The built-in manifest, as carried in the program.
std::string_view builtin_sdk_manifest_text();

// Strict reading of a manifest text: each archive needs all six keys, a key
// repeated in any object fails, `size` is an unsigned 64-bit integer and
// `sha1` 40 lower-case hex digits. The error names where the text is wrong.
Result<SdkManifest, std::string> parse_sdk_manifest(std::string_view text);

// The plan for one host and image: the host's `common` list followed by the
// image's x86_64 archive. Fails when the manifest lacks either.
Result<std::vector<Archive>, std::string> sdk_download_plan_from(const SdkManifest& manifest,
                                                                 std::string_view platform,
                                                                 std::string_view image_id);

// The plan from the built-in manifest: Platform-Tools, the Emulator, then the
// image. Always three entries; a built-in manifest that cannot give them is a
// defect of the build and ends the program with its text on standard error
// (exit code 101).
std::vector<Archive> sdk_download_plan(AndroidImage image, const SdkHost& host = sdk_host());

// The archives of the plan, in plan order, whose `check` under the SDK root is
// not an existing regular file.
std::vector<Archive> missing_components(const os::Path& sdk_root, AndroidImage image,
                                        const SdkHost& host = sdk_host());

// Bytes to download for a list of archives (saturates instead of wrapping).
std::uint64_t total_download_bytes(const std::vector<Archive>& archives);

// The image's folder under an SDK root: system-images/<id>/google_apis/x86_64.
os::Path sdk_image_dir(const os::Path& sdk_root, AndroidImage image);

// True when the emulator, adb and the image's system.img are all regular
// files (a folder of that name does not count). Equal to
// missing_components(...).empty() for the same host.
bool sdk_ready(const os::Path& sdk_root, AndroidImage image, const SdkHost& host = sdk_host());

// True when the folder holds the image's system.img and the emulator program.
// Here any entry of that name counts, a folder too: this recognises an SDK
// found at start-up, whose components may still be repaired.
bool is_sdk_root(const os::Path& folder, AndroidImage image, const SdkHost& host = sdk_host());

// Walks a list of images and yields those installed under the SDK root.
struct InstalledImageCursor {
    os::Path sdk_root;
    std::vector<AndroidImage> images;
    std::size_t position = 0;
};
// The next image from the cursor's position whose system.img is a regular
// file; none at the end of the list.
std::optional<AndroidImage> next_installed_image(InstalledImageCursor& cursor);

}  // namespace orvane
