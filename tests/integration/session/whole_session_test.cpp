// One phone session from `start` to a picture on the phone page, with the
// program's own download and display. The SDK folder starts empty: curl,
// sha1sum and bsdtar fetch, check and unpack zips made here (the fake tool as
// adb and emulator, a system image) from the loopback HTTP server. The
// emulator boots and the device is set up; its discovery file names the
// grpcio screenshot peer, and the fake scrcpy server behind adb's forward
// carries audio and control. Then the program quits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>

#include "android/phone_state.hpp"
#include "direct/raw_frame.hpp"
#include "display/channel_sink.hpp"
#include "display/display.hpp"
#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"
#include "integration/display/display_support.hpp"
#include "integration/download/download_fixture.hpp"
#include "integration/session/session_app.hpp"
#include "main/quit.hpp"
#include "peers/grpc_peer_process.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using namespace testing;
using namespace std::chrono_literals;

constexpr std::uint32_t kVideoChannel = 1;
constexpr std::uint32_t kAudioChannel = 2;
constexpr int kPeerWidth = 72;
constexpr int kPeerHeight = 144;

// The phone page as the bridge carries it, read on a thread of its own so
// that the display never waits for the test: answers and events in order,
// and per channel the first messages and a count.
class PhonePage {
public:
    explicit PhonePage(shell::PageRouter& router) : router_(router), page_(router.attach("phone")) {
        reader_ = std::thread([this] { read(); });
    }
    ~PhonePage() {
        stop_ = true;
        reader_.join();
        router_.detach(page_);
    }

    void listen(const std::string& event) {
        const std::uint64_t id = next_id_++;
        ASSERT_TRUE(router_.on_text(page_, json{{"t", "listen"}, {"id", id}, {"event", event}}.dump()));
        ASSERT_TRUE(wait_for([&] { return find(id, "listening") != nullptr; })) << "no listening frame for " << event;
    }
    std::uint64_t invoke(const std::string& command, const json& args) {
        const std::uint64_t id = next_id_++;
        EXPECT_TRUE(router_.on_text(page_, json{{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump()));
        return id;
    }
    std::optional<json> answer(std::uint64_t id, std::chrono::milliseconds timeout = 20s) {
        std::optional<json> out;
        wait_for(
            [&] {
                if (const json* a = find(id, "answer")) out = *a;
                return out.has_value();
            },
            timeout);
        return out;
    }

    // Events as {event, payload}, in arrival order.
    std::vector<std::pair<std::string, json>> events() {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, json>> out;
        for (const auto& f : texts_) {
            if (f["t"] == "event") out.emplace_back(f["event"].get<std::string>(), f["payload"]);
        }
        return out;
    }
    std::vector<std::vector<std::uint8_t>> first_messages(std::uint32_t channel) {
        std::lock_guard lock(mutex_);
        return first_[channel];
    }
    std::size_t message_count(std::uint32_t channel) {
        std::lock_guard lock(mutex_);
        return counts_[channel];
    }

    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            lock.unlock();
            bool holds = condition();
            lock.lock();
            return holds;
        });
    }

private:
    const json* find(std::uint64_t id, const char* type) {
        std::lock_guard lock(mutex_);
        for (const auto& f : texts_) {
            if (f["t"] == type && f["id"] == id) return &f;
        }
        return nullptr;
    }
    void read() {
        while (!stop_) {
            auto frame = page_->pop_wait(50ms);
            if (!frame) continue;
            std::lock_guard lock(mutex_);
            if (frame->binary) {
                std::uint32_t channel = 0;
                for (int i = 3; i >= 0; --i) channel = channel << 8 | frame->header[i];
                if (first_[channel].size() < 3) first_[channel].push_back(std::move(frame->payload));
                ++counts_[channel];
            } else {
                texts_.push_back(json::parse(frame->text));
            }
            changed_.notify_all();
        }
    }

    shell::PageRouter& router_;
    std::shared_ptr<shell::PageSession> page_;
    std::uint64_t next_id_ = 1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<json> texts_;  // a deque: find() hands out pointers while the reader appends
    std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> first_;
    std::map<std::uint32_t, std::size_t> counts_;
    std::thread reader_;
};

// Sets an environment variable for the test's lifetime.
struct ScopedEnv {
    ScopedEnv(std::string variable, const std::string& value) : name(std::move(variable)), old(os::env_var(name)) {
        os::set_env_var(name, value);
    }
    ~ScopedEnv() {
        if (old) os::set_env_var(name, *old);
        else os::unset_env_var(name);
    }
    std::string name;
    std::optional<std::string> old;
};

// A zip of one file tree: relative path -> content, or the fake tool as a program.
struct ZipTree {
    std::map<std::string, std::string> files;
    std::vector<std::string> fake_programs;  // "platform-tools/adb"
};

