/*
 * Checks how the SDK root and the AVD home are chosen for a data root. One table test feeds
 * parse_runtime alone; the rest go through locate_sdk_and_avd_home or sdk_candidates. The
 * LocateSdk fixture first points the environment variables at temporary folders, a test then lays
 * out SDKs and device files there, and locate runs the search with fake_is_sdk_root as its check.
 * A valid runtime.json settles both folders; otherwise each is searched for separately and falls
 * back to a folder under the data root.
 */
#include "state/sdk_locations.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "state/runtime_config.hpp"
#include "support/temp_folder.hpp"

namespace orvane {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

// An object needs `sdk` and `avds` once each, both strings, in either order; other members are
// skipped. An array needs exactly two strings, SDK first. Empty strings pass, while a byte order
// mark or text after the value fails.
TEST(RuntimeJson, Forms) {
    struct Case {
        std::string_view text;
        // nullopt means that parsing must fail; the error text is not compared.
        std::optional<Runtime> want;
    };
    const Case cases[] = {
        {R"({"sdk":"D:/sdk","avds":"D:/avd"})", Runtime{"D:/sdk", "D:/avd"}},
        {R"({"avds":"b","extra":{"x":[1]},"sdk":"a"})", Runtime{"a", "b"}},
        {R"( ["a","b"] )", Runtime{"a", "b"}},
        {R"({"sdk":"","avds":""})", Runtime{"", ""}},
        {R"({"sdk":"a"})", std::nullopt},
        {R"({"sdk":"a","avds":"b","sdk":"c"})", std::nullopt},
        {R"({"sdk":"a","avds":null})", std::nullopt},
        {R"({"sdk":1,"avds":"b"})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"(["a","b","c"])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"sdk":"a","avds":"b"} x)", std::nullopt},
        {"\xEF\xBB\xBF{\"sdk\":\"a\",\"avds\":\"b\"}", std::nullopt},
        {R"("a")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_runtime(c.text);
        if (c.want) {
            // ASSERT, because the next line dereferences `got`.
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_FALSE(got.ok());
        }
    }
}

// A stand-in SDK: `emulator.ok` marks the emulator, images/<name> an image.
bool fake_is_sdk_root(const os::Path& folder, AndroidImage image) {
    // The answer depends on the image as well as the folder, so one SDK can fail for the chosen
    // image and still pass for another.
    return os::is_regular_file(folder / "emulator.ok") &&
           os::exists(folder / "images" / std::string(name_of(image)));
}

// An empty image list leaves a folder with an emulator only. The ASSERTs return from this helper
// alone, so the calling test goes on after a failure here.
void make_sdk(const os::Path& folder, std::initializer_list<AndroidImage> images) {
    ASSERT_TRUE(os::create_dirs(folder).ok());
    ASSERT_TRUE(os::write_file(folder / "emulator.ok", "").ok());
    for (auto img : images) ASSERT_TRUE(os::create_dirs(folder / "images" / std::string(name_of(img))).ok());
}

class LocateSdk : public ::testing::Test {
protected:
    void SetUp() override {
        // Unset first, so that an SDK or AVD folder set up on the host cannot join the search.
        for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME"})
            env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        // The user's home, under both names, so the host's default candidate lands here.
        for (const char* name : {"HOME", "USERPROFILE"})
            env_.push_back(std::make_unique<ScopedEnv>(name, os::path_text(home_.path())));
        // Must come after the home variables are set, since the default candidate is derived from
        // them.
        profile_sdk_ = *os::default_sdk_candidate();
    }
    // The override is kept in env_, so it lasts beyond this call until the fixture goes away.
    void set(const char* name, const os::Path& value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, os::path_text(value)));
    }
    SdkLocations locate(AndroidImage image) { return locate_sdk_and_avd_home(data_.path(), image, fake_is_sdk_root); }

    // data_ is the data root passed to the search, home_ the user's home, and other_ holds folders
    // reached only through ANDROID_* variables.
    TempFolder data_, home_, other_;
    os::Path profile_sdk_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(LocateSdk, RuntimeJsonFixesBothFoldersUnchecked) {
    // A usable SDK that discovery would pick, so the result below shows that runtime.json goes
    // first.
    make_sdk(profile_sdk_, {AndroidImage::android_34});
    ASSERT_TRUE(os::write_file(data_ / "runtime.json", R"(["/nowhere/sdk","/nowhere/avd"])").ok());
    auto loc = locate(AndroidImage::android_34);
    EXPECT_EQ(loc.sdk_root, os::path_from_utf8("/nowhere/sdk"));
    EXPECT_EQ(loc.avd_home, os::path_from_utf8("/nowhere/avd"));

    // An object with `sdk` alone is invalid: discovery decides.
    ASSERT_TRUE(os::write_file(data_ / "runtime.json", R"({"sdk":"/nowhere/sdk"})").ok());
    loc = locate(AndroidImage::android_34);
    EXPECT_EQ(loc.sdk_root, profile_sdk_);
    EXPECT_EQ(loc.avd_home, data_ / "avd");
}

