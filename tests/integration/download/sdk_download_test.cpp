// Preparation with the real tools (curl, sha1sum, bsdtar) against the
// loopback HTTP server, zips made here.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/download/download_fixture.hpp"
#include "support/wait_until.hpp"

namespace orvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using orvane::testing::wait_until;

// The stage texts expected in the tests spell these two labels out as literals, while the progress
// records are built from the constants. A changed label must be changed in both places.
constexpr std::string_view kTools = "Android SDK Platform-Tools";
constexpr std::string_view kImage = "Android 14 Google APIs (x86_64)";

// Bytes that do not compress, so a zip's size is about its content's.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (auto& c : out) {
        // A linear congruential step. The unsigned arithmetic wraps at 32 bits by definition, so
        // one seed gives the same bytes on every run.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly:
        // multiplier and increment are both odd, so the lowest bit merely alternates, which a zip
        // could compress.
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Builds real zips, hashes them with sha1sum and serves them through the fixture, then prepares
// them with the host's own tools. The component builders only publish a zip on the server; nothing
// reaches the SDK root until a test calls prepare or puts a file there itself.
class RealToolsTest : public DownloadFixture {
protected:
    // A zip of the given files (relative path -> content), made by bsdtar.
    std::string make_zip(const std::map<std::string, std::string>& files) {
        // Each zip gets a source folder of its own, so files from an earlier call in the same test
        // cannot slip into a later zip. bsdtar_zip writes its output beside the folder, as in
        // zipsrc-0.zip, and so does not pack the zip into itself.
        os::Path src = work_root() / ("zipsrc-" + std::to_string(zip_count_++));
        for (auto& [rel, content] : files) {
            os::Path p = src / os::path_from_utf8(rel);
            EXPECT_TRUE(os::create_dirs(p.parent_path()));
            EXPECT_TRUE(os::write_file(p, content));
        }
        return bsdtar_zip(src);
    }

    // The scratch file is overwritten by each call; the hash is taken before the call returns, so
    // nothing depends on it afterwards.
    std::string sha1_of(const std::string& bytes) { return sha1sum_of(bytes, work_root() / "hash-input"); }

    // Platform-Tools: dest ".", check platform-tools/adb; a second file
    // beside it shows that the whole folder arrives.
    Archive tools_component(std::size_t filler = 40000) {
        // The three bytes "adb" are compared after unpacking, so this content is part of what the
        // tests expect. The filler sets the size of the download.
        std::string zip = make_zip({{"platform-tools/adb", "adb"},
                                    {"platform-tools/lib/blob.bin", noise(filler, 1)}});
        return serve("platform-tools_r1-linux.zip", zip, sha1_of(zip), std::string(kTools), ".",
                     "platform-tools/adb");
    }
    Archive image_component(std::size_t filler = 60000) {
        // The zip's top folder is x86_64, and dest is the folder it lands in. The check path is
        // relative to the SDK root, not to dest, so it repeats dest and then the path inside the
        // zip.
        std::string zip = make_zip({{"x86_64/system.img", noise(filler, 2)}, {"x86_64/build.prop", "b"}});
        return serve("x86_64-34_r1.zip", zip, sha1_of(zip), std::string(kImage),
                     "system-images/android-34/google_apis",
                     "system-images/android-34/google_apis/x86_64/system.img");
    }

    // The mirror is a path below the server's root and must end in a slash, since it is appended
    // to the base as it stands. With the default, mirror and official source are the same address.
    DownloadEnv env(std::string_view mirror = "files/") { return make_env(host_download_tools(), mirror); }

