// The screenshot client's frame loop against a scripted HTTP/2 server on
// loopback: reassembly of gRPC messages, the control frames it answers, the
// ways a stream ends, the first-HEADERS deadline and flow-control credit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>

#include "direct/screenshot_frame_loop.hpp"
#include "direct/screenshot_stream.hpp"
#include "integration/direct/scripted_h2_peer.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using namespace std::chrono_literals;

// Equality covers size and pixels together, so comparing two vectors of Picture in a test checks
// count, order, dimensions and each byte at once.
struct Picture {
    std::uint32_t w, h;
    Bytes pixels;
    friend bool operator==(const Picture&, const Picture&) = default;
};

// Runs the frame loop of a real client connection against the script.
struct LoopRun {
    Status result;
    std::vector<Picture> pictures;
    int first_headers_calls = 0;
    FrameLoopStats stats;
    std::vector<PeerFrame> client_frames;
};

// The script runs on the peer's server thread while the loop runs on the calling thread. Since the
// peer is joined before a normal return, variables that a script captures by reference can be read
// afterwards without a lock.
LoopRun run_loop(ScriptedH2Peer::Script script, std::function<Result<bool>()> first_headers = nullptr,
                 std::chrono::milliseconds deadline = 5s) {
    ScriptedH2Peer peer;
    peer.start(std::move(script));
    LoopRun run;
    auto socket = open_screenshot_stream({peer.port(), "token"}, 960);
    EXPECT_TRUE(socket);
    // The peer's destructor still joins the server thread on this path; its accept gives up after
    // kPeerStep when no connection comes.
    if (!socket) return run;
    // The activity counter grows with the script's writes and with the client's frames, so a long
    // run is not cut as long as something moves in each kPeerStep.
    LoopWatchdog watchdog(*socket, [&peer] { return peer.activity(); });
    ScreenshotFrameLoop loop(
        socket_io(*socket),
        [&]() -> Result<bool> {
            // Counted before the test's own callback is asked, so calls that return false or an
            // error are counted too.
            ++run.first_headers_calls;
            return first_headers ? first_headers() : Result<bool>(true);
        },
        [&](const DecodedImage& image) {
            // The pixels are copied into the Picture, so later comparisons do not depend on the
            // image handed to the callback.
            run.pictures.push_back({image.width, image.height, Bytes(image.pixels.begin(), image.pixels.end())});
        });
    run.result = loop.run(ScreenshotFrameLoop::Clock::now() + deadline);
    run.stats = loop.stats();
    // The watchdog thread holds a reference to the socket and may shut it down, so it has to be
    // joined before the socket is closed.
    watchdog.finish();
    // This must come before the join: the peer's server thread waits for its reader, and the
    // reader stops only when the connection ends.
    socket->close();
    peer.join();
    // Taken after the join, when the reader has recorded the last frame; an earlier copy could
    // miss answers still on their way.
    run.client_frames = peer.client_frames();
    return run;
}

Picture picture(std::uint32_t w, std::uint32_t h, std::uint8_t seq) { return {w, h, picture_pixels(w, h, seq)}; }
Bytes message_of(const Picture& p) { return grpc_frame(image_message(p.w, p.h, p.pixels)); }

// The range is half open. Only the upper end is clamped to the size, so from must not lie beyond
// the end of the buffer.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(std::min(to, b.size())));
}

// A success turns into text that differs from the error messages, so a failed comparison shows
// what the loop returned.
std::string error_of(const Status& s) { return s ? std::string("(ok)") : s.error(); }

