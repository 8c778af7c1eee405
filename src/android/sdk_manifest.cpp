/*
 * Reads the JSON manifest carried in the program into archive lists by platform and image, builds
 * a download plan from them and compares it with what lies under an SDK root. Parsing and plan
 * selection hand errors back as values, so they work on other manifest texts too;
 * sdk_download_plan turns the same errors into a process exit. missing_components filters the plan
 * by its check files, while sdk_ready, is_sdk_root and the image cursor test fixed paths without
 * consulting the manifest. Nothing is remembered between calls except the position in a cursor
 * that the caller owns.
 */
#include "android/sdk_manifest.hpp"

#include <cstdio>
#include <limits>
#include <set>

#include "android/sdk_download_bases.hpp"  // generated from the build settings
#include "json/json_record.hpp"

namespace orvane {

namespace {

// resources/sdk_manifest.json.in with the official base filled in.
const unsigned char manifest_bytes[] = {
#include "android/sdk_manifest.inc"
};

// Capitals are refused although they are valid hex, because the digest is later compared as plain
// text.
bool is_lower_hex_sha1(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// `out` is assigned after a successful read, so a failure leaves it as it was.
Status read_text_field(json::Reader& r, std::string& out) {
    auto v = r.read_string();
    if (!v) return err(std::move(v).error());
    out = std::move(v).value();
    return {};
}

// The field readers write straight into `a`, so a failure can leave it partly filled; both callers
// then return without storing it. The closing `true` of an entry makes its key required.
Status read_archive(json::Reader& r, Archive& a) {
    const json::FieldReader fields[] = {
        {"url", [&](json::Reader& x) { return read_text_field(x, a.url); }, true},
        {"sha1", [&](json::Reader& x) { return read_text_field(x, a.sha1); }, true},
        {"size",
         [&](json::Reader& x) -> Status {
             auto v = x.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
             if (!v) return err(std::move(v).error());
             a.size = *v;
             return {};
         },
         true},
        {"dest", [&](json::Reader& x) { return read_text_field(x, a.dest); }, true},
        {"label", [&](json::Reader& x) { return read_text_field(x, a.label); }, true},
        {"check", [&](json::Reader& x) { return read_text_field(x, a.check); }, true},
    };
    if (auto st = json::read_record(r, "Archive", fields); !st) return st;
    // The downloader finds this text in the hash tool's lower-cased output.
    if (!is_lower_hex_sha1(a.sha1)) return err("`sha1` is not 40 lower-case hex digits");
    return {};
}

// An object whose keys are names of our choosing (platforms, image ids, ABIs);
// a repeated key fails like a repeated field.
template <class ReadValue>
Status read_map(json::Reader& r, std::string_view what, ReadValue&& read_value) {
    if (!r.begin_object()) return err(r.invalid_type(what));
    std::set<std::string, std::less<>> seen;
    while (auto key = r.next_key()) {
        // The set is what catches a repeat. The callers store with emplace, which would silently
        // keep the first value, or with operator[], which would merge two ABI maps.
        if (!seen.insert(*key).second) return err("duplicate key `" + *key + "`");
        // Errors gain their location on the way out: a bad digest in the second Linux archive
        // leaves under_key as "`common`: `linux-x64`: [1]: `sha1` is not 40 lower-case hex
        // digits".
        if (auto st = read_value(*key, r); !st) return err("`" + *key + "`: " + st.error());
    }
    return {};
}

// Being noreturn, it lets sdk_download_plan use its results right after the check without another
// branch.
[[noreturn]] void build_defect(const std::string& text) {
    std::fprintf(stderr, "built-in SDK manifest: %s\n", text.c_str());
    os::exit_process(101);
}

os::Path under(const os::Path& root, std::string_view relative) {
    return root / os::path_from_utf8(relative);
}

// Presence is the whole test: size and digest are not looked at, so a changed url or sha1 in the
// manifest does not cause a new download where the check file already exists.
bool installed(const os::Path& sdk_root, std::string_view check) {
    return os::is_regular_file(under(sdk_root, check));
}

os::Path system_img(const os::Path& sdk_root, AndroidImage image) {
    return sdk_image_dir(sdk_root, image) / "system.img";
}

}  // namespace

// The fields are views, not copies, so they rely on the host record's text staying alive.
SdkHost sdk_host() {
    const os::Host& h = os::host();
    return SdkHost{h.manifest_platform, h.exe_suffix};
}

std::string_view sdk_official_base() { return sdk_download_bases::official; }
std::string_view sdk_mirror_base() { return sdk_download_bases::mirror; }
// The length comes from sizeof, so the embedded bytes need no terminating zero.
std::string_view builtin_sdk_manifest_text() {
    return {reinterpret_cast<const char*>(manifest_bytes), sizeof manifest_bytes};
}

Result<SdkManifest, std::string> parse_sdk_manifest(std::string_view text) {
    SdkManifest m;
    auto read_common = [&](json::Reader& platforms) {
        return read_map(platforms, "a map of platforms", [&](const std::string& platform, json::Reader& r) -> Status {
            std::vector<Archive> list;
            if (!r.begin_array()) return err(r.invalid_type("a sequence"));
            while (!r.end_array()) {
                Archive a;
                // An archive is pushed after it has been read, so list.size() is the zero-based
                // index of the one being read.
                if (auto st = read_archive(r, a); !st) return err("[" + std::to_string(list.size()) + "]: " + st.error());
                list.push_back(std::move(a));
            }
            m.common.emplace(platform, std::move(list));
            return {};
        });
    };
    auto read_images = [&](json::Reader& images) {
        return read_map(images, "a map of images", [&](const std::string& image_id, json::Reader& abis) {
            // The entry is made before its ABIs are read, so an image with an empty object still
            // exists in the map and later fails with "no x86_64 archive" instead of "no system
            // image". The reference stays valid because std::map does not move its elements.
            auto& by_abi = m.images[image_id];
            return read_map(abis, "a map of ABIs", [&](const std::string& abi, json::Reader& r) -> Status {
                Archive a;
                if (auto st = read_archive(r, a); !st) return st;
                by_abi.emplace(abi, std::move(a));
                return {};
            });
        });
    };
    auto under_key = [](std::string_view key, Status st) -> Status {
        if (st) return st;
        return err("`" + std::string(key) + "`: " + st.error());
    };
    const json::FieldReader fields[] = {
        {"common", [&](json::Reader& r) { return under_key("common", read_common(r)); }, true},
        {"images", [&](json::Reader& r) { return under_key("images", read_images(r)); }, true},
    };
    auto st = json::read_text(text, [&](json::Reader& r) { return json::read_record(r, "SdkManifest", fields); });
    if (!st) return err(std::move(st).error());
    return m;
}

// The archives are copied, so the plan outlives the manifest; sdk_download_plan depends on this,
// since its manifest is a local. The image goes last: two common archives give a plan of three
// with the image at index 2.
Result<std::vector<Archive>, std::string> sdk_download_plan_from(const SdkManifest& manifest,
                                                                 std::string_view platform,
                                                                 std::string_view image_id) {
    auto common = manifest.common.find(platform);
    if (common == manifest.common.end()) return err("no components for \"" + std::string(platform) + "\"");
    auto image = manifest.images.find(image_id);
    if (image == manifest.images.end()) return err("no system image \"" + std::string(image_id) + "\"");
    auto archive = image->second.find(sdk_image_abi);
    if (archive == image->second.end()) {
        return err("no " + std::string(sdk_image_abi) + " archive for \"" + std::string(image_id) + "\"");
    }
    std::vector<Archive> plan = common->second;
    plan.push_back(archive->second);
    return plan;
}

std::vector<Archive> sdk_download_plan(AndroidImage image, const SdkHost& host) {
    auto manifest = parse_sdk_manifest(builtin_sdk_manifest_text());
    if (!manifest) build_defect(manifest.error());
    auto plan = sdk_download_plan_from(*manifest, host.platform, name_of(image));
    if (!plan) build_defect(plan.error());
    return std::move(plan).value();
}

std::vector<Archive> missing_components(const os::Path& sdk_root, AndroidImage image, const SdkHost& host) {
    std::vector<Archive> missing;
    // The temporary plan lives for the whole loop, so its archives can be moved out; `check` is
    // read before the move.
    for (Archive& a : sdk_download_plan(image, host)) {
        if (!installed(sdk_root, a.check)) missing.push_back(std::move(a));
    }
    return missing;
}

std::uint64_t total_download_bytes(const std::vector<Archive>& archives) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    // Comparing with the room left avoids computing a sum that wraps. With sum = max - 5 and size
    // = 10, 10 > 5 gives max; from then on the room is 0 and the sum stays at max.
    for (const Archive& a : archives) sum = a.size > max - sum ? max : sum + a.size;
    return sum;
}

os::Path sdk_image_dir(const os::Path& sdk_root, AndroidImage image) {
    return under(sdk_root, "system-images/" + std::string(name_of(image)) + "/google_apis/" + std::string(sdk_image_abi));
}

// These paths are spelled out here and not taken from the manifest, so a changed `check` there
// needs the same change here, or this test and missing_components stop agreeing.
bool sdk_ready(const os::Path& sdk_root, AndroidImage image, const SdkHost& host) {
    const std::string suffix(host.exe_suffix);
    return os::is_regular_file(sdk_root / "emulator" / os::path_from_utf8("emulator" + suffix)) &&
           os::is_regular_file(sdk_root / "platform-tools" / os::path_from_utf8("adb" + suffix)) &&
           os::is_regular_file(system_img(sdk_root, image));
}

// adb is not asked for, so a folder without platform-tools is still recognised.
bool is_sdk_root(const os::Path& folder, AndroidImage image, const SdkHost& host) {
    auto present = [](const os::Path& p) { return os::file_attributes(p).ok(); };
    return present(system_img(folder, image)) &&
           present(folder / "emulator" / os::path_from_utf8("emulator" + std::string(host.exe_suffix)));
}

// The position moves on before the test, so the next call resumes after the image just returned.
// With three images of which the last is installed, the first call returns it and leaves position
// at 3; later calls return none.
std::optional<AndroidImage> next_installed_image(InstalledImageCursor& cursor) {
    while (cursor.position < cursor.images.size()) {
        AndroidImage image = cursor.images[cursor.position++];
        if (os::is_regular_file(system_img(cursor.sdk_root, image))) return image;
    }
    return std::nullopt;
}

}  // namespace orvane
