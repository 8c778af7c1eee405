// One display run of the scrcpy pipeline against the fake tool as adb and the
// fake scrcpy server: the exact adb calls and server arguments, the sockets,
// publication and announcement, the clean-up in its order, and every early
// failure undoing what was done.
#include <gtest/gtest.h>

#include <future>

#include "display/scrcpy_display.hpp"
#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"
#include "integration/display/display_support.hpp"
#include "scrcpy/control_socket.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

// Builds the expected launcher call with the same function the run uses, so these tests check
// which pipeline and limits were chosen, not the wording of each argument.
std::vector<std::string> launcher_args(DisplayPipeline pipeline, StreamPreset preset) {
    return server_arguments(pipeline, kSerial, "00001234", stream_preset_limits(preset));
}

TEST(ScrcpyDisplay, StreamsPublishesAnnouncesAndCleansUpInOrder) {
    Device device;
    device.shared.prefs.lock()->emulator.stream_preset = StreamPreset::high;
    // H.264 units behind the start code 0, 0, 0, 1: 0x67 opens a sequence parameter set and 0x65 a
    // key picture.
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42};
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes pcm(4096, 7);
    FakeScrcpyOptions opt;
    opt.refuse_first = 2;  // adb's forward accepts and closes until the server listens
    // Each packet is a 64-bit header and its payload. The first sets bit 62 alone, the second sets
    // bit 61 together with the time 1000.
    opt.video_packets = {{1ull << 62, sps}, {(1ull << 61) | 1000, idr}};
    opt.audio_packets = {{500, pcm}, {600, pcm}};
    opt.running = device.launcher_started();
    FakeScrcpyServer server(opt);
    // Needs the server's port for the forward's answer, so the server is created before the
    // scenario.
    device.device_scenario(server.port_text());

    Announced announced;
    auto services = test_services(device.shared, announced);
    Inbox video, audio;
    auto run = std::async(std::launch::async, [&] {
        return run_display_with(device.shared, kSerial, video.sink(), audio.sink(), services);
    });

    ASSERT_TRUE(video.wait_for(2));
    ASSERT_TRUE(audio.wait_for(2));
    // VideoPacket and AudioPacket: the header's first 8 bytes, then the payload.
    EXPECT_EQ(video.all()[0], (Bytes{0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x67, 0x42}));
    // Bit 61 makes the first byte 0x20, and 1000 is 0x03E8 in the last two: flag and time reach
    // the page unchanged.
    EXPECT_EQ(video.all()[1], (Bytes{0x20, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 1, 0x65, 0x88, 0x84}));
    // The time 500 is 0x01F4, written big-endian in eight bytes.
    Bytes first_audio = {0, 0, 0, 0, 0, 0, 0x01, 0xF4};
    first_audio.insert(first_audio.end(), pcm.begin(), pcm.end());
    EXPECT_EQ(audio.all()[0], first_audio);
    EXPECT_EQ(announced.all(), std::vector<std::string>{"Android 已连接（H.264 低延迟）"});
    EXPECT_TRUE(announced.phone_state_free);

    // The published control socket carries input to the server.
    const Bytes key = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    auto written = write_control_message(device.shared, key);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, ControlWrite::written);
    ASSERT_TRUE(server.wait_control(key.size()));
    EXPECT_EQ(server.control_bytes(), key);
    // Set by hand so that the clean-up has something to clear; otherwise the empty input size
    // expected after the run would prove little.
    device.shared.input_size.set(InputSize{720, 1440});

    request_restart(device.shared);
    // The bound makes a run that ignores the restart fail here; get() alone would block without
    // limit.
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to fill whole buffer");

    // Clean-up: nothing stays published, and the server sees its control socket closed.
    EXPECT_FALSE(device.shared.control_socket.lock()->has_value());
    EXPECT_FALSE(device.shared.stream_socket.lock()->has_value());
    EXPECT_FALSE(device.shared.input_size.get().has_value());
    EXPECT_TRUE(server.wait_control_closed());
    auto events = server.events();
    // Two refusals and the four events of a full connection. The ends of the list are checked
    // separately, so further refusals in between do no harm.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], "refused");
    EXPECT_EQ(events[1], "refused");
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"video", "audio", "control", "control closed"}));

    // adb: push, forward, launcher, then the forward and the pushed file removed.
    std::vector<std::string> launch = launcher_args(DisplayPipeline::scrcpy, StreamPreset::high);
    // The whole list is compared, so an extra, missing or reordered adb call fails the test. The
    // forward goes before the file it served.
    EXPECT_EQ(device.fake.calls("adb"),
              (std::vector<std::vector<std::string>>{device.push(), Device::forward(), launch,
                                                      Device::remove_forward(server.port_text()),
                                                      Device::remove_package()}));
    // The package is written to the data folder, from where it is pushed. A missing file reads as
    // empty text here and fails the comparison.
    EXPECT_EQ(os::read_file(device.data_root / "scrcpy-server-5.0.1.jar").value_or(""), kPackage);
    EXPECT_TRUE(os::is_regular_file(device.data_root / "display.log"));
}