bool is_boot_progress(const std::string& text) { return text.find("（已耗时 ") != std::string::npos; }

// The program's application around an empty SDK folder, a loopback HTTP
// server with zips for every component of the built-in plan, and the
// program's own download and display services.
class WholeSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        http_ = RangeHttpServer::start(source_, work_.path() / "http", &why);
        ASSERT_TRUE(http_) << why;

        SessionAppOptions o;
        o.sdk_ready = false;
        o.tools_installed = false;
        o.adjust = [this](SessionServices& svc, SessionApp&) {
            svc.prepare_sdk = [this](const shell::App& app, const os::Path& sdk_root, AndroidImage image) {
                return prepare(app, sdk_root, image);
            };
            // The program's display with its own services; only a build
            // without the server package gets a stand-in for its bytes.
            svc.run_display = [](const shell::App& app, const std::string& serial, const shell::Channel& video,
                                 const shell::Channel& audio) -> Status {
                DisplayServices services = default_display_services(app, video, audio);
                if (!services.server_package) services.server_package = kPackage;
                return run_display_with(managed_state(app), serial, channel_frame_sink(video), channel_sink(audio),
                                        services);
            };
        };
        s_.emplace(o);
        sdk_ = s_->fake.sdk_root();
        ASSERT_FALSE(os::exists(sdk_ / "platform-tools")) << "the SDK must start empty";
        serve_plan();
    }

    // The program's own preparation and events, with the test's zips in
    // place of the built-in manifest's (whose SHA-1 values no zip made here
    // can have); the official source is the server's files/, the mirror
    // `mirror_path` below it.
    Status prepare(const shell::App& app, const os::Path& sdk_root, AndroidImage image) {
        DownloadEnv env = app_download_env(app);
        env.official_base = http_->base_url() + "files/";
        env.mirror_base = http_->base_url() + mirror_path_;
        std::vector<Archive> missing = missing_components(sdk_root, image);
        for (Archive& a : missing) {
            auto it = served_.find(a.check);
            if (it == served_.end()) return err("no zip for " + a.check);
            a = it->second;
            std::lock_guard lock(mutex_);
            planned_.push_back(a.label);
        }
        return prepare_components(env, sdk_root, missing, [&] { return sdk_ready(sdk_root, image); });
    }

    // Zips named and described as the built-in plan names them.
    void serve_plan() {
        std::map<std::string, ZipTree> trees = {
            {"platform-tools/adb", {{{"platform-tools/NOTICE.txt", "tools"}}, {"platform-tools/adb"}}},
            {"emulator/emulator", {{{"emulator/lib/readme", "emulator"}}, {"emulator/emulator"}}},
            {"system-images/android-34/google_apis/x86_64/system.img",
             {{{"x86_64/system.img", std::string(50000, 'i')}, {"x86_64/build.prop", "ro.build.version.sdk=34\n"}},
              {}}},
        };
        int n = 0;
        for (Archive a : sdk_download_plan(image())) {
            auto tree = trees.find(a.check);
            ASSERT_NE(tree, trees.end()) << a.check;
            const os::Path folder = work_.path() / ("zip-" + std::to_string(n++));
            for (const auto& [rel, content] : tree->second.files) {
                ASSERT_TRUE(os::create_dirs((folder / rel).parent_path()));
                ASSERT_TRUE(os::write_file(folder / rel, content));
            }
            for (const auto& rel : tree->second.fake_programs) {
                const os::Path p = folder / rel;
                s_->fake.install(p.parent_path(), os::path_text(p.filename()));
            }
            const std::string zip = bsdtar_zip(folder);
            const std::string name = a.url.substr(a.url.rfind('/') + 1);
            ASSERT_TRUE(os::write_file(http_->files_dir() / name, zip));
            a.url = http_->base_url() + "files/" + name;
            a.sha1 = sha1sum_of(zip, work_.path() / "hash-input");
            a.size = zip.size();
            served_[a.check] = a;
        }
        ASSERT_EQ(served_.size(), 3u);
    }

    AndroidImage image() { return s_->shared().prefs.lock()->emulator.image; }
    std::vector<std::string> planned() {
        std::lock_guard lock(mutex_);
        return planned_;
    }
    std::uint64_t start(PhonePage& page) {
        return page.invoke("start", {{"prepare", true},
                                     {"video", "__CHANNEL__:" + std::to_string(kVideoChannel)},
                                     {"audio", "__CHANNEL__:" + std::to_string(kAudioChannel)}});
    }
    // Quits as the tray does; the loop must end within 30 s and the session
    // return, leaving nothing of the SDK's programs (or of `group`) running.
    void quit_and_check(int group) {
        const auto quit_at = std::chrono::steady_clock::now();
        auto app = s_->app();
        app.post([app] { quit_app(app); });
        auto code = s_->test().wait_loop_end(30s);
        ASSERT_TRUE(code) << "the program did not end within 30 s";
        EXPECT_EQ(*code, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - quit_at, 30s);
        EXPECT_TRUE(wait_until([&] { return s_->shared().phone_state.get() == PhoneState::idle; }, 30s));
        EXPECT_TRUE(wait_until([&] { return processes_left(sdk_, group).empty(); }, 5s))
            << processes_left(sdk_, group).size() << " processes left";
    }

    const os::Path source_ = os::path_from_utf8(os::env_var("ORVANE_SOURCE_DIR").value_or("."));
    TempDir work_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", os::path_text(work_.path() / "runtime")};
    const os::Path discovery_ = work_.path() / "runtime" / "avd" / "running";
    std::unique_ptr<RangeHttpServer> http_;
    std::string mirror_path_ = "files/";
    std::map<std::string, Archive> served_;  // by `check`
    std::mutex mutex_;
    std::vector<std::string> planned_;  // labels of the components the session fetched
    std::optional<SessionApp> s_;
    os::Path sdk_;
};

