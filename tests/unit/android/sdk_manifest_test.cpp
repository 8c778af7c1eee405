/*
 * Checks the built-in SDK manifest, the download plan made from it, the tests for what is already
 * installed, and the manifest parser. Expected archives are spelled out row by row and compared
 * with the parsed text; plans are then compared by URL order and byte total. The installation
 * tests build small SDK folders on disk and ask which components are missing, whether the SDK is
 * ready, whether a folder passes as an SDK root and which images it holds. Hosts are mostly passed
 * in explicitly, so Windows and Linux plans are both covered on either machine.
 */
#include "android/sdk_manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Linux counterpart of windows_sdk_host. The empty suffix makes the program paths end in plain
// "adb" and "emulator".
constexpr SdkHost linux_host{"linux-x64", ""};

// Used both as the expected labels of the built-in rows and in the lists of missing components, so
// a renamed label has to be changed in one place.
const char* const kPlatformTools = "Android SDK Platform-Tools";
const char* const kEmulator = "Android Emulator";

// A fresh SDK folder under the temporary folder, removed afterwards.
class SdkFolder {
public:
    // leaf is the name of the SDK folder itself and is decoded as UTF-8, which lets a test ask for
    // a non-ASCII root. Two random numbers in the parent's name keep folders of parallel or
    // repeated runs apart.
    explicit SdkFolder(std::string_view leaf = "sdk") {
        std::random_device rd;
        base_ = fs::temp_directory_path() / ("orvane-sdk-manifest-" + std::to_string(rd()) + std::to_string(rd()));
        root_ = base_ / os::path_from_utf8(leaf);
        fs::create_directories(root_);
    }
    ~SdkFolder() {
        // The overload with an error code does not throw on a file system error. Letting an
        // exception out of a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    const os::Path& root() const { return root_; }
    void file(std::string_view rel) const {
        os::Path p = root_ / os::path_from_utf8(rel);
        // An ofstream does not create folders, so the parents must exist before the file is
        // opened.
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete on disk when file() returns. One byte is enough, as the tests here depend on
        // the file being there and not on its content.
        std::ofstream(p, std::ios::binary) << "x";
    }
    // Puts a folder at a path where the checks expect a program or an image, to tell "exists" from
    // "is a file".
    void folder(std::string_view rel) const { fs::create_directories(root_ / os::path_from_utf8(rel)); }

private:
    // base_ is what the destructor removes; root_ lies inside it and is what the tests see.
    os::Path base_;
    os::Path root_;
};

constexpr AndroidImage a34 = AndroidImage::android_34;
constexpr AndroidImage a35 = AndroidImage::android_35;
constexpr AndroidImage a30 = AndroidImage::android_30;

// The ABI is x86_64 for both hosts used here, which matches the check paths of their plans.
std::string image_file(AndroidImage image) {
    return "system-images/" + std::string(name_of(image)) + "/google_apis/x86_64/system.img";
}
std::string emulator_file(const SdkHost& h) { return "emulator/emulator" + std::string(h.exe_suffix); }
std::string adb_file(const SdkHost& h) { return "platform-tools/adb" + std::string(h.exe_suffix); }

// Keeps the order of the list, so comparing the result with ElementsAre also checks the order of
// the components.
std::vector<std::string> labels(const std::vector<Archive>& list) {
    std::vector<std::string> out;
    for (const Archive& a : list) out.push_back(a.label);
    return out;
}

// ---------------------------------------------------------------- built-in data

struct Row {
    // The key to look the archive up by: a platform in the `common` map when abi is empty,
    // otherwise an image in the `images` map.
    std::string platform_or_image;
    std::string abi;  // empty for a `common` row; then `index` is its position
    std::size_t index;
    // Path below the official base address; the test puts the base in front of it.
    std::string path;
    std::string sha1;
    std::uint64_t size;
    std::string dest;
    std::string label;
    std::string check;
};

// Fourteen rows: two tools for each of four platforms and two ABIs for each of three images. Both
// macOS platforms share one platform-tools archive but have different emulators. A component
// updated in the manifest needs its path, sha1 and size changed here as well.
const std::vector<Row>& expected_rows() {
    // Built once on first use; the returned reference stays valid for the rest of the run.
    static const std::vector<Row> rows = {
        {"windows-x64", "", 0, "platform-tools_r37.0.3-win.zip", "7fea85bc18d0480bc81d3603952d666f49496e5a", 8188601, ".", kPlatformTools, "platform-tools/adb.exe"},
        {"windows-x64", "", 1, "emulator-windows_x64-16970787.zip", "7599293267e61ce67423f87848ff8219da09258b", 456613348, ".", kEmulator, "emulator/emulator.exe"},
        {"linux-x64", "", 0, "platform-tools_r37.0.3-linux.zip", "e1579b288a7ae4e9bc28dedec6a154d78b3c04ed", 9571024, ".", kPlatformTools, "platform-tools/adb"},
        {"linux-x64", "", 1, "emulator-linux_x64-16970787.zip", "5f7314368fc6c05c937f6991bb4106214dc389e7", 350068887, ".", kEmulator, "emulator/emulator"},
        {"macos-arm64", "", 0, "platform-tools_r37.0.3-darwin.zip", "d48920e2650321710b4d15d3acd9e277d59cd55b", 16597626, ".", kPlatformTools, "platform-tools/adb"},
        {"macos-arm64", "", 1, "emulator-darwin_aarch64-16970787.zip", "3ec739595d44092e835f006d806dd380bc8d6dd7", 420629851, ".", kEmulator, "emulator/emulator"},
        {"macos-x64", "", 0, "platform-tools_r37.0.3-darwin.zip", "d48920e2650321710b4d15d3acd9e277d59cd55b", 16597626, ".", kPlatformTools, "platform-tools/adb"},
        {"macos-x64", "", 1, "emulator-darwin_x64-16970787.zip", "8845fc2dd60325425e3013dd0ed2c50e0beb68c0", 487638528, ".", kEmulator, "emulator/emulator"},
        {"android-34", "x86_64", 0, "sys-img/google_apis/x86_64-34_r14.zip", "e0f6c9a0691aa27bd597d0deb1bcfdc943ac8ca7", 1563721130, "system-images/android-34/google_apis", "Android 14 Google APIs (x86_64)", "system-images/android-34/google_apis/x86_64/system.img"},
        {"android-34", "arm64-v8a", 0, "sys-img/google_apis/arm64-v8a-34_r14.zip", "2fe8b46d419a3400e30f31b0152b241b50c8b99f", 1610393229, "system-images/android-34/google_apis", "Android 14 Google APIs (ARM64)", "system-images/android-34/google_apis/arm64-v8a/system.img"},
        {"android-35", "x86_64", 0, "sys-img/google_apis/x86_64-35_r09.zip", "0103e6dab21290c4b9d16550a3ce99476f884eef", 1738815903, "system-images/android-35/google_apis", "Android 15 Google APIs (x86_64)", "system-images/android-35/google_apis/x86_64/system.img"},
        {"android-35", "arm64-v8a", 0, "sys-img/google_apis/arm64-v8a-35_r09.zip", "16f5bceca236b2737008977c4aaf826e46a8de7d", 1778933980, "system-images/android-35/google_apis", "Android 15 Google APIs (ARM64)", "system-images/android-35/google_apis/arm64-v8a/system.img"},
        {"android-30", "x86_64", 0, "sys-img/google_apis/x86_64-30_r16.zip", "6ae21030eaadc041078444d3798e4b399f3e787d", 1438186618, "system-images/android-30/google_apis", "Android 11 Google APIs (32/64位兼容)", "system-images/android-30/google_apis/x86_64/system.img"},
        {"android-30", "arm64-v8a", 0, "sys-img/google_apis/arm64-v8a-30_r16.zip", "0e66987d6b4db2e278af83d453ce5d74a7e6ced3", 1244324730, "system-images/android-30/google_apis", "Android 11 Google APIs (ARM64)", "system-images/android-30/google_apis/arm64-v8a/system.img"},
    };
    return rows;
}

TEST(BuiltinManifest, CarriesEveryComponentExactly) {
    auto parsed = parse_sdk_manifest(builtin_sdk_manifest_text());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const SdkManifest& m = *parsed;

    // The loop further down finds missing or wrong rows but not extra ones. Comparing the total
    // with the table closes that gap: an additional archive makes the count 15 against 14.
    std::size_t archives = 0;
    for (const auto& [platform, list] : m.common) archives += list.size();
    for (const auto& [image, by_abi] : m.images) archives += by_abi.size();
    EXPECT_EQ(archives, expected_rows().size()) << "the manifest holds rows nobody expects";

    for (const Row& row : expected_rows()) {
        SCOPED_TRACE(row.platform_or_image + " " + row.abi + " " + row.path);
        const Archive* a = nullptr;
        // An empty abi marks a tool, found by platform and position; otherwise the archive is
        // found by image and ABI.
        if (row.abi.empty()) {
            auto it = m.common.find(row.platform_or_image);
            ASSERT_NE(it, m.common.end());
            // Must stop the test before the element is read, since operator[] does not check the
            // index.
            ASSERT_LT(row.index, it->second.size());
            a = &it->second[row.index];
        } else {
            auto it = m.images.find(row.platform_or_image);
            ASSERT_NE(it, m.images.end());
            auto abi = it->second.find(row.abi);
            ASSERT_NE(abi, it->second.end());
            a = &abi->second;
        }
        EXPECT_EQ(a->url, std::string(sdk_official_base()) + row.path);
        EXPECT_EQ(a->sha1, row.sha1);
        EXPECT_EQ(a->size, row.size);
        EXPECT_EQ(a->dest, row.dest);
        EXPECT_EQ(a->label, row.label);
        EXPECT_EQ(a->check, row.check);
    }
}

TEST(BuiltinManifest, KeepsTheDocumentedKeyOrder) {
    // The carried text keeps one order: tools before images, the images as the
    // settings list them, and each archive url, sha1, size, dest, label, check.
    const std::string_view text = builtin_sdk_manifest_text();
    // The needles carry their quotation marks, so a name is found as a whole JSON string and not
    // as part of a longer one such as a URL.
    auto at = [&](std::string_view needle, std::size_t from) { return text.find(needle, from); };
    std::size_t common = at("\"common\"", 0), images = at("\"images\"", 0);
    ASSERT_NE(common, std::string_view::npos);
    ASSERT_NE(images, std::string_view::npos);
    EXPECT_LT(common, images);
    // Each find starts at the beginning and gives the first occurrence of the name, so these lines
    // compare where the names first appear.
    EXPECT_LT(at("\"windows-x64\"", 0), at("\"macos-arm64\"", 0));
    EXPECT_LT(at("\"macos-arm64\"", 0), at("\"macos-x64\"", 0));
    EXPECT_LT(at("\"android-34\"", 0), at("\"android-35\"", 0));
    EXPECT_LT(at("\"android-35\"", 0), at("\"android-30\"", 0));
    std::size_t pos = 0;
    for (const char* key : {"\"url\"", "\"sha1\"", "\"size\"", "\"dest\"", "\"label\"", "\"check\""}) {
        std::size_t next = at(key, pos);
        ASSERT_NE(next, std::string_view::npos) << key;
        // The search moves forward from the previous key, and the next "}" closes the first
        // archive. If sha1 stood before url, the search from url would run on to a later archive's
        // sha1, past that brace, and fail here.
        EXPECT_LT(next, at("}", pos)) << key << " out of order in the first archive";
        pos = next;
    }
}

// ---------------------------------------------------------------- the plan

TEST(DownloadPlan, IsTheHostToolsThenTheImage) {
    struct Case {
        SdkHost host;
        AndroidImage image;
        std::vector<std::string> urls;  // after the official base
        // Sum of the three archive sizes. For Windows and android-34 it is 8188601 + 456613348 +
        // 1563721130 = 2028523079.
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {windows_sdk_host, a34, {"platform-tools_r37.0.3-win.zip", "emulator-windows_x64-16970787.zip", "sys-img/google_apis/x86_64-34_r14.zip"}, 2028523079},
        {windows_sdk_host, a35, {"platform-tools_r37.0.3-win.zip", "emulator-windows_x64-16970787.zip", "sys-img/google_apis/x86_64-35_r09.zip"}, 2203617852},
        {windows_sdk_host, a30, {"platform-tools_r37.0.3-win.zip", "emulator-windows_x64-16970787.zip", "sys-img/google_apis/x86_64-30_r16.zip"}, 1902988567},
        {linux_host, a34, {"platform-tools_r37.0.3-linux.zip", "emulator-linux_x64-16970787.zip", "sys-img/google_apis/x86_64-34_r14.zip"}, 1923361041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host.platform) + " " + std::string(name_of(c.image)));
        auto plan = sdk_download_plan(c.image, c.host);
        std::vector<std::string> urls;
        // Cuts off the base by its length; that the URLs really start with it is checked with the
        // built-in rows above.
        for (const Archive& a : plan) urls.push_back(a.url.substr(sdk_official_base().size()));
        EXPECT_THAT(urls, ElementsAreArray(c.urls));
        EXPECT_EQ(total_download_bytes(plan), c.bytes);
    }
}