TEST(FrameLoop, ReassemblesMessagesAcrossAndWithinDataFrames) {
    const Picture a = picture(16, 8, 1), b = picture(3, 5, 2), c = picture(7, 7, 3), d = picture(1, 1, 4),
                  e = picture(9, 2, 5);
    const Bytes ma = message_of(a), mb = message_of(b), mc = message_of(c), md = message_of(d), me = message_of(e);
    std::size_t payload_total = 0;
    auto run = run_loop([&](ScriptedH2Peer& p) {
        auto data = [&](const Bytes& payload, std::uint8_t flags = 0) {
            // The whole payload is counted, not just the message bytes, because HTTP/2 flow
            // control charges padding as well.
            payload_total += payload.size();
            p.frame(h2::data, flags, 1, payload);
        };
        p.frame(h2::settings, 0, 0);
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        // a over three frames
        data(slice(ma, 0, 100));
        // Message a is 532 bytes long: 512 of pixels, 15 of protobuf fields and the 5-byte prefix.
        // The three frames therefore carry 100, 200 and 232 bytes, and only the first holds the
        // prefix.
        data(slice(ma, 100, 300));
        data(slice(ma, 300, ma.size()));
        // b and c in one frame, and the first 2 bytes of d's prefix
        Bytes both = mb;
        both.insert(both.end(), mc.begin(), mc.end());
        both.insert(both.end(), md.begin(), md.begin() + 2);
        data(both);
        // the rest of d's prefix alone, then its message
        data(slice(md, 2, 4));
        // The fifth prefix byte, the lowest of the length, arrives here together with the 18
        // message bytes, so d's prefix is spread over three frames as 2, 2 and 1 bytes.
        data(slice(md, 4, md.size()));
        // e in a padded frame: pad length 3, three pad bytes
        Bytes padded{3};
        padded.insert(padded.end(), me.begin(), me.end());
        padded.insert(padded.end(), {0, 0, 0});
        data(padded, h2::flag_padded);
        // padding only: pad length equal to the payload length adds nothing
        data(Bytes{4, 9, 9, 9}, h2::flag_padded);
        // With an empty payload there is not even a pad length byte to read; the loop is expected
        // to take nothing from the frame and go on.
        data(Bytes{}, h2::flag_padded);
        p.frame(h2::headers, h2::flag_end_headers | h2::flag_end_stream, 1, Bytes{0x40});
    });
    EXPECT_EQ(error_of(run.result), "gRPC 直通帧流已结束");
    // Two HEADERS frames arrived on the stream, but the trailers must not trigger the callback a
    // second time.
    EXPECT_EQ(run.first_headers_calls, 1);
    EXPECT_EQ(run.pictures, (std::vector<Picture>{a, b, c, d, e}));
    EXPECT_EQ(run.stats.messages, 5u);
    EXPECT_EQ(run.stats.data_bytes, payload_total);  // pad length byte and pad bytes included
}

// Several padded frames in a row, each with a different non-zero pad length
// and non-zero pad bytes, the pictures split across them: a pad length off by
// one misframes every later picture.
TEST(FrameLoop, PaddedFramesInARow) {
    const Picture a = picture(5, 3, 1), b = picture(4, 4, 2), c = picture(2, 7, 3);
    // The messages are 79, 83 and 75 bytes, 237 in all. Pieces of 37 make seven frames, the last
    // with 15 bytes, and the message borders fall inside frames: the third holds the last 5 bytes
    // of a and the first 32 of b.
    Bytes all = message_of(a) + message_of(b) + message_of(c);
    auto run = run_loop([&](ScriptedH2Peer& p) {
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        std::size_t at = 0;
        for (std::uint8_t pad = 1; at < all.size(); ++pad) {
            const std::size_t n = std::min<std::size_t>(37, all.size() - at);
            Bytes payload{pad};
            // Braces and parentheses mean different things here: Bytes{pad} is one byte holding
            // the pad length, Bytes(pad, 0xA5) is that many pad bytes. The first frame is 1 + 37 +
            // 1 = 39 bytes, the seventh 1 + 15 + 7 = 23.
            payload = payload + slice(all, at, at + n) + Bytes(pad, 0xA5);
            p.frame(h2::data, h2::flag_padded, 1, payload);
            at += n;
        }
        p.frame(h2::goaway, 0, 0, Bytes(8, 0));
    });
    EXPECT_EQ(error_of(run.result), "gRPC 连接已关闭");
    EXPECT_EQ(run.pictures, (std::vector<Picture>{a, b, c}));
}