TEST(ScrcpyDisplay, RestartRequestedBeforePublishingEndsWithoutError) {
    for (PhoneState asked : {PhoneState::restart_requested, PhoneState::reconnect_requested}) {
        Device device;
        FakeScrcpyOptions opt;
        opt.refuse_first = 1;
        opt.video_packets = {{1ull << 62, {1, 2, 3}}};
        opt.running = device.launcher_started();
        FakeScrcpyServer server(opt);
        device.device_scenario(server.port_text());
        // Set before the run starts, so the request is already there when the run would publish
        // its sockets.
        device.shared.phone_state.set(asked);

        Announced announced;
        Inbox video, audio;
        auto result = run_display_with(device.shared, kSerial, video.sink(), audio.sink(),
                                       test_services(device.shared, announced));
        // Being asked to restart before publication is no failure. The server has a packet ready,
        // yet the page gets neither it nor an announcement.
        EXPECT_TRUE(result);
        EXPECT_TRUE(announced.all().empty());
        EXPECT_TRUE(video.all().empty());
        EXPECT_FALSE(device.shared.control_socket.lock()->has_value());
        EXPECT_FALSE(device.shared.stream_socket.lock()->has_value());
        EXPECT_TRUE(server.wait_control_closed());
        const auto calls = device.fake.calls("adb");
        // Push, forward and launcher took place as usual, so both removals have to follow even
        // though nothing was published.
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(calls[3], Device::remove_forward(server.port_text()));
        EXPECT_EQ(calls[4], Device::remove_package());
    }
}

TEST(ScrcpyDisplay, LauncherExitingEarlyFailsTheConnection) {
    Device device;
    FakeScrcpyOptions opt;
    // Connecting to the forward succeeds each time and is closed again, so retries alone would not
    // show that the server is gone; the launcher's exit status ends the waiting.
    opt.refuse_first = 1'000'000;  // only adb's forward answers: accept, then close
    FakeScrcpyServer server(opt);
    device.device_scenario(server.port_text(), {{"stderr", "Aborted\n"}, {"exit", 1}});

    Announced announced;
    auto result = run_display_with(device.shared, kSerial, discarding_sink(), discarding_sink(),
                                   test_services(device.shared, announced));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "手机画面连接失败，请重试。");
    EXPECT_TRUE(announced.all().empty());
    // The failed launcher is the third call. What came before it, the pushed file and the forward,
    // is still undone in the usual order.
    const auto calls = device.fake.calls("adb");
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], Device::remove_forward(server.port_text()));
    EXPECT_EQ(calls[4], Device::remove_package());
}

