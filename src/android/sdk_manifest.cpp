#include "android/sdk_manifest.hpp"

#include <cstdio>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace orvane {

// Defined in the source generated from resources/sdk_manifest.json.in.
namespace sdk_manifest_data {
std::string_view manifest_text();
std::string_view official_base();
std::string_view mirror_base();
}  // namespace sdk_manifest_data

namespace {

using nlohmann::json;

constexpr const char* archive_keys[] = {"url", "sha1", "size", "dest", "label", "check"};

bool is_lower_hex_sha1(const std::string& s) {
    if (s.size() != 40) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Result<Archive, std::string> read_archive(const json& v, const std::string& where) {
    if (!v.is_object()) return err(where + ": not an object");
    for (const char* key : archive_keys) {
        if (!v.contains(key)) return err(where + ": missing \"" + key + "\"");
    }
    Archive a;
    auto text = [&](const char* key, std::string& out) -> bool {
        const json& f = v.at(key);
        if (!f.is_string()) return false;
        out = f.get<std::string>();
        return true;
    };
    for (auto [key, out] : {std::pair{"url", &a.url}, std::pair{"sha1", &a.sha1}, std::pair{"dest", &a.dest},
                            std::pair{"label", &a.label}, std::pair{"check", &a.check}}) {
        if (!text(key, *out)) return err(where + ": \"" + key + "\" is not a text");
    }
    const json& size = v.at("size");
    if (!size.is_number_unsigned()) {
        // Negative, fractional and out-of-range numbers all land here.
        return err(where + ": \"size\" is not an unsigned 64-bit integer");
    }
    a.size = size.get<std::uint64_t>();
    if (!is_lower_hex_sha1(a.sha1)) return err(where + ": \"sha1\" is not 40 lower-case hex digits");
    return a;
}

[[noreturn]] void build_defect(const std::string& text) {
    std::fprintf(stderr, "built-in SDK manifest: %s\n", text.c_str());
    os::exit_process(101);
}

os::Path under(const os::Path& root, std::string_view relative) {
    return root / os::path_from_utf8(relative);
}

bool installed(const os::Path& sdk_root, std::string_view check) {
    return os::is_regular_file(under(sdk_root, check));
}

os::Path system_img(const os::Path& sdk_root, std::string_view image_id) {
    return sdk_image_dir(sdk_root, image_id) / "system.img";
}

}  // namespace

SdkHost sdk_host() {
    const os::Host& h = os::host();
    return SdkHost{h.manifest_platform, h.exe_suffix};
}

std::string_view sdk_official_base() { return sdk_manifest_data::official_base(); }
std::string_view sdk_mirror_base() { return sdk_manifest_data::mirror_base(); }
std::string_view builtin_sdk_manifest_text() { return sdk_manifest_data::manifest_text(); }

Result<SdkManifest, std::string> parse_sdk_manifest(std::string_view text) {
    // nlohmann keeps the last of repeated keys; the manifest refuses them.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case json::parse_event_t::object_end: open_objects.pop_back(); break;
        case json::parse_event_t::key:
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
                repeated = parsed.get<std::string>();
            }
            break;
        default: break;
        }
        return true;
    };
    json root;
    try {
        root = json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& e) {
        return err(std::string("not valid JSON: ") + e.what());
    }
    if (repeated) return err("repeated key \"" + *repeated + "\"");
    if (!root.is_object()) return err("not an object");
    for (const char* key : {"common", "images"}) {
        if (!root.contains(key) || !root.at(key).is_object()) return err(std::string("\"") + key + "\" is not an object");
    }

    SdkManifest m;
    for (const auto& [platform, list] : root.at("common").items()) {
        std::string where = "common." + platform;
        if (!list.is_array()) return err(where + ": not an array");
        std::vector<Archive> archives;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto a = read_archive(list[i], where + "[" + std::to_string(i) + "]");
            if (!a) return err(std::move(a).error());
            archives.push_back(std::move(a).value());
        }
        m.common.emplace(platform, std::move(archives));
    }
    for (const auto& [image_id, abis] : root.at("images").items()) {
        std::string where = "images." + image_id;
        if (!abis.is_object()) return err(where + ": not an object");
        auto& by_abi = m.images[image_id];
        for (const auto& [abi, archive] : abis.items()) {
            auto a = read_archive(archive, where + "." + abi);
            if (!a) return err(std::move(a).error());
            by_abi.emplace(abi, std::move(a).value());
        }
    }
    return m;
}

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

std::vector<Archive> sdk_download_plan(std::string_view image_id, const SdkHost& host) {
    auto manifest = parse_sdk_manifest(builtin_sdk_manifest_text());
    if (!manifest) build_defect(manifest.error());
    auto plan = sdk_download_plan_from(*manifest, host.platform, image_id);
    if (!plan) build_defect(plan.error());
    return std::move(plan).value();
}

std::vector<Archive> missing_components(const os::Path& sdk_root, std::string_view image_id, const SdkHost& host) {
    std::vector<Archive> missing;
    for (Archive& a : sdk_download_plan(image_id, host)) {
        if (!installed(sdk_root, a.check)) missing.push_back(std::move(a));
    }
    return missing;
}

std::uint64_t total_download_bytes(const std::vector<Archive>& archives) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    for (const Archive& a : archives) sum = a.size > max - sum ? max : sum + a.size;
    return sum;
}

os::Path sdk_image_dir(const os::Path& sdk_root, std::string_view image_id) {
    return under(sdk_root, "system-images/" + std::string(image_id) + "/google_apis/" + std::string(sdk_image_abi));
}

bool sdk_ready(const os::Path& sdk_root, std::string_view image_id, const SdkHost& host) {
    const std::string suffix(host.exe_suffix);
    return os::is_regular_file(sdk_root / "emulator" / os::path_from_utf8("emulator" + suffix)) &&
           os::is_regular_file(sdk_root / "platform-tools" / os::path_from_utf8("adb" + suffix)) &&
           os::is_regular_file(system_img(sdk_root, image_id));
}

bool is_sdk_root(const os::Path& folder, std::string_view image_id, const SdkHost& host) {
    auto present = [](const os::Path& p) { return os::file_attributes(p).ok(); };
    return present(system_img(folder, image_id)) &&
           present(folder / "emulator" / os::path_from_utf8("emulator" + std::string(host.exe_suffix)));
}

std::optional<std::string> next_installed_image(InstalledImageCursor& cursor) {
    while (cursor.position < cursor.image_ids.size()) {
        const std::string& id = cursor.image_ids[cursor.position++];
        if (os::is_regular_file(system_img(cursor.sdk_root, id))) return id;
    }
    return std::nullopt;
}

}  // namespace orvane
