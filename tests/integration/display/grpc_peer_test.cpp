// The screenshot client against a real gRPC stack: a Python grpcio server
// implementing streamScreenshot from our own .proto.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "display/screenshot_run.hpp"
#include "integration/direct/scripted_h2_peer.hpp"
#include "peers/grpc_peer_process.hpp"

namespace orvane {
namespace {

using testing::GrpcPeerProcess;
using Bytes = std::vector<std::uint8_t>;

// Armed at the first HEADERS: a client that keeps waiting once the server is
// done fails here in seconds, not at ctest's limit. It cuts a second handle,
// as the stream's own socket goes when run_screenshot_stream returns.
struct StreamWatchdog {
    std::function<std::uint64_t()> activity;  // pictures delivered so far, when known
    std::optional<os::Socket> handle;
    std::optional<testing::LoopWatchdog> watchdog;

    void arm(const os::Socket& grpc) {
        if (watchdog) return;
        auto dup = grpc.duplicate();
        if (!dup) {
            ADD_FAILURE() << dup.error().text;
            return;
        }
        handle.emplace(std::move(*dup));
        watchdog.emplace(*handle, activity);
    }
    void finish() {
        if (watchdog) watchdog->finish();
    }
};

os::Path source_dir() { return os::path_from_utf8(os::env_var("ORVANE_SOURCE_DIR").value_or(".")); }

// Checks each RawFrame as it arrives: header, pixels and order.
struct CheckingSink {
    std::uint32_t w, h;
    Bytes pattern;  // byte j is j & 255; picture seq starts at offset seq & 255
    std::mutex m;
    std::vector<int> seqs;
    int broken = 0;

    CheckingSink(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), pattern(std::size_t(w_) * h_ * 4 + 256) {
        for (std::size_t j = 0; j < pattern.size(); ++j) pattern[j] = std::uint8_t(j);
    }
    MessageSink sink() {
        return [this](Bytes& f) -> Status {
            const Bytes head{0x52, 0, 0, 0, 0, 0, std::uint8_t(w >> 8), std::uint8_t(w), 0, 0, std::uint8_t(h >> 8),
                             std::uint8_t(h), 0, 0, std::uint8_t(w >> 8), std::uint8_t(w), 0, 0, std::uint8_t(h >> 8),
                             std::uint8_t(h)};
            const std::size_t n = std::size_t(w) * h * 4;
            std::lock_guard l(m);
            if (f.size() != 20 + n || !std::equal(head.begin(), head.end(), f.begin())) {
                ++broken;
                return {};
            }
            const int seq = f[20];
            if (std::memcmp(f.data() + 20, pattern.data() + seq, n) != 0) ++broken;
            seqs.push_back(seq);
            return {};
        };
    }
};

TEST(GrpcPeer, DeliversPicturesIntactAndInOrder) {
    std::string why;
    GrpcPeerProcess::Options opt;
    opt.frames = 30;
    auto peer = GrpcPeerProcess::start(source_dir(), opt, &why);
    ASSERT_TRUE(peer) << why;

    CheckingSink check(720, 1440);
    int first_headers = 0;
    StreamWatchdog watchdog;
    watchdog.activity = [&check]() -> std::uint64_t {
        std::lock_guard l(check.m);
        return check.seqs.size() + std::uint64_t(check.broken);
    };
    ScreenshotStreamHooks hooks;
    hooks.first_headers = [&](os::Socket& grpc) -> Result<bool> {
        ++first_headers;
        watchdog.arm(grpc);
        return true;
    };
    FrameLoopStats stats;
    auto result = run_screenshot_stream({peer->port(), opt.token}, 960, std::nullopt, check.sink(), hooks, &stats);
    watchdog.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "gRPC 直通帧流已结束") << peer->log();  // the server's trailers
    EXPECT_EQ(first_headers, 1);
    EXPECT_EQ(stats.pictures, 30u);
    EXPECT_EQ(check.broken, 0);
    EXPECT_GE(check.seqs.size(), 20u);
    EXPECT_TRUE(std::is_sorted(check.seqs.begin(), check.seqs.end()) &&
                std::adjacent_find(check.seqs.begin(), check.seqs.end()) == check.seqs.end());
    ASSERT_FALSE(check.seqs.empty());
    EXPECT_EQ(check.seqs.back(), 29);  // the newest picture always reaches the page
    // The real protobuf reading of our request.
    EXPECT_EQ(peer->request(), "1 960 960 0\n");
}

TEST(GrpcPeer, WrongTokenEndsWithTheTextAndPublishesNothing) {
    std::string why;
    auto peer = GrpcPeerProcess::start(source_dir(), {}, &why);
    ASSERT_TRUE(peer) << why;
    int first_headers = 0, input_sizes = 0, frames = 0;
    StreamWatchdog watchdog;
    ScreenshotStreamHooks hooks;
    hooks.first_headers = [&](os::Socket& grpc) -> Result<bool> {
        ++first_headers;
        watchdog.arm(grpc);
        return true;
    };
    hooks.set_input_size = [&](std::uint32_t, std::uint32_t) { ++input_sizes; };
    auto result = run_screenshot_stream({peer->port(), "not-the-token"}, 0, std::nullopt,
                                        [&](Bytes&) -> Status {
                                            ++frames;
                                            return {};
                                        },
                                        hooks);
    watchdog.finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "gRPC 直通帧流已结束");
    EXPECT_EQ(first_headers, 0);
    EXPECT_EQ(input_sizes, 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(peer->request(), "1 0 0 0\n");
}

}  // namespace
}  // namespace orvane
