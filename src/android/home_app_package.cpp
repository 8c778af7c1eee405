#include "android/home_app_package.hpp"

namespace orvane::android {
namespace {

// Generated from resources/orvane-home.apk by embed_bytes.cmake.
constexpr unsigned char kHomeAppPackage[] = {
#include "android/home_app_package.inc"
};

}  // namespace

std::string_view home_app_package() {
    return {reinterpret_cast<const char*>(kHomeAppPackage), sizeof kHomeAppPackage};
}

}  // namespace orvane::android