// The reserved bit of a stream id is not part of the id: frames with it set
// still belong to stream 1.
TEST(FrameLoop, ReservedBitOfTheStreamIdIsIgnored) {
    auto reserved = [](std::uint8_t type, std::uint8_t flags, const Bytes& payload) {
        Bytes f = frame_bytes(type, flags, 1, payload);
        // A frame header is three length bytes, type, flags and then the stream id in bytes 5 to
        // 8, highest first. Setting the top bit of byte 5 makes the id on the wire 0x80000001.
        f[5] |= 0x80;
        return f;
    };
    const Picture a = picture(3, 2, 4);
    auto run = run_loop([&](ScriptedH2Peer& p) {
        p.send(reserved(h2::headers, h2::flag_end_headers, response_headers));
        p.send(reserved(h2::data, 0, message_of(a)));
        // The reset carries the bit too, so a loop that compared the raw id would pass over it and
        // not end with the reset error.
        p.send(reserved(h2::rst_stream, 0, Bytes{0, 0, 0, 8}));
    });
    EXPECT_EQ(error_of(run.result), "gRPC 直通帧流被模拟器重置");
    EXPECT_EQ(run.first_headers_calls, 1);
    EXPECT_EQ(run.pictures, std::vector<Picture>{a});
}

TEST(FrameLoop, AnswersSettingsAndPingsAndIgnoresTheRest) {
    const Picture a = picture(4, 4, 7);
    const Bytes ping8{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes ping13(13, 0x42);
    auto run = run_loop([&](ScriptedH2Peer& p) {
        p.frame(h2::settings, 0, 0, Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x64});
        // Acknowledgements must not be answered in turn. A reply to this one or to the PING ACK
        // below would show up as an extra entry in client_frames.
        p.frame(h2::settings, h2::flag_ack, 0);
        p.frame(h2::ping, 0, 0, ping8);
        p.frame(h2::ping, h2::flag_ack, 0, ping8);
        // HTTP/2 gives a PING eight bytes of payload. This one has none and the next has 13, and
        // each is expected back with exactly the bytes it came with.
        p.frame(h2::ping, 0, 0);
        p.frame(h2::ping, 0, 0, ping13);
        p.frame(h2::priority, 0, 1, Bytes{0, 0, 0, 0, 16});
        p.frame(h2::push_promise, h2::flag_end_headers, 1, Bytes{0, 0, 0, 2, 0x82});
        p.frame(h2::window_update, 0, 0, Bytes{0, 0, 1, 0});
        p.frame(0x9 /* CONTINUATION */, 0x4, 1, Bytes{0x88});
        // An unknown frame type with every flag bit set, on the live stream: a loop that looked at
        // the END_STREAM bit before the type would stop here.
        p.frame(0x20, 0xFF, 1, Bytes(5, 1));
        // Other streams: ignored, counted for no credit.
        p.frame(h2::data, 0, 3, message_of(picture(2, 2, 9)));
        // On stream 3 neither the HEADERS nor its END_STREAM may count: the callback has to wait
        // for stream 1, and the loop has to keep reading.
        p.frame(h2::headers, h2::flag_end_headers | h2::flag_end_stream, 3, response_headers);
        p.frame(h2::rst_stream, 0, 3, Bytes{0, 0, 0, 8});
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);  // repeated: nothing happens
        p.frame(h2::data, 0, 1, message_of(a));
        p.frame(h2::goaway, 0, 0, Bytes{0, 0, 0, 1, 0, 0, 0, 0});
    });
    EXPECT_EQ(error_of(run.result), "gRPC 连接已关闭");
    EXPECT_EQ(run.first_headers_calls, 1);
    EXPECT_EQ(run.pictures, std::vector<Picture>{a});
    // The DATA sent on stream 3 is left out of this total.
    EXPECT_EQ(run.stats.data_bytes, message_of(a).size());

    // One SETTINGS ACK and three PING ACKs. The record begins after the client's opening, and a
    // WINDOW_UPDATE for this little data would be a fifth entry. The assertion stops the test here
    // because the checks below index up to f[3].
    ASSERT_EQ(run.client_frames.size(), 4u);
    const auto& f = run.client_frames;
    EXPECT_EQ(f[0].type, h2::settings);
    EXPECT_EQ(f[0].flags, h2::flag_ack);
    EXPECT_TRUE(f[0].payload.empty());
    // Answers are expected in the order in which the PINGs were sent.
    const Bytes echoes[] = {ping8, Bytes{}, ping13};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[1 + i].type, h2::ping);
        EXPECT_EQ(f[1 + i].flags, h2::flag_ack);
        EXPECT_EQ(f[1 + i].stream, 0u);
        EXPECT_EQ(f[1 + i].payload, echoes[i]);
    }
}