    bool installed(const Archive& a) { return os::is_regular_file(sdk_root() / os::path_from_utf8(a.check)); }
    // The list is taken and captured by value, so the returned function does not depend on the
    // caller's vector. It does hold this, and looks at the disk anew on each call. An empty list
    // counts as ready.
    std::function<bool()> ready_for(std::vector<Archive> list) {
        return [this, list] {
            return std::all_of(list.begin(), list.end(), [&](const Archive& a) { return installed(a); });
        };
    }
    // The readiness test covers the same list that is prepared, so success means that each
    // component's check file is in place.
    Status prepare(const DownloadEnv& e, const std::vector<Archive>& list) {
        return prepare_components(e, sdk_root(), list, ready_for(list));
    }
    os::Path zip_of(const Archive& a) { return component_zip_path(sdk_root(), a); }

    int zip_count_ = 0;
};

std::string progress_text(std::string_view label, std::string_view phase, int percent, std::uint64_t downloaded,
                          std::uint64_t total, int overall) {
    // The speed is fixed at 0, which is what the verifying and extracting records carry. The casts
    // to eight bits are lossless for percentages from 0 to 100.
    return "progress " + download_progress_json(DownloadProgress{std::string(label), std::string(phase),
                                                                 static_cast<std::uint8_t>(percent), downloaded,
                                                                 total, static_cast<std::uint8_t>(overall), 0});
}

// The whole event sequence of a two-component preparation, mirror first.
TEST_F(RealToolsTest, TwoComponentPreparationSendsItsEventsInOrder) {
    Archive tools = tools_component();
    Archive image = image_component();
    const std::uint64_t total = tools.size + image.size;
    on_progress_ = nullptr;

    auto result = prepare(env(), {tools, image});
    ASSERT_TRUE(result) << result.error();

    // Drop the "downloading" records (their number depends on timing) after
    // checking them, and compare the rest exactly.
    std::vector<std::string> fixed;
    for (auto& e : events()) {
        if (!e.is_stage && e.progress && e.progress->phase == "downloading") {
            const auto& p = *e.progress;
            bool first = p.label == kTools;
            EXPECT_EQ(p.total, first ? tools.size : image.size);
            EXPECT_LE(p.downloaded, p.total);
            // Overall progress counts the finished component in full. With sizes 40000 and 60000,
            // an image at 30000 bytes gives (40000 + 30000) * 100 / 100000 = 70. The
            // multiplication comes first, or the integer division would give 0 until the end.
            EXPECT_EQ(p.overall_percent, (( first ? 0 : tools.size) + p.downloaded) * 100 / total);
            continue;
        }
        fixed.push_back(e.str());
    }
    // Truncated, not rounded: 40200 of 100600 bytes is 39.96 percent and is expected as 39.
    int tools_done = static_cast<int>(tools.size * 100 / total);
    EXPECT_THAT(fixed, ElementsAre("stage 正在下载 Android SDK Platform-Tools",
                                   "stage 正在校验 Android SDK Platform-Tools…",
                                   progress_text(kTools, "verifying", 100, tools.size, tools.size, tools_done),
                                   "stage 正在解压 Android SDK Platform-Tools…",
                                   progress_text(kTools, "extracting", 100, tools.size, tools.size, tools_done),
                                   "stage 正在下载 Android 14 Google APIs (x86_64)",
                                   "stage 正在校验 Android 14 Google APIs (x86_64)…",
                                   progress_text(kImage, "verifying", 100, image.size, image.size, 100),
                                   "stage 正在解压 Android 14 Google APIs (x86_64)…",
                                   progress_text(kImage, "extracting", 100, image.size, image.size, 100),
                                   "progress null"));
    // The tools are fetched first, so the front record is theirs: it is sent before any byte has
    // arrived and before there is a speed to measure.
    EXPECT_EQ(progress_of("downloading").front().downloaded, 0u);
    EXPECT_EQ(progress_of("downloading").front().speed_bps, 0u);

    // Unpacked whole, zips deleted, no staging left behind.
    EXPECT_EQ(os::read_file(sdk_root() / "platform-tools" / "adb").value_or(""), "adb");
    EXPECT_TRUE(os::is_regular_file(sdk_root() / "platform-tools" / "lib" / "blob.bin"));
    EXPECT_TRUE(os::is_regular_file(sdk_root() / "system-images/android-34/google_apis/x86_64/build.prop"));
    EXPECT_FALSE(os::exists(zip_of(tools)));
    EXPECT_FALSE(os::exists(zip_of(image)));
    EXPECT_EQ(os::list_dir(sdk_root()).value_or(std::vector<std::string>{}).size(), 2u)
        << "only platform-tools and system-images";
    // Mirror and official source share this address here, so a needless second attempt would show
    // up as a repeated path.
    EXPECT_THAT(server_->paths(), ElementsAre("/files/platform-tools_r1-linux.zip", "/files/x86_64-34_r1.zip"));
}

