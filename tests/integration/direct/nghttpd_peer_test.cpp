// The screenshot client against nghttpd, a strict HTTP/2 server: it serves a
// file of gRPC Image messages as the answer to our POST, so the request's
// header block, the SETTINGS exchange, flow control over several windows and
// DATA framing all meet a real implementation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "direct/screenshot_frame_loop.hpp"
#include "direct/screenshot_stream.hpp"
#include "integration/direct/scripted_h2_peer.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using namespace std::chrono_literals;

struct Nghttpd {
    os::Path dir;
    std::optional<os::Child> child;
    std::uint16_t port = 0;

    ~Nghttpd() {
        if (child) {
            (void)child->kill();
            (void)child->wait();
        }
        if (!dir.empty()) (void)os::remove_tree(dir);
    }

    // Serves `body` at the screenshot path; false when it does not come up.
    bool start(const Bytes& body, std::string& why) {
        std::uint8_t id[8];
        (void)os::random_bytes(id);
        std::string name = "orvane-nghttpd-";
        for (auto b : id) name += "0123456789abcdef"[b & 15];
        dir = os::temp_dir() / name;
        const os::Path service = dir / "htdocs" / "android.emulation.control.EmulatorController";
        if (!os::create_dirs(service)) return false;
        if (!os::write_file(service / "streamScreenshot",
                            std::string_view(reinterpret_cast<const char*>(body.data()), body.size())))
            return false;
        // A port the OS just handed out; retried if another process takes it first.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port = os::Listener::bind_loopback(0)->port();
            os::ProcessSpec spec;
            spec.program = "/usr/sbin/nghttpd";
            spec.args = {"--no-tls", "-a", "127.0.0.1", "-d", os::path_text(dir / "htdocs"), std::to_string(port)};
            spec.output = os::Stdio::file;
            spec.output_file = dir / "nghttpd.log";
            auto c = os::Child::spawn(spec);
            if (!c) {
                why = c.error().text;
                return false;
            }
            child.emplace(std::move(*c));
            for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
                if (os::Socket::connect("127.0.0.1", port, 200ms)) return true;
                auto st = child->try_wait();
                if (!st || st->has_value()) break;
                std::this_thread::sleep_for(20ms);
            }
            why = os::read_file(dir / "nghttpd.log").value_or("nghttpd did not start");
            (void)child->kill();
            (void)child->wait();
            child.reset();
        }
        return false;
    }
};

TEST(NghttpdPeer, PicturesServedByARealHttp2Server) {
    if (!os::is_regular_file("/usr/sbin/nghttpd")) GTEST_SKIP() << "nghttp2-server is not installed";
    std::vector<Bytes> pictures;
    Bytes body;
    for (std::uint8_t seq = 0; seq < 5; ++seq) {
        pictures.push_back(picture_pixels(720, 1440, seq));
        body = body + grpc_frame(image_message(720, 1440, pictures.back()));
    }
    Nghttpd server;
    std::string why;
    ASSERT_TRUE(server.start(body, why)) << why;

    auto socket = open_screenshot_stream({server.port, "token"}, 960);
    ASSERT_TRUE(socket) << socket.error().text;
    std::vector<Bytes> got;
    std::atomic<std::uint64_t> seen{0};
    int first_headers = 0;
    ScreenshotFrameLoop loop(
        socket_io(*socket),
        [&]() -> Result<bool> {
            ++first_headers;
            return true;
        },
        [&](const DecodedImage& image) {
            EXPECT_EQ(image.width, 720u);
            EXPECT_EQ(image.height, 1440u);
            got.emplace_back(image.pixels.begin(), image.pixels.end());
            ++seen;
        });
    LoopWatchdog watchdog(*socket, [&seen] { return seen.load(); });
    auto result = loop.run(ScreenshotFrameLoop::Clock::now() + 5s);
    watchdog.finish();
    ASSERT_FALSE(result);
    // nghttpd ends the response with END_STREAM on its last DATA frame.
    EXPECT_EQ(result.error(), "gRPC 直通帧流已结束");
    EXPECT_EQ(first_headers, 1);
    ASSERT_EQ(got.size(), pictures.size()) << "pictures that arrived";
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == pictures[i]) << "picture " << i << " differs";
    EXPECT_EQ(loop.stats().data_bytes, body.size());
    // More than the 16 MiB stream window went through: the credit came back.
    EXPECT_GT(loop.stats().stream_credit, 0u);
}

}  // namespace
}  // namespace orvane