TEST_F(WholeSession, FromAnEmptySdkToAPictureThenQuit) {
    SessionApp& s = *s_;
    const os::Path& sdk = sdk_;
    std::string why;
    GrpcPeerProcess::Options peer_options;
    peer_options.frames = 0;  // until the client goes
    peer_options.width = kPeerWidth;
    peer_options.height = kPeerHeight;
    auto peer = GrpcPeerProcess::start(source_, peer_options, &why);
    ASSERT_TRUE(peer) << why;

    // The device: settled, running the scrcpy server for audio and control;
    // the emulator leaves its discovery file naming the screenshot peer.
    const std::vector<std::uint8_t> pcm(4096, 9);
    FakeScrcpyOptions server_options;
    server_options.video = false;
    server_options.audio_packets = {{100, pcm}, {200, pcm}};
    server_options.running = launcher_started(s.fake);
    FakeScrcpyServer server(server_options);
    s.fake.set_scenario(scenario_with(
        display_device_rules(server.port_text()),
        {{"emulator",
          {{"discovery",
            {{"dir", os::path_text(discovery_)}, {"grpc_port", peer->port()}, {"token", peer_options.token}}}}}}));

    PhonePage page(s.test().router());
    page.listen("stage");
    page.listen("download-progress");
    EXPECT_EQ(s.shared().phone_state.get(), PhoneState::idle);
    start(page);

    // The first download progress: the session is active.
    ASSERT_TRUE(page.wait_for([&] {
        for (const auto& [event, payload] : page.events())
            if (event == "download-progress") return true;
        return false;
    })) << "no download progress";
    EXPECT_EQ(s.shared().phone_state.get(), PhoneState::active);

    // The first picture, as the peer drew it.
    ASSERT_TRUE(page.wait_for([&] { return page.message_count(kVideoChannel) > 0; }, 120s))
        << "no picture; peer log:\n"
        << peer->log();
    EXPECT_EQ(s.shared().phone_state.get(), PhoneState::active);
    const auto frame = page.first_messages(kVideoChannel).front();
    ASSERT_EQ(frame.size(), raw_frame_header_size + kPeerWidth * kPeerHeight * 4);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + raw_frame_header_size),
              (std::vector<std::uint8_t>{raw_frame_tag, 0, 0, 0, 0, 0, 0, kPeerWidth, 0, 0, 0, kPeerHeight, 0, 0,
                                         0x02, 0xD0, 0, 0, 0x05, 0xA0}));
    // Byte i of the peer's picture number k is (i + k) & 255.
    const std::uint8_t k = frame[raw_frame_header_size];
    std::size_t wrong = 0;
    for (std::size_t i = raw_frame_header_size; i < frame.size(); ++i) {
        if (frame[i] != std::uint8_t(i - raw_frame_header_size + k)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "bytes that are not the peer's";
    EXPECT_EQ(peer->request(), "1 960 960 0\n");
    ASSERT_TRUE(page.wait_for([&] { return page.message_count(kAudioChannel) > 0; }));
    std::vector<std::uint8_t> first_audio = {0, 0, 0, 0, 0, 0, 0, 100};
    first_audio.insert(first_audio.end(), pcm.begin(), pcm.end());
    EXPECT_EQ(page.first_messages(kAudioChannel).front(), first_audio);

    // The device that was booted is the one displayed; a second start is refused meanwhile.
    const auto devices = s.fake.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(s.shared().device_serial.get(), std::optional<std::string>(devices.front()));
    auto busy = page.answer(page.invoke("start", {{"prepare", true}, {"video", "__CHANNEL__:3"},
                                                  {"audio", "__CHANNEL__:4"}}));
    ASSERT_TRUE(busy);
    EXPECT_EQ((*busy)["error"], std::string(kPhoneBusyText));

    // What was fetched and shown on the way, in order.
    EXPECT_EQ(planned(), (std::vector<std::string>{"Android SDK Platform-Tools", "Android Emulator",
                                                   "Android 14 Google APIs (x86_64)"}));
    for (const auto& [check, a] : served_) EXPECT_TRUE(os::is_regular_file(sdk / check)) << check;
    EXPECT_TRUE(sdk_ready(sdk, image()));
    EXPECT_EQ(os::list_dir(sdk / "platform-tools").value_or(std::vector<std::string>{}).size(), 2u)
        << "the whole folder arrives";
    // Neither a zip nor a staging folder stays behind.
    auto entries = os::list_dir(sdk).value_or(std::vector<std::string>{});
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"emulator", "platform-tools", "system-images"}));

    std::vector<std::string> stages;
    std::vector<std::string> progress;  // "label phase", once per change
    std::optional<json> last_progress;
    std::size_t progress_after_boot = 0;
    int last_overall = 0;
    for (const auto& [event, payload] : page.events()) {
        if (event == "stage") {
            const auto text = payload.get<std::string>();
            if (!is_boot_progress(text)) stages.push_back(text);  // only on a slow boot
        } else if (event == "download-progress") {
            if (!stages.empty() && stages.back() == "正在启动 Android…") ++progress_after_boot;
            last_progress = payload;
            if (payload.is_null()) continue;
            const int overall = payload["overall_percent"].get<int>();
            EXPECT_GE(overall, last_overall) << payload.dump();
            last_overall = overall;
            const std::string step = payload["label"].get<std::string>() + " " + payload["phase"].get<std::string>();
            if (progress.empty() || progress.back() != step) progress.push_back(step);
        }
    }
    EXPECT_EQ(stages, (std::vector<std::string>{
                          "正在下载 Android SDK Platform-Tools", "正在校验 Android SDK Platform-Tools…",
                          "正在解压 Android SDK Platform-Tools…", "正在下载 Android Emulator",
                          "正在校验 Android Emulator…", "正在解压 Android Emulator…",
                          "正在下载 Android 14 Google APIs (x86_64)", "正在校验 Android 14 Google APIs (x86_64)…",
                          "正在解压 Android 14 Google APIs (x86_64)…", "正在启动 Android…", "正在准备奥凡桌面…",
                          "正在显示手机…"}));
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Android SDK Platform-Tools downloading", "Android SDK Platform-Tools verifying",
                            "Android SDK Platform-Tools extracting", "Android Emulator downloading",
                            "Android Emulator verifying", "Android Emulator extracting",
                            "Android 14 Google APIs (x86_64) downloading", "Android 14 Google APIs (x86_64) verifying",
                            "Android 14 Google APIs (x86_64) extracting"}));
    EXPECT_EQ(last_overall, 100);
    ASSERT_TRUE(last_progress);
    EXPECT_TRUE(last_progress->is_null()) << "the progress stays shown after the download";
    EXPECT_EQ(progress_after_boot, 0u);

    // Quit: the loop ends within 30 s, the session returns, and nothing of the
    // emulator's group or the unpacked SDK's programs runs on.
    int emulator_group = 0;
    if (auto& child = *s.shared().emulator_child.lock()) emulator_group = int(child->pid());
    ASSERT_NE(emulator_group, 0) << "the session's emulator";
    ASSERT_FALSE(processes_left(sdk, emulator_group).empty());
    quit_and_check(emulator_group);
    EXPECT_TRUE(server.wait_control_closed()) << "the display's control socket stays open";
}

// Quit while curl waits on a source that has gone quiet: the download is
// abandoned and no curl is left behind.
TEST_F(WholeSession, QuitDuringTheRealDownload) {
    mirror_path_ = "stall/300000/";  // past curl's write buffer
    PhonePage page(s_->test().router());
    page.listen("download-progress");
    start(page);
    ASSERT_TRUE(page.wait_for([&] {
        for (const auto& [event, payload] : page.events())
            if (event == "download-progress" && !payload.is_null() && payload["downloaded"].get<int>() > 0)
                return true;
        return false;
    })) << "the download never got its first bytes";
    EXPECT_EQ(s_->shared().phone_state.get(), PhoneState::active);
    ASSERT_FALSE(processes_left(sdk_).empty()) << "curl should be fetching into the SDK folder";

    quit_and_check(0);
    EXPECT_EQ(planned().size(), 3u);
    EXPECT_FALSE(os::exists(sdk_ / "platform-tools"));
    EXPECT_TRUE(s_->fake.calls("emulator").empty());
}

}  // namespace
}  // namespace orvane