TEST_F(RealToolsTest, ACompleteZipIsOnlyUnpacked) {
    Archive tools = tools_component();
    ASSERT_TRUE(os::create_dirs(sdk_root()));
    // The copy is the very file the server offers, so it has the size and hash that the component
    // asks for.
    ASSERT_TRUE(os::copy_file(server_->files_dir() / "platform-tools_r1-linux.zip", zip_of(tools)));

    ASSERT_TRUE(prepare(env(), {tools}));
    // The downloading stage is sent although nothing is fetched. What is missing is the verifying
    // stage with its record, which belongs to a finished download.
    EXPECT_THAT(event_texts(), ElementsAre("stage 正在下载 Android SDK Platform-Tools",
                                           "stage 正在解压 Android SDK Platform-Tools…",
                                           progress_text(kTools, "extracting", 100, tools.size, tools.size, 100),
                                           "progress null"));
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(installed(tools));
}

// The zip left in the SDK root before the preparation, and what the server
// must then have been asked.
struct LeftoverCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* mirror;
    enum { none, first_half, full_size_garbage } leftover;
    // In the second member, "half" is a placeholder that the test replaces with the real Range
    // value, because the zip's size is known only at run time. An empty optional means that the
    // request must carry no Range header.
    std::vector<std::pair<std::string, std::optional<std::string>>> requests;  // path prefix, Range
};

// Adds the case parameter to the real-tools setup; each case gets a fresh fixture, and with it its
// own server and SDK root.
class LeftoverTest : public RealToolsTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverTest, EndsWithTheVerifiedComponent) {
    const auto& c = GetParam();
    Archive tools = tools_component(200000);
    std::string zip = os::read_file(server_->files_dir() / "platform-tools_r1-linux.zip").value_or("");
    // The leftover holds bytes 0 to half - 1, so a resume has to ask from offset half. For a zip
    // of 200500 bytes that is 100250, and the header reads bytes=100250-.
    const std::uint64_t half = zip.size() / 2;
    ASSERT_TRUE(os::create_dirs(sdk_root()));
    if (c.leftover == LeftoverCase::first_half) {
        ASSERT_TRUE(os::write_file(zip_of(tools), zip.substr(0, half)));
    }
    if (c.leftover == LeftoverCase::full_size_garbage) {
        // The size is right on purpose: a check of the size alone would accept this file, so only
        // the hash can tell that it is garbage.
        ASSERT_TRUE(os::write_file(zip_of(tools), std::string(zip.size(), 'x')));
    }

