/*
 * Decides which SDK root and virtual-device folder to use. A valid runtime.json settles both at
 * once; otherwise the SDK root comes from two passes over the candidates, and the device folder is
 * chosen separately from the environment.
 */
#include "state/sdk_locations.hpp"

#include "state/runtime_config.hpp"

namespace orvane {

std::vector<os::Path> sdk_candidates(const os::Path& data_root) {
    std::vector<os::Path> out;
    for (auto name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"})
        if (auto v = os::env_var(name)) out.push_back(os::path_from_utf8(*v));
    // None when the home variable is unset or empty: that would be a relative path.
    if (auto home_sdk = os::default_sdk_candidate()) out.push_back(*home_sdk);
    out.push_back(data_root / "sdk");
    return out;
}

SdkLocations locate_sdk_and_avd_home(const os::Path& data_root, AndroidImage image,
                                     const SdkRootCheck& is_sdk_root) {
    // Returns before any check, so these paths are taken even if is_sdk_root would reject them.
    if (auto rt = read_runtime(data_root))
        return {os::path_from_utf8(rt->sdk), os::path_from_utf8(rt->avds)};

    SdkLocations loc{data_root / "sdk", data_root / "avd"};
    const auto candidates = sdk_candidates(data_root);
    bool found = false;
    // The wanted image outranks candidate order: if the first folder holds only android_34 and the
    // second android_35, a request for android_35 picks the second.
    for (const auto& c : candidates) {
        if (is_sdk_root(c, image)) {
            loc.sdk_root = c;
            found = true;
            break;
        }
    }
    // Reached without a match for the wanted image. Candidate order now decides, so an earlier
    // folder with android_30 beats a later one with android_34.
    for (std::size_t i = 0; !found && i < candidates.size(); ++i) {
        for (auto any : {AndroidImage::android_34, AndroidImage::android_35, AndroidImage::android_30}) {
            if (is_sdk_root(candidates[i], any)) {
                loc.sdk_root = candidates[i];
                found = true;
                break;
            }
        }
    }

    if (auto avd = os::env_var("ANDROID_AVD_HOME")) {
        const os::Path dir = os::path_from_utf8(*avd);
        // One device file for any of the three images is enough; it need not belong to `image`.
        for (auto img : {AndroidImage::android_34, AndroidImage::android_35, AndroidImage::android_30}) {
            if (os::is_regular_file(dir / (std::string(avd_name_of(img)) + ".ini"))) {
                loc.avd_home = dir;
                break;
            }
        }
    }
    return loc;
}

}  // namespace orvane