TEST(DownloadPlan, Android11EntryUnpacksIntoItsOwnImageFolder) {
    auto plan = sdk_download_plan(a30, windows_sdk_host);
    // The entries below are read by index, so a plan of another length has to end the test first.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[2].label, "Android 11 Google APIs (32/64位兼容)");
    // dest stops at google_apis while check goes on with x86_64/system.img, so the x86_64 folder
    // has to come out of the archive itself. The android-30 part keeps this image apart from the
    // others.
    EXPECT_EQ(plan[2].dest, "system-images/android-30/google_apis");
    EXPECT_EQ(plan[2].check, "system-images/android-30/google_apis/x86_64/system.img");
}

TEST(DownloadPlan, FollowsThisMachine) {
    const os::Host& h = os::host();
    // First the host is compared with what os::host() reports, then with fixed values for the
    // system the test was built for. The second step catches an error that both sides of the first
    // would share.
    EXPECT_EQ(sdk_host().platform, h.manifest_platform);
    EXPECT_EQ(sdk_host().exe_suffix, h.exe_suffix);
#ifdef _WIN32
    EXPECT_EQ(sdk_host().platform, "windows-x64");
    EXPECT_EQ(sdk_host().exe_suffix, ".exe");
#else
    EXPECT_EQ(sdk_host().platform, "linux-x64");
    EXPECT_EQ(sdk_host().exe_suffix, "");
#endif
    auto plan = sdk_download_plan(a34);
    ASSERT_EQ(plan.size(), 3u);
    // Leaving out the host must mean this machine's host, in the same order and with the same
    // archives.
    EXPECT_EQ(plan, sdk_download_plan(a34, sdk_host()));
    EXPECT_EQ(plan[0].check, adb_file(sdk_host()));
    EXPECT_EQ(plan[1].check, emulator_file(sdk_host()));
}