    auto result = prepare(env(c.mirror), {tools});
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(installed(tools));
    auto reqs = server_->requests();
    // This must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(reqs.size(), c.requests.size());
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The file name after the prefix is left open.
        EXPECT_EQ(reqs[i].path.rfind(c.requests[i].first, 0), 0u) << reqs[i].path;
        auto want = c.requests[i].second;
        if (want && *want == "half") want = "bytes=" + std::to_string(half) + "-";
        EXPECT_EQ(reqs[i].range, want) << i;
    }
    auto first = progress_of("downloading").front();
    EXPECT_EQ(first.speed_bps, 0u);
    // The server that ignores ranges is left out of the percent check, but its first record still
    // starts at the bytes already on disk, as the other branch expects.
    if (c.leftover == LeftoverCase::first_half && std::string_view(c.mirror) != "norange/") {
        // Counted from the first record on (the server waits before it answers).
        EXPECT_EQ(first.downloaded, half);
        // Integer division again: a zip of 200501 bytes has half 100250, and 10025000 / 200501
        // gives 49, not 50.
        EXPECT_EQ(first.percent, half * 100 / zip.size());
    } else {
        // Garbage of full size counts as nothing downloaded, so its first record starts at 0.
        EXPECT_EQ(first.downloaded, c.leftover == LeftoverCase::first_half ? half : 0u);
    }
    // The fresh attempt after a refused resume goes to the same source, so no stage may announce a
    // switch to the other one.
    EXPECT_THAT(stages(), ::testing::Not(::testing::Contains(HasSubstr("切换"))));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    ::testing::Values(
        LeftoverCase{"partial_zip_resumes", "delay/300/", LeftoverCase::first_half, {{"/delay/300/", "half"}}},
        LeftoverCase{"full_size_corrupt_zip_is_fetched_afresh", "files/", LeftoverCase::full_size_garbage,
                     {{"/files/", std::nullopt}}},
        // curl gives up with 33 on the partial zip; the source is tried once
        // more from nothing instead of failing every later run the same way.
        LeftoverCase{"server_ignoring_range_recovers", "norange/", LeftoverCase::first_half,
                     {{"/norange/", "half"}, {"/norange/", std::nullopt}}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(RealToolsTest, ResumedBytesDoNotCountAsSpeed) {
    Archive tools = tools_component(400000);
    std::string zip = os::read_file(server_->files_dir() / "platform-tools_r1-linux.zip").value_or("");
    const std::uint64_t half = zip.size() / 2;
    ASSERT_TRUE(os::create_dirs(sdk_root()));
    ASSERT_TRUE(os::write_file(zip_of(tools), zip.substr(0, half)));

    // Each poll's pause is one second on the injected clock.
    auto e = env("delay/300/");
    // Held by a shared pointer so that both lambdas, and any copies of them, move and read the
    // same clock.
    auto fake_now = std::make_shared<std::chrono::steady_clock::time_point>();
    e.now = [fake_now] { return *fake_now; };
    e.sleep = [fake_now](std::chrono::milliseconds d) {
        // The real pause stays, because curl runs in real time and needs it to make headway; only
        // the measured time is replaced.
        std::this_thread::sleep_for(d);
        *fake_now += std::chrono::seconds(1);
    };
    ASSERT_TRUE(prepare(e, {tools}));
    // Only the second half crosses the network, and polls lie at least a second apart on this
    // clock, so the speed cannot exceed that half. For a zip of 400000 bytes the limit is 200000
    // per second; counting the resumed 200000 as well would pass it as soon as new bytes arrived.
    for (auto& p : progress_of("downloading")) EXPECT_LE(p.speed_bps, zip.size() - half) << p.downloaded;
}

TEST_F(RealToolsTest, MirrorErrorSwitchesToTheOfficialSource) {
    Archive tools = tools_component();
    ASSERT_TRUE(prepare(env("status/404/"), {tools}));
    // The switch is announced between the two attempts, and verification follows once, because the
    // failed attempt left no finished zip to check.
    EXPECT_THAT(stages(), ElementsAre("正在下载 Android SDK Platform-Tools",
                                      "正在切换备用源下载 Android SDK Platform-Tools…",
                                      "正在校验 Android SDK Platform-Tools…",
                                      "正在解压 Android SDK Platform-Tools…"));
    EXPECT_THAT(server_->paths(), ElementsAre("/status/404/platform-tools_r1-linux.zip",
                                              "/files/platform-tools_r1-linux.zip"));
    EXPECT_TRUE(installed(tools));
}

TEST_F(RealToolsTest, EverySourceFailingEndsWithTheLastError) {
    Archive tools = tools_component();
    // With such an address no mirror address is derived, so the mirror given below is not asked.
    // Its status is 500 and this one's is 404, which lets the error text show who answered.
    tools.url = base() + "status/404/platform-tools_r1-linux.zip";  // outside the official base
    auto result = prepare(env("status/500/"), {tools});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("404"));
    EXPECT_THAT(server_->paths(), ElementsAre("/status/404/platform-tools_r1-linux.zip")) << "tried once";
    EXPECT_THAT(stages(), ElementsAre("正在下载 Android SDK Platform-Tools"));
    EXPECT_EQ(event_texts().back(), "progress null");
}

// A server that sends more than the component's size: curl refuses a length
// announced past it, and a body without a length is stopped once the zip
// passes the size. Nothing beyond the size stays in the SDK folder.
TEST_F(RealToolsTest, ADownloadIsCappedAtTheComponentsSize) {
    struct Case {
        const char* name;
        const char* announced;  // Content-Length, or "none"
    };
    for (const Case& c : {Case{"announced_ten_gib", "10737418240"}, Case{"no_length", "none"}}) {
        SCOPED_TRACE(c.name);
        (void)os::remove_tree(sdk_root());
        // Events pile up over the rounds of the loop, and the check of the last event must see
        // this round's.
        events_.clear();
        Archive tools = tools_component();
        // Outside the official base: one source only.
        tools.url = base() + "oversize/" + c.announced + "/8000000/platform-tools_r1-linux.zip";
        auto result = prepare(env(), {tools});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "下载的 Android SDK Platform-Tools 超出应有的大小（" + std::to_string(tools.size) +
                                      " 字节），已停止下载。");
        // An upper bound only, since how much had been written when the download stopped depends
        // on timing.
        EXPECT_LE(os::file_attributes(zip_of(tools)).value_or(os::FileAttributes{}).size, tools.size);
        EXPECT_FALSE(installed(tools));
        EXPECT_EQ(event_texts().back(), "progress null");
    }
}