// Each failure before the stream undoes exactly what was already done.
TEST(ScrcpyDisplay, EarlyFailuresUndoWhatWasDone) {
    // One row per step that can fail. The calls column is the main check: it lists what was done
    // up to the failure and then just the matching removals.
    struct Case {
        const char* name;
        std::vector<Json> rules;  // tried before the device's own
        std::string forward_text;
        bool no_package = false;
        bool log_is_folder = false;
        std::string error;  // the run's error text, or its start when ending in '*'
        std::vector<std::string> calls;  // adb calls by kind
    };
    // Nothing has to listen on this port: the cases end before the run connects.
    const std::string port = "41234";
    // After a failed push there is nothing to remove. After a failed or unreadable forward there
    // is the pushed file but no forward to take back. When adb fails, its two outputs are joined
    // with a space and trimmed: "adb: error:" and "failed to copy" with a line end give "adb:
    // error: failed to copy".
    const Case cases[] = {
        {"push fails",
         {{{"role", "adb"}, {"args", {"-s", "*", "push", "**"}}, {"stdout", "adb: error:"},
           {"stderr", "failed to copy\n"}, {"exit", 1}}},
         port, false, false, "adb: error: failed to copy", {"push"}},
        {"forward fails",
         {{{"role", "adb"}, {"args", {"-s", "*", "forward", "tcp:0", "*"}}, {"stderr", "error: device offline\n"},
           {"exit", 1}}},
         port, false, false, "error: device offline", {"push", "forward", "rm"}},
        {"forward answers no port", {}, "hello", false, false, "adb forward 没有给出端口：hello",
         {"push", "forward", "rm"}},
        {"forward answers nothing", {}, "", false, false, "adb forward 没有给出端口：", {"push", "forward", "rm"}},
        {"display.log cannot be made", {}, port, false, true, "*", {"push", "forward", "forward --remove", "rm"}},
        {"no server package", {}, port, true, false,
         "此版本未内置 scrcpy 服务端程序包 scrcpy-server-5.0.1.jar，无法连接手机画面。请在构建时用 ORVANE_SCRCPY_SERVER "
         "指定该文件。",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        // The launcher is set to stay alive for a minute, so a failure seen here cannot come from
        // its exit.
        device.device_scenario(c.forward_text, {{"delay_ms", 60000}}, c.rules);
        if (c.log_is_folder) {
            // A folder that is not empty stands where the log file should be, so the file cannot
            // be created. The launcher is not started in this case, but push and forward are
            // already done.
            ASSERT_TRUE(os::create_dirs(device.data_root / "display.log" / "x"));
        }
        Announced announced;
        auto services = test_services(device.shared, announced);
        if (c.no_package) services.server_package.reset();

        auto result = run_display_with(device.shared, kSerial, discarding_sink(), discarding_sink(), services);
        ASSERT_FALSE(result);
        // The text for a log that cannot be opened comes from the system and differs between
        // platforms, so it just has to be there.
        if (c.error == "*")
            EXPECT_FALSE(result.error().empty());
        else
            EXPECT_EQ(result.error(), c.error);

        std::vector<std::string> kinds;
        for (const auto& call : device.fake.calls("adb")) {
            // Calls start with -s and the serial, so the adb command is at index 2. A removal
            // differs from a forward by index 3, and rm stands there behind shell. A launcher call
            // would match none of these, turn up as "other: shell" and fail the comparison.
            if (call.size() > 2 && call[2] == "push") kinds.push_back("push");
            else if (call.size() > 3 && call[2] == "forward") kinds.push_back(call[3] == "--remove" ? "forward --remove" : "forward");
            else if (call.size() > 3 && call[3] == "rm") kinds.push_back("rm");
            else kinds.push_back("other: " + call[2]);
        }
        EXPECT_EQ(kinds, c.calls);
    }
}

// Which pipeline a run takes, seen in the server's arguments; the direct
// pipeline also reads the screen size. The launcher exits at once here, so
// each run ends at its first socket.
TEST(ScrcpyDisplay, PipelineChoice) {
    // asked_port is the console port the run must look up; empty means the lookup must not be
    // called at all.
    struct Case {
        RenderPipeline wanted;
        const char* serial;
        bool endpoint_found;
        StreamPreset preset;
        DisplayPipeline used;
        std::optional<std::uint16_t> asked_port;
    };
    const Case cases[] = {
        {RenderPipeline::scrcpy, "emulator-5554", true, StreamPreset::saver, DisplayPipeline::scrcpy, {}},
        {RenderPipeline::direct, "emulator-5554", true, StreamPreset::saver, DisplayPipeline::direct, 5554},
        {RenderPipeline::direct, "emulator-+5556", true, StreamPreset::high, DisplayPipeline::direct, 5556},
        {RenderPipeline::direct, "emulator-5554", false, StreamPreset::balanced, DisplayPipeline::scrcpy, 5554},
        {RenderPipeline::direct, "emulator-70000", true, StreamPreset::high, DisplayPipeline::scrcpy, {}},
        {RenderPipeline::direct, "127.0.0.1:5555", true, StreamPreset::high, DisplayPipeline::scrcpy, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        Device device;
        device.shared.prefs.lock()->emulator.render_pipeline = c.wanted;
        device.shared.prefs.lock()->emulator.stream_preset = c.preset;
        FakeScrcpyOptions opt;
        opt.refuse_first = 1'000'000;
        FakeScrcpyServer server(opt);
        device.device_scenario(server.port_text(), {{"exit", 1}});
        Announced announced;
        auto services = test_services(device.shared, announced);
        std::optional<std::uint16_t> asked;
        services.find_endpoint = [&](std::uint16_t port) {
            // Recorded before answering, so a lookup without a result can still be told from no
            // lookup.
            asked = port;
            return c.endpoint_found ? std::optional<EmulatorEndpoint>(EmulatorEndpoint{1, "t"}) : std::nullopt;
        };
        auto result = run_display_with(device.shared, c.serial, discarding_sink(), discarding_sink(), services);
        ASSERT_FALSE(result);
        // The two pipelines fail their first connection with different texts, a second sign of
        // which one was taken.
        EXPECT_EQ(result.error(), c.used == DisplayPipeline::direct ? "音频与控制通道连接失败，请重试。"
                                                                    : "手机画面连接失败，请重试。");
        EXPECT_EQ(asked, c.asked_port);
        const auto calls = device.fake.calls("adb");
        const bool direct = c.used == DisplayPipeline::direct;
        // The direct pipeline makes one more call, the screen size at the start, which moves the
        // launcher from index 2 to index 3.
        ASSERT_EQ(calls.size(), direct ? 6u : 5u);
        if (direct) {
            EXPECT_EQ(calls[0], (std::vector<std::string>{"-s", c.serial, "shell", "wm", "size"}));
        }
        EXPECT_EQ(calls[direct ? 3 : 2], server_arguments(c.used, c.serial, "00001234", stream_preset_limits(c.preset)));
    }
}

// A page that goes away ends the run at once, even while the server sends nothing.
TEST(ScrcpyDisplay, LostPageEndsTheRun) {
    Device device;
    FakeScrcpyOptions opt;
    // One packet and then silence with the socket left open, so the run has nothing to read that
    // could end it.
    opt.video_packets = {{1ull << 62, {1}}};
    opt.running = device.launcher_started();
    FakeScrcpyServer server(opt);
    device.device_scenario(server.port_text());
    Announced announced;
    auto services = test_services(device.shared, announced);
    // Atomic because the test changes it while the run's own thread reads it.
    std::atomic<bool> page{true};
    services.page_present = [&] { return page.load(); };
    Inbox video;
    auto run = std::async(std::launch::async, [&] {
        return run_display_with(device.shared, kSerial, video.sink(), discarding_sink(), services);
    });
    // Wait until the run is streaming; a page lost earlier would test the connecting phase
    // instead.
    ASSERT_TRUE(video.wait_for(1));
    page = false;
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(run.get());
    EXPECT_TRUE(server.wait_control_closed());
    // Push, forward, launcher and both removals: a lost page gets the full clean-up.
    EXPECT_EQ(device.fake.calls("adb").size(), 5u);
}

// The page refusing audio (it is gone) ends the run as well.
TEST(ScrcpyDisplay, RefusedAudioEndsTheRun) {
    Device device;
    FakeScrcpyOptions opt;
    // No video packets are set, so the refusal on the audio side must also end a video read that
    // is still waiting.
    opt.audio_packets = {{1, {1, 2}}};
    opt.running = device.launcher_started();
    FakeScrcpyServer server(opt);
    device.device_scenario(server.port_text());
    Announced announced;
    MessageSink refusing = [](Bytes&) -> Status { return err("the page is gone"); };
    auto run = std::async(std::launch::async, [&] {
        return run_display_with(device.shared, kSerial, discarding_sink(), refusing,
                                test_services(device.shared, announced));
    });
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(run.get());
}

// The server closing its video socket ends the run with the read's text.
TEST(ScrcpyDisplay, ServerEndingTheStream) {
    Device device;
    FakeScrcpyOptions opt;
    opt.video_packets = {{1ull << 62, {1}}};
    // The server closes the video socket after its packets, so the run ends by itself and can be
    // called on the test's own thread.
    opt.end_video = true;
    opt.running = device.launcher_started();
    FakeScrcpyServer server(opt);
    device.device_scenario(server.port_text());
    Announced announced;
    Inbox video;
    auto result = run_display_with(device.shared, kSerial, video.sink(), discarding_sink(),
                                   test_services(device.shared, announced));
    ASSERT_FALSE(result);
    // The same text as after a restart: to the read, a closed peer and a socket shut down locally
    // look alike.
    EXPECT_EQ(result.error(), "failed to fill whole buffer");
    // The packet sent before the close is still delivered.
    EXPECT_EQ(video.all().size(), 1u);
}

}  // namespace
}  // namespace orvane
