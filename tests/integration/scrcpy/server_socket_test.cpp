// The scrcpy server's media sockets on loopback: the first socket's byte 0,
// its retries and give-ups, and packets forwarded as channel messages.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <mutex>
#include <thread>

#include "display/channel_sink.hpp"
#include "scrcpy/server_packets.hpp"
#include "scrcpy/server_socket.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes packet(std::uint64_t pts_flags, const Bytes& payload, std::optional<std::uint32_t> length = std::nullopt) {
    Bytes p;
    for (int i = 7; i >= 0; --i) p.push_back(std::uint8_t(pts_flags >> (8 * i)));
    const std::uint32_t n = length.value_or(std::uint32_t(payload.size()));
    for (int i = 3; i >= 0; --i) p.push_back(std::uint8_t(n >> (8 * i)));
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A connected pair on loopback: the client end and the server end.
struct Pair {
    os::Socket client, server;
};
Pair connected_pair() {
    auto l = os::Listener::bind_loopback(0);
    EXPECT_TRUE(l);
    auto c = os::Socket::connect("127.0.0.1", l->port(), 2s);
    EXPECT_TRUE(c);
    auto s = l->accept(2s);
    EXPECT_TRUE(s);
    return {std::move(*c), std::move(*s)};
}

struct Recorder {
    std::mutex m;
    std::vector<Bytes> messages;
    MessageSink sink() {
        return [this](Bytes& msg) -> Status {
            std::lock_guard l(m);
            messages.push_back(msg);
            return {};
        };
    }
};

TEST(ServerPacketHeader, ReadsBigEndianFields) {
    const Bytes b = packet(0x6000000000001234ull, {}, 0x01020304);
    const auto h = ServerPacketHeader::parse(std::span<const std::uint8_t, 12>(b.data(), 12));
    EXPECT_EQ(h.pts_and_flags, 0x6000000000001234ull);
    EXPECT_EQ(h.length, 0x01020304u);
}

TEST(ForwardPackets, EachPacketBecomesOneMessageWithItsHeaderBytes) {
    auto [client, server] = connected_pair();
    const Bytes config{0, 0, 0, 1, 0x67, 0x42};
    Bytes big(ServerPacketHeader::max_payload);
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = std::uint8_t(i >> 12);
    const Bytes wire = packet(1ull << 62, config) + packet(0, {}) + packet((1ull << 61) | 33333, Bytes(4096, 7)) +
                       packet(5, big) + packet(6, {}, ServerPacketHeader::max_payload + 1) + Bytes(64, 0);
    std::thread writer([&, &server = server] { (void)server.send_all(wire); });
    Recorder rec;
    EXPECT_EQ(forward_packets(std::move(client), rec.sink()), "视频帧长度异常");
    writer.join();

    ASSERT_EQ(rec.messages.size(), 4u);  // nothing of the refused packet
    EXPECT_EQ(rec.messages[0], Bytes({0x40, 0, 0, 0, 0, 0, 0, 0}) + config);
    EXPECT_EQ(rec.messages[1], Bytes({0, 0, 0, 0, 0, 0, 0, 0}));  // L = 0: exactly 8 bytes
    EXPECT_EQ(rec.messages[2], Bytes({0x20, 0, 0, 0, 0, 0, 0x82, 0x35}) + Bytes(4096, 7));
    ASSERT_EQ(rec.messages[3].size(), 8 + big.size());  // 16 MiB is still forwarded
    EXPECT_TRUE(std::equal(big.begin(), big.end(), rec.messages[3].begin() + 8));
}

TEST(ForwardPackets, ShutdownThroughASecondHandleEndsTheWait) {
    auto [client, server] = connected_pair();
    auto handle = client.duplicate();
    ASSERT_TRUE(handle);
    std::string result;
    std::thread t([&, c = std::move(client)]() mutable { result = forward_packets(std::move(c), Recorder{}.sink()); });
    std::this_thread::sleep_for(50ms);  // let it block on the header (either order ends the same)
    ASSERT_TRUE(handle->shutdown());
    t.join();
    EXPECT_EQ(result, "failed to fill whole buffer");
}