// ---------------------------------------------------------------- the SDK folder

TEST(ManifestSums, BytesStillToDownloadShrinkAsComponentsArrive) {
    SdkFolder sdk;
    // Files are laid out for the Windows host whatever machine runs the test; the checks go by the
    // host passed in.
    const SdkHost& win = windows_sdk_host;

    auto missing = missing_components(sdk.root(), a34, win);
    EXPECT_THAT(labels(missing), ElementsAre(kPlatformTools, kEmulator, "Android 14 Google APIs (x86_64)"));
    EXPECT_EQ(total_download_bytes(missing), 2028523079u);
    EXPECT_FALSE(sdk_ready(sdk.root(), a34, win));

    sdk.file("platform-tools/adb.exe");
    missing = missing_components(sdk.root(), a34, win);
    EXPECT_THAT(labels(missing), ElementsAre(kEmulator, "Android 14 Google APIs (x86_64)"));
    // Less by exactly the platform-tools archive: 2028523079 - 8188601 = 2020334478.
    EXPECT_EQ(total_download_bytes(missing), 2020334478u);

    sdk.file("emulator/emulator.exe");
    // With the emulator and the image in place the list is empty, its total is 0 and sdk_ready
    // turns true together.
    sdk.file(image_file(a34));
    EXPECT_TRUE(missing_components(sdk.root(), a34, win).empty());
    EXPECT_EQ(total_download_bytes(missing_components(sdk.root(), a34, win)), 0u);
    EXPECT_TRUE(sdk_ready(sdk.root(), a34, win));

    // Another image on the same tools still needs only its own archive.
    EXPECT_THAT(labels(missing_components(sdk.root(), a35, win)),
                ElementsAre("Android 15 Google APIs (x86_64)"));
    EXPECT_FALSE(sdk_ready(sdk.root(), a35, win));
}

