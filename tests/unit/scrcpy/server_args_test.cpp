// The scrcpy server's launch data and the control messages the host passes on:
// pure functions over plain values.
#include <gtest/gtest.h>

#include "scrcpy/control_socket.hpp"
#include "scrcpy/scrcpy_server.hpp"

namespace orvane {
namespace {

TEST(ScrcpyServer, LimitsByStreamPreset) {
    EXPECT_EQ(stream_preset_limits(StreamPreset::saver), (StreamLimits{720, 30, 2'000'000}));
    EXPECT_EQ(stream_preset_limits(StreamPreset::balanced), (StreamLimits{960, 60, 4'000'000}));
    EXPECT_EQ(stream_preset_limits(StreamPreset::high), (StreamLimits{1440, 60, 8'000'000}));
}

// The package is the configured file byte for byte, or absent without one.
TEST(ScrcpyServer, EmbeddedPackage) {
    const auto configured = os::env_var("ORVANE_TEST_SCRCPY_SERVER").value_or("");
    const auto embedded = embedded_scrcpy_server();
    if (configured.empty()) {
        EXPECT_FALSE(embedded);
    } else {
        ASSERT_TRUE(embedded);
        EXPECT_EQ(*embedded, os::read_file(os::path_from_utf8(configured)).value_or("<unreadable>"));
    }
}

TEST(ScrcpyServer, ScidAndDevicePathFromTheProcessId) {
    EXPECT_EQ(server_scid(4660), "00001234");
    EXPECT_EQ(server_scid(4660u | 0x8000'0000u), "00001234");  // bit 31 does not count
    EXPECT_EQ(server_scid(0x7FFF'FFFF), "7fffffff");
    EXPECT_EQ(server_scid(0), "00000000");
    EXPECT_EQ(server_device_path("00001234"), "/data/local/tmp/orvane-00001234.jar");
}

TEST(ScrcpyServer, ForwardPortText) {
    for (const char* good : {"1", "5037", "65535", "00080"}) EXPECT_TRUE(is_port_text(good)) << good;
    for (const char* bad : {"", "0", "65536", "123456", "12a", " 80", "-1", "+80", "error: device offline"})
        EXPECT_FALSE(is_port_text(bad)) << bad;
}

TEST(ScrcpyServer, ArgumentsPerPipelineAndPreset) {
    const std::vector<std::string> common = {
        "-s", "emulator-5554", "shell", "CLASSPATH=/data/local/tmp/orvane-00001234.jar", "app_process", "/",
        "com.genymobile.scrcpy.Server", "5.0.1", "scid=00001234", "tunnel_forward=true", "send_device_meta=false",
        "send_stream_meta=false"};
    auto with = [&](std::vector<std::string> tail) {
        auto all = common;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    EXPECT_EQ(server_arguments(DisplayPipeline::scrcpy, "emulator-5554", "00001234",
                               stream_preset_limits(StreamPreset::high)),
              with({"max_size=1440", "max_fps=60", "video_bit_rate=8000000",
                    "video_codec_options=i-frame-interval=1,priority=0", "audio_codec=raw",
                    "clipboard_autosync=false", "cleanup=false"}));
    EXPECT_EQ(server_arguments(DisplayPipeline::scrcpy, "emulator-5554", "00001234",
                               stream_preset_limits(StreamPreset::saver)),
              with({"max_size=720", "max_fps=30", "video_bit_rate=2000000",
                    "video_codec_options=i-frame-interval=1,priority=0", "audio_codec=raw",
                    "clipboard_autosync=false", "cleanup=false"}));
    // The direct pipeline: video off whatever the preset.
    for (auto preset : {StreamPreset::saver, StreamPreset::high})
        EXPECT_EQ(server_arguments(DisplayPipeline::direct, "emulator-5554", "00001234", stream_preset_limits(preset)),
                  with({"video=false", "audio=true", "audio_codec=raw", "control=true", "clipboard_autosync=false",
                        "cleanup=false"}));
}

TEST(ControlMessage, AcceptedForms) {
    auto msg = [](std::size_t n, std::uint8_t type) {
        std::vector<std::uint8_t> m(n, 0xAB);
        if (n) m[0] = type;
        return m;
    };
    const struct {
        std::size_t size;
        std::uint8_t type;
        bool accepted;
    } cases[] = {
        {14, 0, true},  {21, 3, true},  {32, 2, true},                  // key, scroll, touch
        {14, 2, false}, {32, 0, false}, {21, 0, false}, {14, 3, false}, // type of another length
        {13, 0, false}, {15, 0, false}, {20, 3, false}, {22, 3, false}, {31, 2, false}, {33, 2, false},
        {0, 0, false},  {1, 0, false},  {32, 1, false}, {14, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_accepted_control_message(msg(c.size, c.type)), c.accepted) << c.size << " bytes, type " << int(c.type);
}

}  // namespace
}  // namespace orvane