TEST_F(RealToolsTest, QuitDuringTheMirrorDownloadStopsCurl) {
    Archive tools = tools_component(200000);
    // The fixture calls this hook while it holds its event mutex. The hook must therefore not call
    // events() or its relatives, which lock the same non-recursive mutex and would hang; setting
    // the atomic flag is fine.
    on_progress_ = [this](const std::optional<DownloadProgress>& p) {
        if (p && p->downloaded > 0) quit_ = true;
    };
    auto started = std::chrono::steady_clock::now();
    auto result = prepare(env("stall/50000/"), {tools});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "已退出");
    // A generous bound that shows curl was ended by the quit and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(event_texts().back(), "progress null");
    EXPECT_EQ(server_->requests().size(), 1u) << "the official source is not tried";
    EXPECT_THAT(stages(), ElementsAre("正在下载 Android SDK Platform-Tools"));
    // What curl got stays for the next run to resume.
    EXPECT_GT(os::file_attributes(zip_of(tools)).value_or(os::FileAttributes{}).size, 0u);
}

// The processes whose parent is `parent` and whose name is `name`, from /proc.
std::vector<int> children_named(int parent, std::string_view name) {
    std::vector<int> out;
    // With the error code overload, a /proc that cannot be opened gives an empty result instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        // Only entries made of digits are processes; this also keeps the later std::stoi from
        // meeting other text.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
        auto open = stat.find('('), close = stat.rfind(')');
        // A process may end between the listing and the read. Its text is then empty, no
        // parenthesis is found, and the entry is skipped.
        if (open == std::string::npos || close == std::string::npos) continue;
        // For "812 (a) b) S 40", the first opening and the last closing parenthesis enclose the
        // name "a) b", and the rest yields state S and parent 40.
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) out.push_back(std::stoi(pid));
    }
    return out;
}