// sdk_ready is true exactly when nothing of the plan is missing, for every mix
// of present files, on both hosts and for every image.
TEST(ManifestSums, ReadyExactlyWhenNothingIsMissing) {
    for (const SdkHost& host : {windows_sdk_host, linux_host}) {
        for (AndroidImage image : sdk_images) {
            // Three bits, one for each component, give the eight mixes of present and absent
            // files. Mask 5, binary 101, has adb and the image, so the emulator is the one
            // missing.
            for (int mask = 0; mask < 8; ++mask) {
                SCOPED_TRACE(std::string(host.platform) + " " + std::string(name_of(image)) + " mask " + std::to_string(mask));
                // A new folder for each mask, as files left from the mask before would count as
                // installed.
                SdkFolder sdk;
                // In plan order: adb, emulator, image. missing_checks is compared as a list, so
                // another order here would fail even with the right components missing.
                const std::string files[] = {adb_file(host), emulator_file(host), image_file(image)};
                for (int bit = 0; bit < 3; ++bit) {
                    if (mask & (1 << bit)) sdk.file(files[bit]);
                }
                auto missing = missing_components(sdk.root(), image, host);
                std::vector<std::string> missing_checks, expected;
                for (const Archive& a : missing) missing_checks.push_back(a.check);
                for (int bit = 0; bit < 3; ++bit) {
                    if (!(mask & (1 << bit))) expected.push_back(files[bit]);
                }
                EXPECT_EQ(missing_checks, expected);
                EXPECT_EQ(sdk_ready(sdk.root(), image, host), missing.empty());
            }
        }
    }
}

