// The display's connections to the program: the announcement through the real
// emitters, the page watch through real channels, `input` through the real
// dispatcher, and run_display's own services.
#include <gtest/gtest.h>

#include "display/direct_display.hpp"
#include "display/display.hpp"
#include "display/scrcpy_display.hpp"
#include "main/dispatcher.hpp"
#include "scrcpy/control_socket.hpp"
#include "support/app_harness.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;

TEST(DisplayServices, AnnounceReachesBothWindows) {
    TestApp t;
    TestPage phone(t.router(), "phone");
    TestPage settings(t.router(), "settings");
    // Both pages listen to both events, so an event missing on one page means it was not sent
    // there, and not that nobody was listening.
    for (auto* p : {&phone, &settings}) {
        p->listen("stage");
        p->listen("emulator-status");
    }
    auto services = default_display_services(t.app(), {}, {});
    for (std::string_view status : {scrcpy_connected_status, direct_connected_status}) {
        services.announce(status);
        auto stage = phone.next_event();
        ASSERT_TRUE(stage);
        EXPECT_EQ(*stage, (std::pair<std::string, shell::Json>{"stage", "正在显示手机…"}));
        // The phone window gets the stage alone. The short wait gives a wrongly sent
        // emulator-status time to show up; the settings window gets both, stage first.
        EXPECT_FALSE(phone.next_event(50ms));
        auto first = settings.next_event();
        auto second = settings.next_event();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first, (std::pair<std::string, shell::Json>{"stage", "正在显示手机…"}));
        EXPECT_EQ(*second, (std::pair<std::string, shell::Json>{"emulator-status", std::string(status)}));
    }
}

TEST(DisplayServices, PageWatchFollowsTheChannels) {
    TestApp t;
    auto video_page = std::make_shared<shell::PageSession>("phone", 1);
    auto audio_page = std::make_shared<shell::PageSession>("phone", 1);
    auto services = default_display_services(t.app(), shell::Channel(video_page, 1), shell::Channel(audio_page, 2));
    EXPECT_TRUE(services.page_present());
    // Closing one of the two pages is enough: the page counts as present only while both channels
    // have theirs.
    audio_page->close();
    EXPECT_FALSE(services.page_present());
    EXPECT_EQ(services.process_id, os::current_process_id());
    EXPECT_EQ(services.server_package, embedded_scrcpy_server());
}

// A build without ORVANE_SCRCPY_SERVER still runs, and a display answers why
// it cannot start.
TEST(DisplayServices, MissingServerPackage) {
    if (embedded_scrcpy_server()) GTEST_SKIP() << "this build embeds the server package";
    TestApp t;
    // Fixes the pipeline, so the result does not depend on the default preference or on an
    // emulator found on this machine.
    t.shared().prefs.lock()->emulator.render_pipeline = RenderPipeline::scrcpy;
    auto result = run_display(t.app(), "emulator-5554", {}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "此版本未内置 scrcpy 服务端程序包 scrcpy-server-5.0.1.jar，无法连接手机画面。请在构建时用 "
              "ORVANE_SCRCPY_SERVER 指定该文件。");
}

TEST(DisplayServices, InputThroughTheDispatcher) {
    TestApp::Options options;
    options.command = invoke_handler;
    TestApp t(options);
    TestPage phone(t.router(), "phone");
    auto listener = os::Listener::bind_loopback(0);
    auto client = os::Socket::connect("127.0.0.1", listener->port(), 2s);
    auto server = listener->accept(2s);
    ASSERT_TRUE(client && server);
    // Without a control socket the input is dropped and answered with null, not with an error.
    EXPECT_EQ(phone.call("input", {{"data", {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}}}).value, nullptr);
    t.shared().control_socket.set(std::move(*client));
    // Type 2 is a touch, and three bytes are too short for one. It is refused although a socket is
    // now published.
    auto bad = phone.call("input", {{"data", {2, 0, 0}}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error(), "无效输入");
    auto good = phone.call("input", {{"data", {0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}}});
    EXPECT_TRUE(good.ok);
    std::array<std::uint8_t, 14> got{};
    ASSERT_TRUE(server->recv_exact(got));
    // These are the first 14 bytes the peer receives, so neither the input dropped earlier nor the
    // refused one reached the socket. The values differ from the first message to make the two
    // distinguishable.
    EXPECT_EQ(got, (std::array<std::uint8_t, 14>{0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
    t.shared().control_socket.take();
}

}  // namespace
}  // namespace orvane
