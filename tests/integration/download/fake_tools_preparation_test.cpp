// A whole preparation with the Windows tool names: the fake tool plays curl
// (fetching from the loopback server), certutil and tar, and every command
// line is checked byte for byte. Runs natively and, in the Windows suite,
// under wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/download/download_fixture.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace orvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

#ifdef _WIN32
// A folder held open without sharing its deletion, as a virus scanner holds
// what it reads: while it is, Windows refuses to move the folder.
class HeldOpen {
public:
    explicit HeldOpen(const os::Path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~HeldOpen() {
        if (is_open()) ::CloseHandle(handle_);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};
#else
struct HeldOpen {
    explicit HeldOpen(const os::Path&) {}
    bool is_open() const { return false; }
};
#endif

// The same text goes into the Archive and into the certutil rule's output, so the hash check
// compares these two. The bytes that are served never enter into it.
constexpr std::string_view kToolsSha1 = "7fea85bc18d0480bc81d3603952d666f49496e5a";
constexpr std::string_view kImageSha1 = "e0f6c9a0691aa27bd597d0deb1bcfdc943ac8ca7";

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold. Only the image's sum goes through here, so a preparation passes only if
// it accepts certutil output in upper-case hex against the lower-case sum in the Archive.
std::string upper(std::string_view hex) {
    std::string out(hex);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

class FakeToolsPreparationTest : public DownloadFixture {
protected:
    // The base must run first, since it starts the server that serve() and base() use. A failed
    // ASSERT there only leaves the base's SetUp, so without the HasFatalFailure test this one
    // would go on and use a null server_.
    void SetUp() override {
        DownloadFixture::SetUp();
        if (HasFatalFailure()) return;
        fake_.emplace(work_root() / "fake");
        os::Path bin = work_root() / "System32";
        // The initialiser goes by position: the downloader, the hashing tool, then the unpacker.
        tools_ = DownloadTools{fake_->install(bin, "curl"), fake_->install(bin, "certutil"),
                               fake_->install(bin, "tar")};
        // The zips' bytes do not matter to the fakes; their sizes do.
        tools_zip_ = serve("platform-tools_r37.0.3-win.zip", std::string(150000, 'p'), std::string(kToolsSha1),
                           "Android SDK Platform-Tools", ".", "platform-tools/adb.exe");
        // The last argument is relative to the SDK root, not to the zip. It is the folder given
        // before it plus the path inside the zip, so it must end in the x86_64/system.img that the
        // tar rule writes.
        image_zip_ = serve("x86_64-34_r14.zip", std::string(90000, 'i'), std::string(kImageSha1),
                           "Android 14 Google APIs (x86_64)", "system-images/android-34/google_apis",
                           "system-images/android-34/google_apis/x86_64/system.img");
    }
    // The fakes live below the work root, so they are released before the base may remove that
    // folder.
    void TearDown() override {
        fake_.reset();
        DownloadFixture::TearDown();
    }

    // Extra rules go in front of the standard ones, which lets a test override a tool's answer and
    // still fall back to the normal one once a limited rule is used up. There is no curl rule
    // here, so a plain scenario leaves curl to fetch from the server.
    nlohmann::json scenario(nlohmann::json extra_rules = nlohmann::json::array()) {
        nlohmann::json rules = std::move(extra_rules);
        // The sum stands between a heading and a closing line, so the preparation has to pick it
        // out of the text. The leading star lets the pattern match the full path of the zip.
        rules.push_back({{"role", "certutil"},
                         {"args", {"-hashfile", "*platform-tools_r37.0.3-win.zip", "SHA1"}},
                         {"stdout", "SHA1 hash of {arg:1}:\r\n" + std::string(kToolsSha1) +
                                        "\r\nCertUtil: -hashfile command completed successfully.\r\n"}});
        // This answer differs on purpose: upper-case digits and no closing line.
        rules.push_back({{"role", "certutil"},
                         {"args", {"-hashfile", "*x86_64-34_r14.zip", "SHA1"}},
                         {"stdout", "SHA1 hash of {arg:1}:\r\n" + upper(kImageSha1) + "\r\n"}});
        // The file is written below the folder given after -C, which is a staging folder.
        // installed() turns true only once the preparation has moved the content to its
        // destination.
        rules.push_back({{"role", "tar"},
                         {"args", {"-xf", "*platform-tools_r37.0.3-win.zip", "-C", "*"}},
                         {"write", {{{"path", "{after:-C}/platform-tools/adb.exe"}, {"text", "adb"}}}}});
        rules.push_back({{"role", "tar"},
                         {"args", {"-xf", "*x86_64-34_r14.zip", "-C", "*"}},
                         {"write", {{{"path", "{after:-C}/x86_64/system.img"}, {"text", "img"}}}}});
        return {{"rules", rules}};
    }

    bool installed(const Archive& a) { return os::is_regular_file(sdk_root() / os::path_from_utf8(a.check)); }
    Status prepare(const DownloadEnv& env) {
        std::vector<Archive> list{tools_zip_, image_zip_};
        return prepare_components(env, sdk_root(), list, [&] { return installed(tools_zip_) && installed(image_zip_); });
    }
    std::string zip_text(const Archive& a) { return os::path_text(component_zip_path(sdk_root(), a)); }
    std::vector<std::string> curl_args(const Archive& a, const std::string& source) {
        return {"-fsSL", "--retry", "2", "--connect-timeout", "15", "-C", "-", "--max-filesize", std::to_string(a.size),
                "-o", zip_text(a), source};
    }

    // Optional because the fakes need the work root, which is settled only in SetUp.
    std::optional<FakeTools> fake_;
    DownloadTools tools_;
    Archive tools_zip_, image_zip_;
};

TEST_F(FakeToolsPreparationTest, WholePreparationWithTheWindowsCommandLines) {
    fake_->set_scenario(scenario());
    // Every request below this mirror path is answered with an error, so each component has to
    // fall back to the official base.
    auto result = prepare(make_env(tools_, "status/404/"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(installed(tools_zip_));
    EXPECT_TRUE(installed(image_zip_));
    EXPECT_FALSE(os::exists(component_zip_path(sdk_root(), tools_zip_)));

    const std::string mirror = base() + "status/404/";
    const std::string official = base() + "files/";
    // The mirror is asked first again for the second component, although it has just failed for
    // the first.
    EXPECT_THAT(fake_->calls("curl"),
                ElementsAre(curl_args(tools_zip_, mirror + "platform-tools_r37.0.3-win.zip"),
                            curl_args(tools_zip_, official + "platform-tools_r37.0.3-win.zip"),
                            curl_args(image_zip_, mirror + "x86_64-34_r14.zip"),
                            curl_args(image_zip_, official + "x86_64-34_r14.zip")));
    // The first check of each zip finds none (no tool run); then one check
    // after each download.
    EXPECT_THAT(fake_->calls("certutil"),
                ElementsAre(std::vector<std::string>{"-hashfile", zip_text(tools_zip_), "SHA1"},
                            std::vector<std::string>{"-hashfile", zip_text(image_zip_), "SHA1"}));
    // Staging happens inside the component's own destination folder, not always directly in the
    // SDK root.
    const os::Path image_dest = sdk_root() / "system-images/android-34/google_apis";
    EXPECT_THAT(fake_->calls("tar"),
                ElementsAre(std::vector<std::string>{"-xf", zip_text(tools_zip_), "-C",
                                                     os::path_text(sdk_root() / ".unpacking-platform-tools_r37.0.3-win.zip")},
                            std::vector<std::string>{"-xf", zip_text(image_zip_), "-C",
                                                     os::path_text(image_dest / ".unpacking-x86_64-34_r14.zip")}));

    EXPECT_THAT(stages(), ElementsAre("正在下载 Android SDK Platform-Tools",
                                      "正在切换备用源下载 Android SDK Platform-Tools…",
                                      "正在校验 Android SDK Platform-Tools…",
                                      "正在解压 Android SDK Platform-Tools…",
                                      "正在下载 Android 14 Google APIs (x86_64)",
                                      "正在切换备用源下载 Android 14 Google APIs (x86_64)…",
                                      "正在校验 Android 14 Google APIs (x86_64)…",
                                      "正在解压 Android 14 Google APIs (x86_64)…"));
    auto extracting = progress_of("extracting");
    ASSERT_EQ(extracting.size(), 2u);
    // Overall progress counts the bytes of finished components plus the current one, cut to a
    // whole percent: 15000000 / 240000 is 62.5, so 62. After the second zip all 240000 bytes are
    // in, which gives 100.
    EXPECT_EQ(extracting[0].overall_percent, 150000u * 100 / 240000);
    EXPECT_EQ(extracting[1].overall_percent, 100);
    EXPECT_EQ(event_texts().back(), "progress null");
}

TEST_F(FakeToolsPreparationTest, CurlExitWithoutStderrNamesItsCode) {
    // The rule has no "times", so it answers both sources and makes two curl calls. Nothing is
    // written to stderr, so the message can only be built from the exit code, and with no zip on
    // disk certutil is not run.
    fake_->set_scenario(scenario({{{"role", "curl"}, {"exit", 22}}}));
    auto result = prepare(make_env(tools_));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "下载失败（22）");
    EXPECT_EQ(fake_->calls("curl").size(), 2u);
    EXPECT_THAT(fake_->calls("certutil"), IsEmpty());
    EXPECT_EQ(event_texts().back(), "progress null");
}

TEST_F(FakeToolsPreparationTest, HashMismatchDeletesTheZipAndTriesTheNextSource) {
    auto rules = nlohmann::json::array();
    // "times" limits this wrong sum to the first certutil call. Later calls reach the standard
    // rules and get the right one.
    rules.push_back({{"role", "certutil"}, {"times", 1}, {"stdout", std::string(40, '0')}});
    fake_->set_scenario(scenario(rules));
    auto result = prepare(make_env(tools_));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fake_->calls("curl").size(), 3u) << "tools twice (mirror, official), the image once";
    auto curls = fake_->calls("curl");
    // The mirror and the official base are both files/ in this test, so the address alone does not
    // tell the two attempts apart.
    EXPECT_EQ(curls[1].back(), base() + "files/platform-tools_r37.0.3-win.zip");
    // The second attempt started from nothing: no Range sent.
    auto reqs = server_->requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_FALSE(reqs[1].range.has_value());
}


// A hashing or unpacking tool that never ends is ended by its time limit. A
// hash that could not be taken says nothing against the zip: it is kept for
// the next run, and no source is asked again.
TEST_F(FakeToolsPreparationTest, WedgedToolsAreEndedByTheirTimeLimit) {
    const nlohmann::json hang = {{"output", {{{"stream", "stdout"}, {"text", ""}, {"delay_ms", 120000}}}}};
    struct Case {
        const char* role;
        std::string error;
    };
    for (const auto& c : {Case{"certutil", "校验 Android SDK Platform-Tools 超时（超过 1 秒），已保留下载的文件，请重新准备。"},
                          Case{"tar", "解压 Android SDK Platform-Tools 超时（超过 1 秒），请重新准备。"}}) {
        SCOPED_TRACE(c.role);
        auto rule = hang;
        rule["role"] = c.role;
        fake_->set_scenario(scenario({rule}));
        (void)os::remove_tree(sdk_root());
        auto env = make_env(tools_);
        // Only the wedged tool gets the short limit: the other one, slow in
        // an instrumented build, must not run out of time first.
        if (c.role == std::string_view("certutil")) {
            env.verify_limit_base = std::chrono::seconds(1);
            env.verify_bytes_per_second = ~std::uint64_t{0};
        } else {
            env.unpack_limit_base = std::chrono::seconds(1);
            env.unpack_bytes_per_second = ~std::uint64_t{0};
        }
        auto started = std::chrono::steady_clock::now();
        auto result = prepare(env);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_EQ(event_texts().back(), "progress null");
        EXPECT_EQ(fake_->calls("curl").size(), 1u);
        EXPECT_EQ(os::file_attributes(component_zip_path(sdk_root(), tools_zip_)).value_or(os::FileAttributes{}).size,
                  tools_zip_.size)
            << "the downloaded zip is kept";

        // The next run hashes the kept zip instead of fetching it again.
        fake_->set_scenario(scenario());
        events_.clear();
        ASSERT_TRUE(prepare(make_env(tools_)));
        EXPECT_TRUE(installed(tools_zip_));
        EXPECT_EQ(fake_->calls("curl").size(), 1u) << "only the image";
    }
}

// A scanner that holds a freshly unpacked folder open makes Windows refuse
// to move it for a moment: the move is tried again after a pause. Under wine
// the refusal is the OS layer's own, for a folder really held open (the seam
// only opens it before the first try and closes it in the first pause);
// POSIX moves a folder whatever holds it, so there the seam refuses the first
// try the way Windows does.
TEST_F(FakeToolsPreparationTest, AMoveRefusedForAMomentIsTriedAgain) {
    fake_->set_scenario(scenario());
    auto env = make_env(tools_);
    std::optional<HeldOpen> held;
    int renames = 0;
    bool refused = false;  // pauses after a refusal are the move's; others are polls
    std::vector<std::chrono::milliseconds> pauses;
    env.rename = [&](const os::Path& from, const os::Path& to) -> os::OsResult<void> {
        refused = false;
        if (renames++ == 0) {
            refused = true;
            if (!os::host().has_drive_letters)
                return err(os::make_error(os::ErrorKind::permission_denied, "Access is denied."));
            held.emplace(from);
            EXPECT_TRUE(held->is_open());
            auto moved = os::rename_file(from, to);
            EXPECT_FALSE(moved) << "a folder held open was moved";
            if (!moved) {
                EXPECT_EQ(moved.error().kind, os::ErrorKind::permission_denied) << moved.error().text;
            }
            return moved;
        }
        return os::rename_file(from, to);
    };
    env.sleep = [&](std::chrono::milliseconds pause) {
        if (!refused) return std::this_thread::sleep_for(pause);
        pauses.push_back(pause);
        held.reset();
    };
    auto result = prepare(env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(installed(tools_zip_));
    EXPECT_EQ(renames, 3) << "platform-tools twice, the image's folder once";
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100)});
}

// How a move that is refused ends: it is tried again only while the refusal
// may pass, and a quit stops the pauses.
TEST_F(FakeToolsPreparationTest, AMoveThatStaysRefusedEnds) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        os::ErrorKind kind;
        bool quit_in_pause;
        std::string error;
        std::vector<milliseconds> pauses;
    };
    const std::string denied = "无法将 Android SDK Platform-Tools 移入 SDK 文件夹：refused";
    for (const auto& c :
         {Case{"refused_every_time", os::ErrorKind::permission_denied, false, denied,
               {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800), milliseconds(1600)}},
          Case{"held_by_a_lock", os::ErrorKind::lock_held, false, denied,
               {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800), milliseconds(1600)}},
          Case{"quit_in_the_first_pause", os::ErrorKind::permission_denied, true, "已退出", {milliseconds(100)}},
          Case{"not_a_passing_refusal", os::ErrorKind::not_found, false, denied, {}}}) {
        SCOPED_TRACE(c.name);
        fake_->set_scenario(scenario());
        (void)os::remove_tree(sdk_root());
        events_.clear();
        quit_ = false;
        auto env = make_env(tools_);
        std::vector<milliseconds> pauses;
        bool refused = false;  // pauses after a refusal are the move's; others are polls
        env.rename = [&](const os::Path&, const os::Path&) -> os::OsResult<void> {
            refused = true;
            return err(os::make_error(c.kind, "refused"));
        };
        env.sleep = [&](milliseconds pause) {
            if (!refused) return std::this_thread::sleep_for(pause);
            pauses.push_back(pause);
            if (c.quit_in_pause) quit_ = true;
        };
        auto result = prepare(env);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_FALSE(installed(tools_zip_));
        EXPECT_FALSE(os::exists(sdk_root() / ".unpacking-platform-tools_r37.0.3-win.zip")) << "staging removed";
        EXPECT_EQ(event_texts().back(), "progress null");
    }
}

}  // namespace
}  // namespace orvane::testing