// Running, as opposed to gone or a zombie waiting to be reaped.
bool process_runs(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    // An absent process gives an empty text and counts as not running. The state letter stands two
    // places after the parenthesis, behind one blank, so that index must exist.
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    // Z is a zombie and X a dead process. A zombie has to count as ended: an orphaned curl is
    // reaped by whatever process inherits it, at a time this test does not control.
    return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// A program killed outright mid-download takes its curl with it: a curl left
// behind would go on writing the zip that the next start downloads again.
TEST_F(RealToolsTest, CurlEndsWithAProgramKilledMidDownload) {
    Archive tools = tools_component(200000);
    auto exe = os::current_exe();
    ASSERT_TRUE(exe);
    const os::Path ready = work_root() / "downloading";
    os::ProcessSpec spec;
    // The helper program is looked up beside the test's own executable, so the build has to put
    // both into one folder.
    spec.program = exe->parent_path() / "download_child";
    // The order is the one that download_child reads by position; with any other number of
    // arguments it prints its usage and exits with 2.
    spec.args = {os::path_text(sdk_root()), base() + "stall/50000/platform-tools_r1-linux.zip",
                 std::to_string(tools.size), tools.sha1, os::path_text(ready)};
    spec.output = os::Stdio::discard;
    ASSERT_TRUE(os::create_dirs(sdk_root()));
    auto program = os::Child::spawn(spec);
    ASSERT_TRUE(program) << program.error().text;
    // The helper writes this file at its first progress record above zero bytes, so from here on
    // its curl is known to have begun writing.
    ASSERT_TRUE(wait_until([&] { return os::exists(ready); })) << "no bytes arrived";
    // The pid must be taken while the program lives. Once it is dead, curl gets another parent and
    // this lookup would no longer find it.
    const auto curls = children_named(static_cast<int>(program->pid()), "curl");
    ASSERT_EQ(curls.size(), 1u);

    ASSERT_TRUE(program->kill());
    ASSERT_TRUE(program->wait());
    // Curl's end follows the program's death with some delay, hence the polling instead of a
    // single look.
    EXPECT_TRUE(wait_until([&] { return !process_runs(curls[0]); })) << "curl " << curls[0] << " runs on";
}

TEST_F(RealToolsTest, UnpackInterruptedByAKillLeavesNothingThatLooksInstalled) {
    Archive tools = tools_component();
    ASSERT_TRUE(os::create_dirs(sdk_root()));
    ASSERT_TRUE(os::copy_file(server_->files_dir() / "platform-tools_r1-linux.zip", zip_of(tools)));

    // A tar that has written the check file when it is killed.
    FakeTools fake(work_root() / "fake");
    auto e = env();
    // Only the unpacker is replaced; the zip is still hashed by the real tool.
    e.tools.unpacker = fake.install(work_root() / "bin", "tar");
    // The long output delay keeps the fake tar alive after it has written the file and set the
    // variable, so the quit arrives while a check file with the content "half" exists in the
    // staging folder.
    fake.set_scenario({{"rules",
                        {{{"role", "tar"},
                          {"write", {{{"path", "{after:-C}/platform-tools/adb"}, {"text", "half"}}}},
                          {"set", {{"unpacking", "1"}}},
                          {"output", {{{"stream", "stdout"}, {"text", ""}, {"delay_ms", 120000}}}}}}}});
    // prepare blocks this thread, so the quit has to come from another one. It waits for the
    // fake's variable and not for a fixed time.
    std::thread quitter([&] {
        if (fake.wait_var("unpacking")) quit_ = true;
    });
    auto result = prepare(e, {tools});
    // Joined before the first assertion that can leave the test: destroying a thread that is still
    // joinable would terminate the whole program.
    quitter.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "已退出");
    EXPECT_FALSE(installed(tools));
    EXPECT_EQ(event_texts().back(), "progress null");

    // A staging folder left by a crash does not disturb the next run.
    ASSERT_TRUE(os::create_dirs(sdk_root() / ".unpacking-platform-tools_r1-linux.zip" / "platform-tools"));
    events_.clear();
    // The flag is still set from the first run and would end the second one as well.
    quit_ = false;
    ASSERT_TRUE(prepare(env(), {tools}));
    EXPECT_EQ(os::read_file(sdk_root() / "platform-tools" / "adb").value_or(""), "adb");
    EXPECT_TRUE(server_->requests().empty()) << "the complete zip was kept";
    // The exact list shows that the stale staging folder and the zip are both gone.
    EXPECT_EQ(os::list_dir(sdk_root()).value_or(std::vector<std::string>{}), std::vector<std::string>{"platform-tools"});
}