TEST(FrameLoop, WaysTheStreamEnds) {
    const Picture a = picture(2, 3, 1);
    const Bytes headers = frame_bytes(h2::headers, h2::flag_end_headers, 1, response_headers);
    const Bytes one_picture = frame_bytes(h2::data, 0, 1, message_of(a));
    // Builds only the five bytes before a message: compressed flag 0, then the length with its
    // highest byte first. No message follows, so a case using it shows what the loop decides from
    // the length alone.
    auto prefix = [](std::uint64_t length) {
        return Bytes{0, std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                     std::uint8_t(length)};
    };
    const Bytes huge_prefix = prefix(max_grpc_message + 1);
    const Bytes longest_prefix = prefix(max_grpc_message);
    // 65540 bytes are the right amount for 16385x1 as well as for 1x16385, so the size bound is
    // the only reason to reject these pictures.
    const Bytes wide_pixels(16385 * 4, 1);
    struct Case {
        const char* name;
        // Sent in one write, so later frames may already be waiting when an earlier one ends the
        // loop. Some scripts stop short on purpose: the oversized frame is a bare header with
        // length 0x100001, the invalid picture has 23 of the 24 bytes that 2x3 needs, and the
        // frame cut in the middle announces 16 bytes but brings 3.
        Bytes script;
        std::string error;  // empty: success
        // Pictures delivered before the end must survive it, so an error does not imply zero here.
        std::size_t pictures;
        int first_headers_calls;
        // Left false, the server keeps the connection open after the script, and the loop has to
        // end because of the frames themselves.
        bool hang_up = false;
    } cases[] = {
        {"trailers after pictures", headers + one_picture +
             frame_bytes(h2::headers, h2::flag_end_headers | h2::flag_end_stream, 1, Bytes{0x40}),
         "gRPC 直通帧流已结束", 1, 1},
        {"trailers only", frame_bytes(h2::headers, h2::flag_end_headers | h2::flag_end_stream, 1, Bytes{0x40}),
         "gRPC 直通帧流已结束", 0, 0},
        {"DATA with END_STREAM after its message", headers + frame_bytes(h2::data, h2::flag_end_stream, 1, message_of(a)),
         "gRPC 直通帧流已结束", 1, 1},
        {"RST_STREAM on stream 1", headers + one_picture + frame_bytes(h2::rst_stream, 0, 1, Bytes{0, 0, 0, 2}),
         "gRPC 直通帧流被模拟器重置", 1, 1},
        {"GOAWAY", headers + frame_bytes(h2::goaway, 0, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 0}), "gRPC 连接已关闭", 0, 1},
        // Only the prefix arrives; the client ends without waiting for the message.
        {"compressed flag", headers + frame_bytes(h2::data, 0, 1, Bytes{1, 0, 0, 0, 10}), "不支持压缩的 gRPC 帧", 0,
         1},
        {"frame over the announced maximum", headers + Bytes{0x10, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 1},
         "gRPC 帧长度超出上限", 0, 1},
        {"message over the bound", headers + frame_bytes(h2::data, 0, 1, huge_prefix), "gRPC 消息长度超出上限", 0, 1},
        // Accepted: the loop goes on reading until the GOAWAY.
        {"message of exactly the bound",
         headers + frame_bytes(h2::data, 0, 1, longest_prefix) + frame_bytes(h2::goaway, 0, 0, Bytes(8, 0)),
         "gRPC 连接已关闭", 0, 1},
        {"picture too wide",
         headers + frame_bytes(h2::data, 0, 1, grpc_frame(image_message(16385, 1, wide_pixels))), "画面尺寸超出上限",
         0, 1},
        {"picture too tall",
         headers + frame_bytes(h2::data, 0, 1, grpc_frame(image_message(1, 16385, wide_pixels))), "画面尺寸超出上限",
         0, 1},
        {"picture of exactly the bound accepted",
         headers + frame_bytes(h2::data, 0, 1, grpc_frame(image_message(16384, 1, Bytes(16384 * 4, 1)))) +
             frame_bytes(h2::goaway, 0, 0, Bytes(8, 0)),
         "gRPC 连接已关闭", 1, 1},
        {"invalid picture dropped, stream goes on",
         headers + frame_bytes(h2::data, 0, 1, grpc_frame(image_message(2, 3, Bytes(23, 0)))) + one_picture +
             frame_bytes(h2::goaway, 0, 0, Bytes(8, 0)),
         "gRPC 连接已关闭", 1, 1},
        {"closed in the middle of a frame", headers + Bytes{0x00, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 1, 1, 2, 3},
         "failed to fill whole buffer", 0, 1, true},
        {"closed between frames", headers + one_picture, "failed to fill whole buffer", 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = run_loop([&](ScriptedH2Peer& p) {
            p.send(c.script);
            if (c.hang_up) p.hang_up();
        });
        EXPECT_EQ(error_of(run.result), c.error.empty() ? "(ok)" : c.error);
        EXPECT_EQ(run.pictures.size(), c.pictures);
        EXPECT_EQ(run.first_headers_calls, c.first_headers_calls);
    }
}