TEST(ForwardPackets, EndsOnPeerCloseAndOnARefusedSend) {
    {
        auto [client, server] = connected_pair();
        ASSERT_TRUE(server.send_all(packet(1, Bytes{1, 2, 3, 4})));
        server.close();
        Recorder rec;
        EXPECT_EQ(forward_packets(std::move(client), rec.sink()), "failed to fill whole buffer");
        EXPECT_EQ(rec.messages.size(), 1u);
    }
    {
        auto [client, server] = connected_pair();
        ASSERT_TRUE(server.send_all(packet(1, Bytes{1}) + packet(2, Bytes{2})));
        int sends = 0;
        auto refusing = [&](Bytes&) -> Status {
            ++sends;
            return err("the page is gone");
        };
        EXPECT_EQ(forward_packets(std::move(client), refusing), "the page is gone");
        EXPECT_EQ(sends, 1);
        // The socket is closed when it returns.
        std::uint8_t b;
        (void)server.set_recv_timeout(5s);
        auto r = server.recv(std::span<std::uint8_t>(&b, 1));
        EXPECT_TRUE(!r || *r == 0);
    }
}

TEST(ForwardPackets, IntoThePagesChannelUntilThePageIsGone) {
    auto page = std::make_shared<shell::PageSession>("phone", 1);
    auto [client, server] = connected_pair();
    ASSERT_TRUE(server.send_all(packet(7, Bytes{1, 2, 3}) + packet(8, Bytes{4})));
    std::string result;
    std::thread t([&, c = std::move(client)]() mutable {
        result = forward_packets(std::move(c), channel_sink(shell::Channel(page, 5)));
    });
    std::vector<shell::OutFrame> got;
    while (got.size() < 2) {
        if (auto f = page->pop_wait(5s)) got.push_back(std::move(*f));
        else break;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].binary);
    EXPECT_EQ(got[0].header, (std::array<std::uint8_t, 4>{5, 0, 0, 0}));
    EXPECT_EQ(got[0].payload, Bytes({0, 0, 0, 0, 0, 0, 0, 7, 1, 2, 3}));
    EXPECT_EQ(got[1].payload, Bytes({0, 0, 0, 0, 0, 0, 0, 8, 4}));
    // The page goes away: the next send fails with the shell's text.
    page->close();
    ASSERT_TRUE(server.send_all(packet(9, Bytes{5})));
    t.join();
    EXPECT_FALSE(result.empty());
    EXPECT_NE(result, "failed to fill whole buffer");
}

// ---------------------------------------------------------------- first socket

LauncherExited running() {
    return []() -> os::OsResult<bool> { return false; };
}

TEST(ConnectServerSocket, ReturnsOnceTheServerSendsZero) {
    auto l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(l);
    std::atomic<int> accepted{0};
    std::thread server([&] {
        // adb accepts while the server is not listening yet and closes at once
        auto a = l->accept(5s);
        ++accepted;
        a->close();
        // then a wrong first byte
        auto b = l->accept(5s);
        ++accepted;
        (void)b->send_all(Bytes{1});
        b->close();
        // then the server answers
        auto c = l->accept(5s);
        ++accepted;
        (void)c->send_all(Bytes{0} + packet(9, Bytes{5}));
        std::this_thread::sleep_for(300ms);
    });
    const auto t0 = std::chrono::steady_clock::now();
    auto s = connect_server_socket("127.0.0.1:" + std::to_string(l->port()), running(), "手机画面连接失败，请重试。");
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(accepted.load(), 3);
    EXPECT_GE(took, 240ms);  // two pauses of 120 ms between the attempts
    // Packets follow the byte 0 at once.
    std::array<std::uint8_t, 13> first{};
    ASSERT_TRUE(s->recv_exact(first));
    EXPECT_EQ(first[12], 5);
    server.join();
}