TEST_F(RealToolsTest, UnpackReplacesABrokenComponentFolder) {
    Archive tools = tools_component();
    ASSERT_TRUE(os::create_dirs(sdk_root() / "platform-tools"));
    // The folder exists but lacks the check file, so the component does not count as installed.
    // The stale file then tells a replaced folder from one merely unpacked over.
    ASSERT_TRUE(os::write_file(sdk_root() / "platform-tools" / "stale", "old"));
    ASSERT_TRUE(prepare(env(), {tools}));
    EXPECT_TRUE(installed(tools));
    EXPECT_FALSE(os::exists(sdk_root() / "platform-tools" / "stale"));
}

TEST_F(RealToolsTest, FailuresAfterTheDownloadHideTheProgress) {
    // tar cannot read a zip that verifies (the sha1 is the garbage's own).
    std::string garbage(5000, 'g');
    Archive broken = serve("broken.zip", garbage, sha1_of(garbage), "Broken", ".", "broken/file");
    auto result = prepare(env(), {broken});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(event_texts().back(), "progress null");
    EXPECT_FALSE(os::exists(sdk_root() / ".unpacking-broken.zip"));

    // The unpack folder is blocked by a file.
    events_.clear();
    Archive image = image_component();
    ASSERT_TRUE(os::create_dirs(sdk_root() / "system-images" / "android-34"));
    // A plain file stands where the destination folder has to be, so the folder cannot be created,
    // and the operating system's error ends up in the message.
    ASSERT_TRUE(os::write_file(sdk_root() / "system-images" / "android-34" / "google_apis", "file"));
    result = prepare(env(), {image});
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("os error"));
    EXPECT_EQ(event_texts().back(), "progress null");
}

TEST_F(RealToolsTest, MissingCheckFileAfterUnpackIsAnError) {
    Archive tools = tools_component();
    // The zip holds adb without the suffix, so download, hash and unpacking all succeed and only
    // the final look for the check file fails.
    tools.check = "platform-tools/adb.exe";
    auto result = prepare(env(), {tools});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Android 组件解压后未找到预期文件。");
    EXPECT_EQ(event_texts().back(), "progress null");
}

TEST_F(RealToolsTest, AnSdkRootThatCannotBeCreatedEndsAtOnce) {
    ASSERT_TRUE(os::write_file(work_root() / "blocker", "file"));
    Archive tools = tools_component();
    // Called directly because the helper is tied to the fixture's own SDK root. Readiness is
    // always true here, so the failure can come only from creating the folder below a plain file.
    auto result = prepare_components(env(), work_root() / "blocker" / "sdk", {tools}, [] { return true; });
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr("os error"));
    // Not even the closing null record is sent, since no progress had been shown that it would
    // have to hide.
    EXPECT_TRUE(events().empty());
}

TEST_F(RealToolsTest, VerifyDownloadChecksSizeAndHash) {
    std::string bytes = make_zip({{"a/b", "content"}});
    os::Path zip = work_root() / "v.zip";
    ASSERT_TRUE(os::write_file(zip, bytes));
    std::string sha = sha1_of(bytes);
    EXPECT_TRUE(verify_download(zip, sha, bytes.size()));
    std::string wrong = sha;
    // Swaps the first digit for another valid one: a leading 0 becomes 1, anything else becomes 0.
    // The hash stays well formed and is certain to differ.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_FALSE(verify_download(zip, wrong, bytes.size()));
    // The hash is correct here, so only the size comparison can reject the file.
    EXPECT_FALSE(verify_download(zip, sha, bytes.size() + 1));
    EXPECT_FALSE(verify_download(work_root() / "missing.zip", sha, bytes.size()));
}

}  // namespace
}  // namespace orvane::testing