TEST(FrameLoop, FirstHeadersDecidesWhetherTheStreamRuns) {
    // The picture is sent right behind the HEADERS, so a loop that read on after the callback's
    // answer would deliver it and fail the empty checks.
    const Bytes script = frame_bytes(h2::headers, h2::flag_end_headers, 1, response_headers) +
                         frame_bytes(h2::data, 0, 1, message_of(picture(1, 1, 1)));
    auto stop = run_loop([&](ScriptedH2Peer& p) { p.send(script); }, [] { return Result<bool>(false); });
    EXPECT_TRUE(stop.result);  // a restart or reconnect asked for: success, nothing more read
    EXPECT_TRUE(stop.pictures.empty());

    auto fail = run_loop([&](ScriptedH2Peer& p) { p.send(script); },
                         []() -> Result<bool> { return err("Bad file descriptor (os error 9)"); });
    // The callback's error has to come out of run unchanged, not replaced by one of the loop's own
    // messages.
    EXPECT_EQ(error_of(fail.result), "Bad file descriptor (os error 9)");
    EXPECT_TRUE(fail.pictures.empty());
}

TEST(FrameLoop, FirstHeadersDeadline) {
    // Silence.
    const auto t0 = std::chrono::steady_clock::now();
    // The predicate is never satisfied, so the script sends nothing and keeps the connection open
    // until the client closes or kPeerStep passes.
    auto silent = run_loop([](ScriptedH2Peer& p) { p.wait_client([](auto&) { return false; }); }, nullptr, 200ms);
    EXPECT_EQ(error_of(silent.result), "gRPC 直通帧流等待超时");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    // Frames that keep coming without HEADERS do not stretch the wait.
    auto busy = run_loop(
        [](ScriptedH2Peer& p) {
            // The PINGs go on for at least 2 s, ten times the deadline. A loop that restarted its
            // wait on each frame would still be running at 200 ms; once the client has closed, a
            // failed send ends the script early.
            for (int i = 0; i < 400; ++i) {
                if (!p.frame(h2::ping, 0, 0, Bytes(8, 1))) return;
                std::this_thread::sleep_for(5ms);
            }
        },
        nullptr, 200ms);
    EXPECT_EQ(error_of(busy.result), "gRPC 直通帧流等待超时");

    // After the first HEADERS the loop waits without limit.
    auto slow = run_loop(
        [](ScriptedH2Peer& p) {
            p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
            // The silence is four times the 100 ms deadline, so the picture can only arrive if the
            // deadline stops applying after HEADERS.
            std::this_thread::sleep_for(400ms);
            p.frame(h2::data, 0, 1, message_of(picture(1, 2, 3)));
            p.frame(h2::goaway, 0, 0, Bytes(8, 0));
        },
        nullptr, 100ms);
    EXPECT_EQ(error_of(slow.result), "gRPC 连接已关闭");
    EXPECT_EQ(slow.pictures.size(), 1u);
}

