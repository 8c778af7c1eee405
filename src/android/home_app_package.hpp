#pragma once
// The home-screen app that the program installs on the device: the signed APK
// committed at resources/orvane-home.apk (built from home-launcher/), embedded
// byte for byte at build time. Package "app.orvane.home", versionCode 3,
// activity app.orvane.home/.HomeActivity.

#include <string_view>

namespace orvane::android {

// The package's bytes, valid for the life of the program.
std::string_view home_app_package();

}  // namespace orvane::android
