// The program carries resources/orvane-home.apk unchanged; the installer
// writes these bytes to orvane-home.apk on the device's host side.
#include "android/home_app_package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// An unset variable and an unreadable file both give an empty string, which the caller has to rule
// out before comparing.
std::string committed_apk() {
    const char* source = std::getenv("ORVANE_SOURCE_DIR");
    if (source == nullptr) return {};
    std::ifstream in(std::string(source) + "/resources/orvane-home.apk", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HomeAppPackage, EmbeddedBytesEqualTheCommittedApk) {
    const std::string file = committed_apk();
    ASSERT_FALSE(file.empty()) << "resources/orvane-home.apk not readable under ORVANE_SOURCE_DIR";
    const std::string_view embedded = orvane::android::home_app_package();
    ASSERT_EQ(embedded.size(), file.size());
    // Comparing inside EXPECT_TRUE keeps the raw binary contents out of the failure output.
    EXPECT_TRUE(embedded == file) << "embedded bytes differ from resources/orvane-home.apk";
}

TEST(HomeAppPackage, IsAZipWithTheManifestAndCode) {
    const std::string_view apk = orvane::android::home_app_package();
    ASSERT_GE(apk.size(), 4u);
    EXPECT_EQ(apk.substr(0, 4), std::string_view("PK\x03\x04", 4));
    // ZIP stores entry names uncompressed in its headers, so a plain byte search finds them
    // without unpacking. It shows that the names occur, not that the entries can be extracted.
    EXPECT_NE(apk.find("AndroidManifest.xml"), std::string_view::npos);
    EXPECT_NE(apk.find("classes.dex"), std::string_view::npos);
}

}  // namespace