// An emulator whose gRPC port is not open (yet) refuses: the kind says so,
// apart from a time-out or a stream that broke.
TEST(OpenScreenshotStream, NobodyListeningIsRefused) {
    // Port 0 lets the system choose a free port. The listener is destroyed when the lambda
    // returns, which leaves a port number that nobody listens on.
    const std::uint16_t closed_port = [] {
        auto c = os::Listener::bind_loopback(0);
        return c->port();
    }();
    auto socket = open_screenshot_stream({closed_port, "token"}, 960);
    // Stops the test on an unexpected success, since the next check reads the error.
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, os::ErrorKind::connection_refused) << socket.error().text;
}

// A peer that floods PINGs and never reads what we send: answering would
// fill its buffers and hold us in a send; the stream ends instead, well
// within its first-HEADERS deadline.
TEST(FrameLoop, APingFloodBeforeTheFirstHeadersEndsTheStream) {
    // A plain listener takes the place of ScriptedH2Peer, which reads the client's whole opening
    // before it runs a script; this peer floods as soon as it has accepted.
    auto listener = os::Listener::bind_loopback(0);
    ASSERT_TRUE(listener);
    std::thread peer([&] {
        auto conn = listener->accept(kPeerStep);
        if (!conn) return;
        Bytes flood;
        const Bytes ping = frame_bytes(h2::ping, 0, 0, Bytes(8, 7));
        // Each frame is 9 header bytes and 8 of payload, so the flood comes to 85,000 bytes,
        // gathered first and handed over in one send.
        for (int i = 0; i < 5000; ++i) flood.insert(flood.end(), ping.begin(), ping.end());
        (void)conn->send_all(flood);
        // Never reads; holds the connection until the client has given up.
        std::uint8_t byte;
        for (;;) {
            auto got = conn->recv(std::span<std::uint8_t>(&byte, 1));
            // A failed receive or a count of zero means that the connection is over and the thread
            // can finish.
            if (!got || *got == 0) break;
        }
    });
    auto socket = open_screenshot_stream({listener->port(), "token"}, 960);
    ASSERT_TRUE(socket);
    ScreenshotFrameLoop loop(socket_io(*socket), [] { return Result<bool>(true); }, [](const DecodedImage&) {});
    const auto t0 = std::chrono::steady_clock::now();
    // A deadline far beyond what answering 1,000 PINGs takes, also under wine.
    auto result = loop.run(ScreenshotFrameLoop::Clock::now() + 30s);
    // The text differs from the time-out message, which shows that the loop's limit on control
    // frames ended the run and not the deadline.
    EXPECT_EQ(error_of(result), "gRPC 直通帧流控制帧过多");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    // Closing has to come before the join, because the peer thread stays in its receive loop until
    // the client's side is gone.
    socket->close();
    peer.join();
}