TEST(ConnectServerSocket, Failures) {
    auto l = os::Listener::bind_loopback(0);
    ASSERT_TRUE(l);
    const std::string address = "127.0.0.1:" + std::to_string(l->port());
    const ServerConnectTiming quick{300ms, 20ms, 100ms};

    // The launcher has already exited: the failure text at once, no attempt.
    auto gone = connect_server_socket(address, [] { return os::OsResult<bool>(true); }, "音频与控制通道连接失败，请重试。");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, os::ErrorKind::closed);
    EXPECT_EQ(gone.error().text, "音频与控制通道连接失败，请重试。");
    EXPECT_FALSE(l->accept(50ms));

    // Looking at the launcher fails: the system's error as it came.
    auto unknown = connect_server_socket(address, [] {
        return os::OsResult<bool>(err(os::make_error(os::ErrorKind::permission_denied, "Access is denied. (os error 5)")));
    }, "x");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, os::ErrorKind::permission_denied);
    EXPECT_EQ(unknown.error().text, "Access is denied. (os error 5)");

    // A server that never answers, an address that does not resolve, a port
    // nobody listens on: retried until the time is up, which is a time-out
    // and not the launcher's end.
    const std::uint16_t closed_port = [] {
        auto c = os::Listener::bind_loopback(0);
        return c->port();
    }();
    for (const std::string& a : {address, std::string("127.0.0.1:"), "127.0.0.1:" + std::to_string(closed_port)}) {
        SCOPED_TRACE(a);
        auto r = connect_server_socket(a, running(), "手机画面连接失败，请重试。", quick);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, os::ErrorKind::timed_out);
        EXPECT_EQ(r.error().text, "手机画面连接失败，请重试。");
    }

    // The launcher exits while we retry.
    std::atomic<int> looks{0};
    auto exits = connect_server_socket("127.0.0.1:", [&] { return os::OsResult<bool>(++looks >= 3); }, "gone",
                                       ServerConnectTiming{10s, 10ms, 100ms});
    ASSERT_FALSE(exits);
    EXPECT_EQ(exits.error().kind, os::ErrorKind::closed);
    EXPECT_EQ(exits.error().text, "gone");
    EXPECT_EQ(looks.load(), 3);
}

// The program quits while the display waits for a server that never answers
// (adb's forward accepts, nothing follows) or never listens: the wait ends on
// the quit, not on its own limits, which here are far off.
TEST(ConnectServerSocket, AQuitEndsTheWait) {
    const std::uint16_t closed_port = [] {
        auto c = os::Listener::bind_loopback(0);
        return c->port();
    }();
    auto listener = os::Listener::bind_loopback(0);
    ASSERT_TRUE(listener);
    struct Case {
        const char* name;
        std::uint16_t port;
        bool accepts;
    } cases[] = {{"accepted, no first byte", listener->port(), true}, {"refused", closed_port, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> quitting{false};
        std::atomic<int> looks{0};
        ServerConnectTiming far{10min, 50ms, 10min};
        far.stop = &quitting;
        auto waiting = std::async(std::launch::async, [&] {
            return connect_server_socket("127.0.0.1:" + std::to_string(c.port), [&]() -> os::OsResult<bool> {
                ++looks;
                return false;
            }, "手机画面连接失败，请重试。", far);
        });
        std::optional<os::Socket> accepted;
        if (c.accepts) {
            auto a = listener->accept(10s);
            ASSERT_TRUE(a) << "the display never connected";
            accepted = std::move(*a);
        } else {
            while (looks.load() < 2 && waiting.wait_for(10ms) != std::future_status::ready) {
            }
        }
        quitting = true;
        // The quit's own bound: the display must be gone well within it.
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready) << "the wait ignored the quit";
        auto r = waiting.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, os::ErrorKind::closed);
        EXPECT_EQ(r.error().text, "已退出");
    }
}

// The server's later sockets: a port nobody listens on is refused, an
// address that does not read is ours; the kind tells them apart.
TEST(ConnectAddress, FailuresKeepTheirKind) {
    const std::uint16_t closed_port = [] {
        auto c = os::Listener::bind_loopback(0);
        return c->port();
    }();
    struct Case {
        std::string address;
        os::ErrorKind kind;
    };
    for (const Case& c : {Case{"127.0.0.1:" + std::to_string(closed_port), os::ErrorKind::connection_refused},
                          Case{"127.0.0.1:", os::ErrorKind::invalid_input},
                          Case{"127.0.0.1:65536", os::ErrorKind::invalid_input}}) {
        SCOPED_TRACE(c.address);
        auto r = connect_address(c.address);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
    }
}

TEST(SocketAddress, Parse) {
    EXPECT_EQ(parse_socket_address("127.0.0.1:27183")->port, 27183);
    EXPECT_EQ(parse_socket_address("127.0.0.1:27183")->host, "127.0.0.1");
    EXPECT_FALSE(parse_socket_address("127.0.0.1:"));
    EXPECT_FALSE(parse_socket_address("127.0.0.1"));
    EXPECT_FALSE(parse_socket_address("127.0.0.1:65536"));
    EXPECT_FALSE(parse_socket_address("127.0.0.1: 1"));
    EXPECT_FALSE(parse_socket_address(":1"));
}

}  // namespace
}  // namespace orvane