TEST(SdkFolderChecks, AFolderIsNotAnInstalledFile) {
    for (const SdkHost& host : {windows_sdk_host, linux_host}) {
        SCOPED_TRACE(std::string(host.platform));
        {
            // The inner blocks give each half its own folder, removed before the next one starts.
            SdkFolder sdk;
            sdk.folder(emulator_file(host));  // a folder named like the emulator program
            sdk.file(adb_file(host));
            sdk.file(image_file(a34));
            EXPECT_FALSE(sdk_ready(sdk.root(), a34, host));
            EXPECT_THAT(labels(missing_components(sdk.root(), a34, host)), ElementsAre(kEmulator));
            // is_sdk_root is looser than sdk_ready: it accepts the expected name even when it
            // belongs to a folder. The same root is therefore recognised as an SDK and still
            // reported as incomplete.
            EXPECT_TRUE(is_sdk_root(sdk.root(), a34, host));
        }
        {
            SdkFolder sdk;
            sdk.file(emulator_file(host));
            sdk.file(adb_file(host));
            sdk.folder(image_file(a34));  // a folder named system.img
            EXPECT_FALSE(sdk_ready(sdk.root(), a34, host));
            EXPECT_THAT(labels(missing_components(sdk.root(), a34, host)),
                        ElementsAre("Android 14 Google APIs (x86_64)"));
            EXPECT_TRUE(is_sdk_root(sdk.root(), a34, host));
            InstalledImageCursor cursor{sdk.root(), {a34}};
            // Listing installed images asks for a real file, as sdk_ready does, so the folder
            // named system.img yields nothing.
            EXPECT_EQ(next_installed_image(cursor), std::nullopt);
        }
    }
}

TEST(SdkFolderChecks, IsSdkRootNeedsTheImageAndTheEmulator) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool expected;
    };
    const SdkHost& win = windows_sdk_host;
    // The root test needs the chosen image and the emulator and does without adb: the first row
    // has no adb and passes. Another image does not stand in for the chosen one, and on Windows
    // the emulator must carry its .exe suffix.
    const Case cases[] = {
        {"image and emulator", {image_file(a34), "emulator/emulator.exe"}, {}, true},
        {"emulator is a folder", {image_file(a34)}, {"emulator/emulator.exe"}, true},
        {"image is a folder", {"emulator/emulator.exe"}, {image_file(a34)}, true},
        {"no image", {"emulator/emulator.exe", "platform-tools/adb.exe"}, {}, false},
        {"another image only", {image_file(a35), "emulator/emulator.exe"}, {}, false},
        {"no emulator", {image_file(a34), "platform-tools/adb.exe"}, {}, false},
        {"emulator without suffix", {image_file(a34), "emulator/emulator"}, {}, false},
        {"empty folder", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdkFolder sdk;
        for (const auto& f : c.files) sdk.file(f);
        for (const auto& d : c.folders) sdk.folder(d);
        EXPECT_EQ(is_sdk_root(sdk.root(), a34, win), c.expected);
    }
    SdkFolder sdk;
    // A path that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(is_sdk_root(sdk.root() / "does-not-exist", a34, win));
}