// Credit goes back once a whole batch has arrived, not a byte later, and not
// a byte earlier.
TEST(FrameLoop, CreditGoesBackOnceExactlyABatchHasArrived) {
    // One gRPC message that is not a picture (dropped), exactly a batch long.
    Bytes message = grpc_frame(Bytes(h2::credit_batch - 5, 0));
    // The gRPC prefix adds 5 bytes to the credit_batch - 5 zeros. Both halves of the test rest on
    // this exact size.
    ASSERT_EQ(message.size(), h2::credit_batch);
    const Bytes ping{1, 2, 3, 4, 5, 6, 7, 8};
    std::string before, after;
    // Lists the WINDOW_UPDATE frames in the order received, or gives none when there are none.
    // Comparing the text checks stream, increment, number and order of the updates together.
    auto updates = [](const std::vector<PeerFrame>& frames) {
        std::string out;
        for (const auto& f : frames) {
            if (f.type != h2::window_update) continue;
            out += (out.empty() ? "" : ", ") + std::string("stream ") + std::to_string(f.stream) + " +" +
                   std::to_string(be32(f.payload.data()));
        }
        return out.empty() ? std::string("none") : out;
    };
    // Matching on the payload as well ties the answer to the PING that this script sent.
    auto pinged = [&](const std::vector<PeerFrame>& frames) {
        return std::any_of(frames.begin(), frames.end(),
                           [&](const PeerFrame& f) { return f.type == h2::ping && f.payload == ping; });
    };
    auto run = run_loop([&](ScriptedH2Peer& p) {
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        p.data(slice(message, 0, message.size() - 1));
        // The answer to a PING sent after them shows the client has read them all.
        p.frame(h2::ping, 0, 0, ping);
        // Without an answer the record proves nothing about credit, so before takes a text that
        // fails the later comparison instead of an accidental none.
        if (!p.wait_client(pinged)) before = "no PING answer within " + std::to_string(kPeerStep.count()) + " s";
        else before = updates(p.client_frames());
        // This single byte brings the total to exactly credit_batch.
        p.data(slice(message, message.size() - 1, message.size()));
        // The predicate runs with the peer's mutex held, so it has to use credit_locked; credit
        // would lock the same mutex again. The result can be ignored, since after a time-out the
        // text in after shows which update is missing.
        p.wait_client([&](const std::vector<PeerFrame>& f) {
            return ScriptedH2Peer::credit_locked(f, 0) > 0 && ScriptedH2Peer::credit_locked(f, 1) > 0;
        });
        after = updates(p.client_frames());
        p.frame(h2::goaway, 0, 0, Bytes(8, 0));
    });
    EXPECT_EQ(error_of(run.result), "gRPC 连接已关闭");
    EXPECT_EQ(before, "none") << "credit returned one byte before a batch";
    const std::string batch = std::to_string(h2::credit_batch);
    EXPECT_EQ(after, "stream 0 +" + batch + ", stream 1 +" + batch) << "credit once a whole batch had arrived";
}