TEST_F(LocateSdk, ChosenImageFirstThenAnyImage) {
    const os::Path android_home = other_ / "android-home";
    // The two SDKs share no image, so the image asked for decides which pass finds a match.
    make_sdk(android_home, {AndroidImage::android_35});
    make_sdk(profile_sdk_, {AndroidImage::android_34});
    set("ANDROID_HOME", android_home);

    // First pass: the candidate holding the chosen image wins over an earlier one.
    EXPECT_EQ(locate(AndroidImage::android_34).sdk_root, profile_sdk_);
    // Second pass: no candidate holds Android 11; the first with any image wins.
    EXPECT_EQ(locate(AndroidImage::android_30).sdk_root, android_home);
}

TEST_F(LocateSdk, CandidateOrder) {
    const os::Path a = other_ / "a", b = other_ / "b";
    set("ANDROID_HOME", a);
    set("ANDROID_SDK_ROOT", b);
    // None of these folders exists yet: the list is built without looking at the disk.
    EXPECT_EQ(sdk_candidates(data_.path()), (std::vector<os::Path>{a, b, profile_sdk_, data_ / "sdk"}));

    // SDKs are added from the back of the list to the front. With b and the data root filled, b
    // wins; once a is filled too, a wins.
    make_sdk(b, {AndroidImage::android_34});
    make_sdk(data_ / "sdk", {AndroidImage::android_34});
    EXPECT_EQ(locate(AndroidImage::android_34).sdk_root, b);
    make_sdk(a, {AndroidImage::android_34});
    EXPECT_EQ(locate(AndroidImage::android_34).sdk_root, a);
}

TEST_F(LocateSdk, NothingFoundUsesTheDataRoot) {
    make_sdk(profile_sdk_, {});  // an emulator without images is no SDK root
    auto loc = locate(AndroidImage::android_34);
    // The fallback is returned although this folder was never created.
    EXPECT_EQ(loc.sdk_root, data_ / "sdk");
    EXPECT_EQ(loc.avd_home, data_ / "avd");
}

TEST_F(LocateSdk, EmptyOrUnsetHomeGivesNoRelativeCandidate) {
    for (std::optional<std::string> home : {std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(home ? "empty" : "unset");
        // These replace the fixture's home values for one pass of the loop. Both names are set, so
        // the test does not depend on which one the platform reads.
        ScopedEnv h("HOME", home), u("USERPROFILE", home);
        EXPECT_EQ(sdk_candidates(data_.path()), std::vector<os::Path>{data_ / "sdk"});
    }
}

TEST_F(LocateSdk, AvdHomeNeedsOneOfTheProgramsDeviceFiles) {
    const os::Path avds = other_ / "avds";
    ASSERT_TRUE(os::create_dirs(avds).ok());
    set("ANDROID_AVD_HOME", avds);
    // A device file of another name does not qualify the folder.
    ASSERT_TRUE(os::write_file(avds / "Pixel_7.ini", "").ok());
    ASSERT_TRUE(os::create_dirs(avds / "AndroidOrvane_API34.ini").ok());  // a folder, not a file
    EXPECT_EQ(locate(AndroidImage::android_34).avd_home, data_ / "avd");

    // The API30 file is enough although Android 14 is asked for: the device file need not belong
    // to the chosen image.
    ASSERT_TRUE(os::write_file(avds / "AndroidOrvane_API30.ini", "").ok());
    auto loc = locate(AndroidImage::android_34);
    EXPECT_EQ(loc.avd_home, avds);
    EXPECT_EQ(loc.sdk_root, data_ / "sdk");  // decided independently
}

}  // namespace
}  // namespace orvane