TEST(SdkFolderChecks, InstalledImagesInCursorOrder) {
    struct Case {
        // Order of creation on disk. It has no influence on the result: {a30, a34} comes back as
        // {a34, a30}, the order of the list held by the cursor.
        std::vector<AndroidImage> installed;
        std::vector<AndroidImage> yielded;
    };
    const Case cases[] = {
        {{}, {}},
        {{a34}, {a34}},
        {{a30}, {a30}},
        {{a30, a34}, {a34, a30}},
        {{a34, a35, a30}, {a34, a35, a30}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (AndroidImage i : c.installed) trace += std::string(name_of(i)) + " ";
        SCOPED_TRACE(trace);
        SdkFolder sdk;
        for (const auto& id : c.installed) sdk.file(image_file(id));
        InstalledImageCursor cursor{sdk.root(), {sdk_images.begin(), sdk_images.end()}};
        std::vector<AndroidImage> yielded;
        // Each call moves the cursor on until it returns nothing. The bound turns a cursor that
        // fails to advance into a failed comparison instead of an endless loop.
        for (int guard = 0; guard < 10; ++guard) {
            auto next = next_installed_image(cursor);
            if (!next) break;
            yielded.push_back(*next);
        }
        EXPECT_EQ(yielded, c.yielded);
        EXPECT_EQ(next_installed_image(cursor), std::nullopt) << "the end of the list stays the end";
    }
}

TEST(SdkFolderChecks, WorksUnderANonAsciiRoot) {
    SdkFolder sdk("安卓 SDK");
    // Uses the machine's own host, because the calls below leave out the host and fall back to it.
    const SdkHost host = sdk_host();
    sdk.file(adb_file(host));
    sdk.file(emulator_file(host));
    sdk.file(image_file(a30));
    EXPECT_TRUE(sdk_ready(sdk.root(), a30));
    EXPECT_TRUE(missing_components(sdk.root(), a30).empty());
    EXPECT_TRUE(is_sdk_root(sdk.root(), a30));
    InstalledImageCursor cursor{sdk.root(), {a34, a30}};
    // a34 comes first in the list but is not installed, so a single call must skip it and return
    // a30.
    EXPECT_EQ(next_installed_image(cursor), a30);
}

// ---------------------------------------------------------------- reading

TEST(ManifestReading, RefusesMalformedArchives) {
    const std::string good =
        R"({"url":"https://h/x.zip","sha1":"0123456789abcdef0123456789abcdef01234567","size":5,"dest":".","label":"L","check":"c"})";
    // Makes the archive the sole entry of the windows-x64 list, which is why the expected errors
    // lead with `common`, `windows-x64` and [0]: the message names the path to the faulty value.
    auto with = [](std::string archive) {
        return R"({"common":{"windows-x64":[)" + archive + R"(]},"images":{}})";
    };
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // the error text, or a part of a parser message
    };
    // Most rows spoil one thing in an otherwise valid archive or manifest. 18446744073709551616 is
    // one more than a 64-bit unsigned number can hold; it is then read as a floating point number
    // and refused for its type. Repeated keys are errors as well, instead of the last one quietly
    // winning.
    const Case cases[] = {
        {"missing url", with(R"({"sha1":"0123456789abcdef0123456789abcdef01234567","size":5,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: missing field `url`)"},
        {"missing check", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":5,"dest":".","label":"L"})"), R"(`common`: `windows-x64`: [0]: missing field `check`)"},
        {"repeated size", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":5,"size":6,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: duplicate field `size`)"},
        {"repeated platform", R"({"common":{"windows-x64":[],"windows-x64":[]},"images":{}})", R"(`common`: duplicate key `windows-x64`)"},
        {"negative size", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":-1,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: invalid value: integer `-1`, expected u64)"},
        {"fractional size", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":5.5,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: invalid type: floating point `5.5`, expected u64)"},
        {"size beyond 64 bits", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":18446744073709551616,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: invalid type: floating point `18446744073709551616`, expected u64)"},
        {"size as text", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":"5","dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: invalid type: string "5", expected u64)"},
        {"label as number", with(R"({"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":5,"dest":".","label":1,"check":"c"})"), R"(`common`: `windows-x64`: [0]: invalid type: integer `1`, expected a string)"},
        {"upper-case sha1", with(R"({"url":"u","sha1":"0123456789ABCDEF0123456789abcdef01234567","size":5,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: `sha1` is not 40 lower-case hex digits)"},
        {"short sha1", with(R"({"url":"u","sha1":"0123","size":5,"dest":".","label":"L","check":"c"})"), R"(`common`: `windows-x64`: [0]: `sha1` is not 40 lower-case hex digits)"},
        {"repeated ABI", R"({"common":{},"images":{"android-34":{"x86_64":)" + good + R"(,"x86_64":)" + good + "}}}",
         "`images`: `android-34`: duplicate key `x86_64`"},
        {"archive not an object", with("1"), R"(`common`: `windows-x64`: [0]: invalid type: integer `1`, expected struct Archive)"},
        {"common not an object", R"({"common":[],"images":{}})", "`common`: invalid type: sequence, expected a map of platforms"},
        {"images missing", R"({"common":{}})", "missing field `images`"},
        {"trailing text", with(good) + "x", "expected end of input"},
        {"not JSON", "{", "parse error"},
    };
    // The unspoiled archive has to pass first. Otherwise a mistake in the wrapper could make the
    // refusals below succeed for the wrong reason.
    ASSERT_TRUE(parse_sdk_manifest(with(good)).ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_sdk_manifest(c.text);
        ASSERT_FALSE(parsed.ok());
        // A part of the message is enough, since a parser message can carry further text such as a
        // position.
        EXPECT_THAT(parsed.error(), HasSubstr(c.error));
    }
}

TEST(ManifestReading, KeepsAFullSixtyFourBitSizeAndSkipsUnknownKeys) {
    auto parsed = parse_sdk_manifest(
        R"({"common":{"windows-x64":[{"url":"u","sha1":"0123456789abcdef0123456789abcdef01234567","size":18446744073709551615,)"
        R"("dest":".","label":"L","check":"c","note":"skipped"}]},"images":{}})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The largest 64-bit value must survive digit for digit. Passing through a double would round
    // it up to 18446744073709551616, which no longer fits. The unknown "note" key in the same
    // archive must not cause an error.
    EXPECT_EQ(parsed->common.at("windows-x64").at(0).size, 18446744073709551615u);
}

TEST(ManifestReading, PlanNeedsTheHostListAndTheImageForThisAbi) {
    auto parsed = parse_sdk_manifest(builtin_sdk_manifest_text());
    ASSERT_TRUE(parsed.ok());
    // A copy that can be altered, so that one ABI can be taken out below.
    SdkManifest m = *parsed;
    EXPECT_THAT(sdk_download_plan_from(m, "windows-x86", "android-34").error(), HasSubstr("windows-x86"));
    EXPECT_THAT(sdk_download_plan_from(m, "windows-x64", "android-99").error(), HasSubstr("android-99"));
    // The image is still listed but has no x86_64 archive left. This gives an error naming the
    // ABI, where an unknown image gives one naming the image.
    m.images.at("android-34").erase("x86_64");
    EXPECT_THAT(sdk_download_plan_from(m, "windows-x64", "android-34").error(), HasSubstr("x86_64"));
}

TEST(ManifestSums, TotalSaturatesInsteadOfWrapping) {
    Archive big;
    // One below the maximum, so adding 5 would wrap around to 3. The total must stop at the
    // maximum instead.
    big.size = std::numeric_limits<std::uint64_t>::max() - 1;
    Archive small;
    small.size = 5;
    EXPECT_EQ(total_download_bytes({big, small}), std::numeric_limits<std::uint64_t>::max());
    // An empty list is a valid input and means nothing to download.
    EXPECT_EQ(total_download_bytes({}), 0u);
}

}  // namespace
}  // namespace orvane