// A server that keeps to the flow-control windows streams well over 80 MB of
// 720x1440 pictures; the credit returned stays within one batch of what was
// received.
TEST(FrameLoop, CreditReturnedFollowsTheBytesReceived) {
    // One picture is 720 * 1440 * 4 = 4,147,200 bytes of pixels, and 21 of them make 87,091,200.
    const std::uint32_t w = 720, h = 1440;
    std::vector<Bytes> messages;
    // Three messages are built in advance and sent in rotation, so neighbouring pictures differ
    // without 21 large buffers in memory.
    for (std::uint8_t s = 0; s < 3; ++s) messages.push_back(message_of(picture(w, h, s)));
    const int pictures = 21;
    std::uint64_t sent = 0;
    // Added up from the recorded frames, apart from the loop's own statistics, so that the two can
    // be compared at the end.
    std::uint64_t final_connection_credit = 0, final_stream_credit = 0;
    bool stalled = false;
    std::string stall;
    std::size_t frames_sent = 0;

    auto run = run_loop([&](ScriptedH2Peer& p) {
        p.frame(h2::settings, 0, 0);
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        // credit_locked counts only updates after the client's opening, so the starting windows
        // are added here: for the connection HTTP/2's default of 65535 plus the client's
        // increment, for the stream its initial window.
        const std::uint64_t connection_window = 65535 + h2::connection_window_increment;
        const std::uint64_t stream_window = h2::client_initial_window;
        for (int i = 0; i < pictures && !stalled; ++i) {
            const Bytes& m = messages[std::size_t(i) % messages.size()];
            // Alternate 1 MiB and 16 KiB frames.
            const std::size_t chunk = i % 2 ? h2::client_max_frame_size : 16 * 1024;
            // A picture message is 4,147,226 bytes with its framing, which takes 254 frames of 16
            // KiB or 4 of 1 MiB. The eleven even and ten odd rounds make 2,834 frames.
            for (std::size_t at = 0; at < m.size() && !stalled; at += chunk) {
                const std::size_t n = std::min(chunk, m.size() - at);
                // Both windows must have room for the whole frame before it is sent. If the client
                // returned too little credit, the wait would run out and stalled would end both
                // loops.
                stalled = !p.wait_client([&](const std::vector<PeerFrame>& f) {
                    return sent + n <= connection_window + ScriptedH2Peer::credit_locked(f, 0) &&
                           sent + n <= stream_window + ScriptedH2Peer::credit_locked(f, 1);
                });
                if (stalled) {
                    // The wait is over and the mutex released, so credit can be called here.
                    stall = "after " + std::to_string(sent) + " bytes sent, the next " + std::to_string(n) +
                            " needed more credit than the client returned: connection " +
                            std::to_string(p.credit(0)) + ", stream " + std::to_string(p.credit(1)) + " within " +
                            std::to_string(kPeerStep.count()) + " s";
                }
                if (stalled || !p.frame(h2::data, 0, 1, slice(m, at, at + n))) break;
                // Raised only after a successful send, so the window sums and the final totals
                // count just the frames that went out.
                sent += n;
                ++frames_sent;
            }
        }
        // Sent after a stall as well, so that the client's loop can end and the test reports the
        // stall.
        p.frame(h2::goaway, 0, 0, Bytes(8, 0));
    });
    ASSERT_FALSE(stalled) << "the client stopped returning credit: " << stall;
    EXPECT_EQ(error_of(run.result), "gRPC 连接已关闭");
    EXPECT_EQ(run.pictures.size(), std::size_t(pictures));
    EXPECT_GT(sent, 80u * 1000 * 1000);
    // No frame here is padded and all DATA is on stream 1, so the loop's count has to equal the
    // bytes sent.
    EXPECT_EQ(run.stats.data_bytes, sent);
    for (const auto& f : run.client_frames) {
        if (f.type != h2::window_update) continue;
        const std::uint32_t increment = be32(f.payload.data());
        EXPECT_GE(increment, h2::credit_batch);  // batches, not one per frame
        (f.stream == 0 ? final_connection_credit : final_stream_credit) += increment;
    }
    EXPECT_LE(final_connection_credit, sent);
    // Less than a batch may remain unreturned at the end. If the credit were larger than sent, the
    // unsigned subtraction would wrap to a huge value and fail this check too.
    EXPECT_LT(sent - final_connection_credit, h2::credit_batch);
    EXPECT_LE(final_stream_credit, sent);
    EXPECT_LT(sent - final_stream_credit, h2::credit_batch);
    EXPECT_EQ(final_connection_credit, run.stats.connection_credit);
    // With 2,834 frames sent the client has to stay below 708 of its own, which rules out an
    // update for each DATA frame.
    EXPECT_LT(run.client_frames.size(), frames_sent / 4);
}

}  // namespace
}  // namespace orvane
