// The Android SDK root and the virtual-device folder used for the whole run,
// decided once at start-up.
#pragma once

#include <functional>
#include <vector>

#include "platform/os.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

struct SdkLocations {
    os::Path sdk_root;
    os::Path avd_home;
};

// Whether a folder holds the emulator and the system image as the phone
// session needs them (the SDK manifest's is_sdk_root).
using SdkRootCheck = std::function<bool(const os::Path& folder, AndroidImage image)>;

// SDK candidates in search order: ANDROID_HOME, ANDROID_SDK_ROOT (each when
// set), the user's default SDK folder (when the home variable is set and not
// empty), <data_root>/sdk.
std::vector<os::Path> sdk_candidates(const os::Path& data_root);

// runtime.json when valid; otherwise the first candidate holding `image`, then
// the first holding any image (34, 35, 30), else <data_root>/sdk. The AVD home
// is ANDROID_AVD_HOME when it holds one of the program's device files, else
// <data_root>/avd. Cannot fail.
SdkLocations locate_sdk_and_avd_home(const os::Path& data_root, AndroidImage image,
                                     const SdkRootCheck& is_sdk_root);

}  // namespace orvane
