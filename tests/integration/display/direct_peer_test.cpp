// The direct pipeline end to end: a discovery file naming the grpcio
// screenshot peer, the fake scrcpy server (video off) for audio and control,
// and the fake tool as adb.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"
#include "integration/display/display_support.hpp"
#include "peers/grpc_peer_process.hpp"
#include "scrcpy/control_socket.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

TEST(DirectDisplay, DiscoveryPeerAudioAndControlEndToEnd) {
    std::string why;
    GrpcPeerProcess::Options peer_options;
    peer_options.frames = 0;  // until the client goes
    peer_options.width = 72;
    peer_options.height = 144;
    // The source folder comes from the environment, or is the current folder when unset. On
    // failure why holds the reason, and the assertion below prints it.
    auto peer = GrpcPeerProcess::start(os::path_from_utf8(os::env_var("ORVANE_SOURCE_DIR").value_or(".")),
                                       peer_options, &why);
    ASSERT_TRUE(peer) << why;

    Device device;
    // The guard returned by lock() lives until the end of this statement, so the preferences are
    // unlocked again before the run reads them.
    device.shared.prefs.lock()->emulator.render_pipeline = RenderPipeline::direct;
    const os::Path discovery = device.dir.path() / "avd-running";
    ASSERT_TRUE(os::create_dirs(discovery));
    // The endpoint is looked up by console port: port.serial=5554 has to match the number in the
    // device's serial, and grpc.port then leads to the peer started above.
    ASSERT_TRUE(os::write_file(discovery / "pid_4242.ini",
                               "port.serial=5554\ngrpc.port=" + std::to_string(peer->port()) +
                                   "\ngrpc.token=peer-token\ncmdline=emulator -avd AndroidOrvane_API34\n"));

    FakeScrcpyOptions opt;
    opt.video = false;
    const Bytes pcm(4096, 9);
    opt.audio_packets = {{100, pcm}, {200, pcm}, {300, pcm}};
    opt.running = device.launcher_started();
    FakeScrcpyServer server(opt);
    // The server must exist first: its port goes into the scenario as the answer to adb forward,
    // which is how the run finds it.
    device.device_scenario(server.port_text());

    Announced announced;
    auto services = test_services(device.shared, announced);
    // Restricts the search to the test's folder, so an emulator really running on this machine
    // cannot be picked up.
    services.find_endpoint = [&](std::uint16_t console_port) {
        return find_emulator_endpoint(console_port, {discovery});
    };
    Inbox video, audio;
    // A future from std::async waits in its destructor, so the inboxes and services declared above
    // outlive the run that refers to them.
    auto run = std::async(std::launch::async, [&] {
        return run_display_with(device.shared, kSerial, video.sink(), audio.sink(), services);
    });

    ASSERT_TRUE(video.wait_for(3)) << peer->log();
    ASSERT_TRUE(audio.wait_for(3));
    // RawFrame: 72x144 pictures; the input size is the device's 720x1440 (wm size).
    const Bytes frame = video.all()[0];
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 20),
              (Bytes{0x52, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 144, 0, 0, 0x02, 0xD0, 0, 0, 0x05, 0xA0}));
    // Header plus four bytes a pixel: 20 + 72 * 144 * 4 = 41,492 bytes.
    EXPECT_EQ(frame.size(), 20u + 72 * 144 * 4);
    EXPECT_EQ(device.shared.input_size.get(), (InputSize{720, 1440}));
    // Header 0..0 100, then the samples (copied into place: GCC 12 takes an
    // insert behind a short initializer list for an overflow).
    Bytes first_audio(8 + pcm.size(), 0);
    first_audio[7] = 100;
    std::copy(pcm.begin(), pcm.end(), first_audio.begin() + 8);
    EXPECT_EQ(audio.all()[0], first_audio);
    EXPECT_EQ(announced.all(), std::vector<std::string>{"Android 已连接（GPU 直通）"});
    EXPECT_TRUE(announced.phone_state_free);
    EXPECT_EQ(peer->request(), "1 960 960 0\n");  // balanced: max_size 960

    // A 32-byte scrcpy touch message: type 2, action 0, pointer 2, position 0x0168 by 0x02D0,
    // which is 360 by 720, and screen 0x02D0 by 0x05A0, which is 720 by 1440. The touch is in the
    // middle of the published input size.
    const Bytes touch = {2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x68, 0, 0, 2, 0xD0,
                         2, 0xD0, 5, 0xA0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    auto written = write_control_message(device.shared, touch);
    ASSERT_TRUE(written && *written == ControlWrite::written);
    ASSERT_TRUE(server.wait_control(touch.size()));
    EXPECT_EQ(server.control_bytes(), touch);

    request_restart(device.shared);
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    // The restart ends the stream while it is being read, so the run returns an error; what
    // matters here is the clean-up checked next.
    EXPECT_FALSE(run.get());
    EXPECT_FALSE(device.shared.control_socket.lock()->has_value());
    EXPECT_FALSE(device.shared.stream_socket.lock()->has_value());
    EXPECT_FALSE(device.shared.input_size.get().has_value());
    EXPECT_TRUE(server.wait_control_closed());
    auto events = server.events();
    ASSERT_GE(events.size(), 3u);
    // Only the last three events are compared, since refused connections may come before them. No
    // video event is among them: the server was started without video.
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"audio", "control", "control closed"}));

    const auto launch = server_arguments(DisplayPipeline::direct, kSerial, "00001234",
                                         stream_preset_limits(StreamPreset::balanced));
    // The rotation is read at the start and then polled; the rest comes once, in this order.
    std::vector<std::vector<std::string>> calls;
    // How often the rotation is polled depends on how long the test takes, so those calls are
    // counted apart and the others can be compared as an exact list.
    int rotation_reads = 0;
    for (auto& call : device.fake.calls("adb")) {
        if (call == std::vector<std::string>{"-s", kSerial, "shell", "dumpsys", "window", "displays"})
            ++rotation_reads;
        else
            calls.push_back(call);
    }
    EXPECT_GE(rotation_reads, 1);
    // The screen size is read before anything is pushed. The clean-up runs backwards: first the
    // forward is removed, then the pushed package.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{Device::wm_size(), device.push(), Device::forward(), launch,
                                                             Device::remove_forward(server.port_text()),
                                                             Device::remove_package()}));
}

}  // namespace
}  // namespace orvane
