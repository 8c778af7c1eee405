// TCP sockets over real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/os.hpp"

namespace orvane::os {
namespace {

using namespace std::chrono_literals;

struct Pair {
    Listener listener;
    Socket client;
    Socket server;
};

Pair connected_pair() {
    Pair p;
    auto l = Listener::bind_loopback(0);
    EXPECT_TRUE(l.ok()) << l.error().text;
    p.listener = std::move(*l);
    EXPECT_NE(p.listener.port(), 0);
    auto c = Socket::connect("127.0.0.1", p.listener.port(), 5s);
    EXPECT_TRUE(c.ok()) << c.error().text;
    p.client = std::move(*c);
    auto s = p.listener.accept(5s);
    EXPECT_TRUE(s.ok()) << s.error().text;
    p.server = std::move(*s);
    return p;
}

TEST(Socket, SendAndReceiveBothWays) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_nodelay(true).ok());
    std::string big(300000, 'x');
    std::thread writer([&] { EXPECT_TRUE(p.client.send_all(big).ok()); });
    std::vector<std::uint8_t> got(big.size());
    ASSERT_TRUE(p.server.recv_exact(got).ok());
    writer.join();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));

    ASSERT_TRUE(p.server.send_all("pong").ok());
    std::uint8_t buf[4];
    ASSERT_TRUE(p.client.recv_exact(buf).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");

    // End of stream: recv gives 0, recv_exact reports the early end.
    p.server.close();
    std::uint8_t one[1];
    auto n = p.client.recv(one);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0u);
    auto exact = p.client.recv_exact(one);
    ASSERT_FALSE(exact.ok());
    EXPECT_EQ(exact.error().kind, ErrorKind::closed);
}

TEST(Socket, ReceiveTimeOut) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_recv_timeout(150ms).ok());
    std::uint8_t buf[8];
    auto r = p.client.recv(buf);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::timed_out) << r.error().text;
    // Data that arrives later is still read.
    ASSERT_TRUE(p.server.send_all("late").ok());
    ASSERT_TRUE(p.client.set_recv_timeout(std::nullopt).ok());
    ASSERT_TRUE(p.client.recv_exact(std::span<std::uint8_t>(buf, 4)).ok());
}

TEST(Socket, ConnectRefusedAndBadAddress) {
    std::uint16_t port;
    {
        auto l = Listener::bind_loopback(0);
        ASSERT_TRUE(l.ok());
        port = l->port();
    }
    auto r = Socket::connect("localhost", port, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::connection_refused) << r.error().text;

    auto bad = Socket::connect("not-an-address", 80, 1s);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, ErrorKind::invalid_input);
}

TEST(Socket, AcceptTimeOut) {
    auto l = Listener::bind_loopback(0);
    ASSERT_TRUE(l.ok());
    auto r = l->accept(100ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::timed_out);
}

TEST(Socket, ShutdownFromAnotherThreadEndsABlockedReceiveOnTheDuplicate) {
    auto p = connected_pair();
    auto reader = p.client.duplicate();
    ASSERT_TRUE(reader.ok()) << reader.error().text;
    std::atomic<bool> returned{false};
    std::thread t([&] {
        std::uint8_t buf[16];
        // The peer stays open and silent: only the shutdown can end this.
        auto r = reader->recv(buf);
        EXPECT_TRUE(!r.ok() || *r == 0);
        returned = true;
    });
    // Shut down while the receive is (most likely) blocked; the result must be
    // the same if it had not blocked yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load());
    ASSERT_TRUE(p.client.shutdown().ok());
    t.join();
    EXPECT_TRUE(returned.load());
    p.client.close();
    reader->close();
    EXPECT_FALSE(reader->is_open());
}

TEST(Socket, SendToAClosedPeerFailsWithoutEndingTheProcess) {
    auto p = connected_pair();
    p.server.close();
    std::string chunk(65536, 'z');
    OsResult<void> r;
    for (int i = 0; i < 200 && r.ok(); ++i) r = p.client.send_all(chunk);
    ASSERT_FALSE(r.ok());  // and no SIGPIPE took the test down
    EXPECT_EQ(r.error().kind, ErrorKind::closed) << r.error().text;
}

TEST(Socket, SendTimeOutEndsASendToAPeerThatStoppedReading) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_send_timeout(300ms).ok());
    // Within the limit a send goes through as before.
    ASSERT_TRUE(p.client.send_all("hello").ok());
    std::uint8_t five[5];
    ASSERT_TRUE(p.server.recv_exact(five).ok());

    // The server stays open and reads no more: once both buffers are full the
    // send stalls, and the time-out ends it. Without one it would block for ever.
    std::string chunk(1 << 20, 'q');
    OsResult<void> r;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 256 && r.ok(); ++i) r = p.client.send_all(chunk);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << "256 MiB went into a peer that does not read";
    EXPECT_EQ(r.error().kind, ErrorKind::timed_out) << r.error().text;
    EXPECT_LT(took, 30s);
}

TEST(Socket, ShutdownFromAnotherThreadEndsAStalledSend) {
    auto p = connected_pair();
    auto writer_socket = p.client.duplicate();
    ASSERT_TRUE(writer_socket.ok()) << writer_socket.error().text;
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        // No send time-out: only the shutdown can end this once it stalls.
        std::string chunk(1 << 20, 'q');
        OsResult<void> r;
        for (int i = 0; i < 256 && r.ok(); ++i) r = writer_socket->send_all(chunk);
        EXPECT_FALSE(r.ok());
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(p.client.shutdown().ok());
    writer.join();
    EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace orvane::os
