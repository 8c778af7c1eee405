// The direct display end to end on loopback: a fake scrcpy server for audio
// and control, the scripted HTTP/2 server for pictures, and the real Shared.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <optional>
#include <mutex>
#include <thread>

#include "display/direct_display.hpp"
#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "integration/direct/scripted_h2_peer.hpp"
#include "integration/display/display_support.hpp"
#include "scrcpy/server_packets.hpp"

namespace orvane {
namespace {

using namespace orvane::testing;
using namespace std::chrono_literals;

// The server as the direct pipeline starts it: audio and control only.
FakeScrcpyOptions video_off(std::vector<ServerPacket> audio = {}) {
    // Video stays off because the direct pipeline takes its pictures from the gRPC stream; each
    // audio packet is a header number, sent as the time, and its sample bytes.
    FakeScrcpyOptions opt;
    opt.video = false;
    opt.audio_packets = std::move(audio);
    return opt;
}

// The run asks this whether the launcher has exited. False keeps the run going; the last test of
// this file answers true, and there the run fails with the connection error.
LauncherExited running() {
    return []() -> os::OsResult<bool> { return false; };
}

// Waits up to kPeerStep for the inbox to hold n messages; says what came
// when it does not.
::testing::AssertionResult received(Inbox& inbox, std::size_t n, const char* what) {
    // The lock is still held when the failure text is built, so the count it reports is the one
    // the wait gave up on. More than n messages also count as success.
    std::unique_lock l(inbox.m);
    if (inbox.cv.wait_for(l, kPeerStep, [&] { return inbox.messages.size() >= n; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << n << " " << what << " messages within " << kPeerStep.count()
                                         << " s, got " << inbox.messages.size();
}

// A display run on its own thread. Whatever way the test ends, a run still
// going is ended by shutting its published stream socket down, and joined.
class DisplayThread {
public:
    // The thread starts inside the initializer list and may run body before the constructor
    // returns. It touches m_, cv_ and done_, which is why thread_ has to stay the last member.
    DisplayThread(Shared& shared, std::function<void()> body)
        : shared_(shared), thread_([this, body = std::move(body)] {
              // done_ is set after body has returned, so whoever sees it true may also read what
              // body wrote, such as the test's result.
              body();
              std::lock_guard l(m_);
              done_ = true;
              cv_.notify_all();
          }) {}
    // A thread already joined by ended_within leaves nothing to do here. Otherwise the run gets
    // one more kPeerStep to finish before the test is marked as failed and the socket is shut
    // down.
    ~DisplayThread() {
        if (!thread_.joinable()) return;
        if (!ended_within(kPeerStep)) {
            ADD_FAILURE() << "the display was still running at the end of the test";
            // The guard lives only as long as this if statement, so the lock on the published
            // socket is released before the join below.
            if (auto stream = shared_.stream_socket.lock(); stream->has_value()) (void)(*stream)->shutdown();
        }
        thread_.join();
    }
    // The run ended within the time; then it is joined.
    bool ended_within(std::chrono::milliseconds limit) {
        // Returns false without joining when the time runs out, so the caller can report it and
        // the destructor can still end the run. A second call after success returns true at once,
        // because done_ stays set and the thread is no longer joinable.
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, limit, [&] { return done_; })) return false;
        l.unlock();
        if (thread_.joinable()) thread_.join();
        return true;
    }

private:
    // Held by reference, so the Shared must outlive this object; the tests declare it first, and
    // locals are destroyed in reverse order.
    Shared& shared_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    // Members are initialized in declaration order, so the mutex, the condition variable and the
    // flag exist before the thread that uses them.
    std::thread thread_;
};

TEST(DirectDisplay, PublishesSocketsAndStreamsUntilTheStreamSocketIsShutDown) {
    Shared shared(os::temp_dir(), os::temp_dir(), os::temp_dir(), os::LockFile{}, Prefs{});
    shared.phone_state.set(PhoneState::active);

    const Bytes pcm(4096, 3);
    FakeScrcpyServer scrcpy(video_off({{10, pcm}, {20, pcm}}));

    ScriptedH2Peer grpc;
    const Bytes pixels = picture_pixels(2, 4, 1);
    // Stream 1 is the first stream an HTTP/2 client opens, so the answer is addressed to it
    // without reading the request's number.
    grpc.start([&](ScriptedH2Peer& p) {
        p.frame(h2::settings, 0, 0);
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        p.frame(h2::data, 0, 1, grpc_frame(image_message(2, 4, pixels)));
        p.wait_client([](auto&) { return false; });  // until the client closes
    });

    Inbox video, audio;
    int announced = 0;
    DirectDisplayHooks hooks;
    hooks.announce = [&] { ++announced; };
    // Shaped like the text of dumpsys window displays: the rotation is the mRotation value under
    // display 0, here 1, a quarter turn.
    hooks.read_displays = [] { return std::optional<std::string>("Display: mDisplayId=0 a\n  mRotation=1\n"); };

    Status result;
    // Declared after the hooks, inboxes and result that the run uses by reference, so on any early
    // return the thread is joined before those are destroyed.
    DisplayThread display(shared, [&] {
        result = run_direct_with_audio(shared, hooks, scrcpy.port_text(), running(), audio.sink(),
                                       {grpc.port(), "token"}, 960, shell::PhysicalSize{1080, 2160}, video.sink());
    });

    ASSERT_TRUE(received(video, 1, "video"));
    ASSERT_TRUE(received(audio, 2, "audio"));
    // Checked once a picture has arrived, so this also says that the announcement comes no later
    // than the first picture, and just once.
    EXPECT_EQ(announced, 1);
    {
        std::lock_guard l(video.m);
        // The header is 20 bytes: 0x52, the rotation, two zero bytes, then four big-endian 32-bit
        // numbers for picture width, picture height, input width and input height. 0x0870 is 2160
        // and 0x0438 is 1080. The picture keeps its own 2x4; the rotation swaps just the input
        // size.
        const Bytes& frame = video.messages[0];
        // Rotation 1 from the start reading: portrait 2x4 shown 4x2, input 2160x1080.
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 20),
                  (Bytes{0x52, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0x08, 0x70, 0, 0, 0x04, 0x38}));
        // The pixels follow the header unchanged: the turn is told to the page by the rotation
        // byte and is not applied to the bytes.
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.begin() + 20));
    }
    EXPECT_EQ(shared.input_size.get(), (InputSize{2160, 1080}));
    // An audio message is the packet's time as eight big-endian bytes, here 10, followed by the
    // samples.
    EXPECT_EQ(audio.messages[0], Bytes({0, 0, 0, 0, 0, 0, 0, 10}) + pcm);

    // The input command writes through the published control socket.
    {
        // The guard sits in its own block, so the control slot is free again before the stream
        // slot is locked.
        auto control = shared.control_socket.lock();
        ASSERT_TRUE(control->has_value());
        ASSERT_TRUE((*control)->send_all(Bytes{0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    // A restart shuts the published stream socket down; the display ends.
    {
        auto stream = shared.stream_socket.lock();
        ASSERT_TRUE(stream->has_value());
        // shutdown ends a read that is blocked on the socket while the handle stays in its slot.
        // Taking the handle out would not by itself wake the reader.
        ASSERT_TRUE((*stream)->shutdown());
    }
    ASSERT_TRUE(display.ended_within(kPeerStep)) << "the display still runs after its stream socket was shut down";
    // The ended read comes back as an error and not as a normal end, so a restart during streaming
    // is seen by the caller as a failed run.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to fill whole buffer");

    // run_display's clean-up closes the published handles; the servers see the ends.
    shared.control_socket.take();
    // take() empties the slot, and the handle it returns is closed at the end of the statement.
    // Until both are gone the scripted peer still waits for its client and the join below would
    // not return.
    shared.stream_socket.take();
    grpc.join();
    EXPECT_TRUE(scrcpy.wait_control_closed());
    EXPECT_EQ(scrcpy.control_bytes(), (Bytes{0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DirectDisplay, RestartAskedForBeforeTheFirstHeadersPublishesNothing) {
    for (PhoneState asked : {PhoneState::restart_requested, PhoneState::reconnect_requested}) {
        Shared shared(os::temp_dir(), os::temp_dir(), os::temp_dir(), os::LockFile{}, Prefs{});
        shared.phone_state.set(asked);
        // What the state held before: a connection of its own, kept as it was.
        auto keeper = os::Listener::bind_loopback(0);
        // The connect succeeds before accept is called, because the listening socket queues the
        // connection; one thread can therefore make both ends.
        auto before = os::Socket::connect("127.0.0.1", keeper->port(), 2s);
        auto before_peer = keeper->accept(2s);
        ASSERT_TRUE(before && before_peer);
        shared.stream_socket.set(std::move(*before));

        FakeScrcpyServer scrcpy(video_off());
        ScriptedH2Peer grpc;
        // Headers and a picture are really sent, so the empty inbox below is due to the requested
        // state and not to a silent server.
        grpc.start([](ScriptedH2Peer& p) {
            p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
            p.frame(h2::data, 0, 1, grpc_frame(image_message(1, 1, Bytes(4, 1))));
            p.wait_client([](auto&) { return false; });
        });
        Inbox video, audio;
        int announced = 0;
        DirectDisplayHooks hooks;
        hooks.announce = [&] { ++announced; };
        // Called on the test's own thread: with a restart already asked for, the run must return
        // by itself.
        auto result = run_direct_with_audio(shared, hooks, scrcpy.port_text(), running(), audio.sink(),
                                            {grpc.port(), "token"}, 0, std::nullopt, video.sink());
        // Success, unlike a restart in the middle of streaming: nothing was published yet, so
        // there is no read to break off.
        EXPECT_TRUE(result);
        EXPECT_EQ(announced, 0);
        EXPECT_TRUE(video.messages.empty());
        EXPECT_FALSE(shared.control_socket.lock()->has_value());
        EXPECT_FALSE(shared.input_size.get().has_value());
        // A filled slot alone would not show whose socket it holds. Sending 42 through it and
        // reading 42 at the old peer proves that it is still the earlier connection.
        auto kept = shared.stream_socket.take();
        ASSERT_TRUE(kept.has_value());
        ASSERT_TRUE(kept->send_all(Bytes{42}));
        std::uint8_t got = 0;
        ASSERT_TRUE(before_peer->recv_exact(std::span<std::uint8_t>(&got, 1)));
        EXPECT_EQ(got, 42);
        grpc.join();
    }
}

// The rotation comes from adb: read once at the start, then polled; a turn
// re-sends the last picture at once with the new rotation and input size.
TEST(DirectDisplay, RotationReadThroughAdbTurnsTheLastPicture) {
    testing::TempDir dir;
    testing::FakeTools fake(dir.path());
    fake.install_adb();
    // Rewrites the fake adb's scenario, so the next dumpsys call answers the new rotation. The
    // test calls it again while the run is polling, which is how the device turns.
    auto device_at = [&](int rotation) {
        fake.set_scenario({{"rules",
                            {{{"role", "adb"},
                              {"args", {"-s", "emulator-5554", "shell", "dumpsys", "window", "displays"}},
                              {"stdout", "Display: mDisplayId=0 info\n  mRotation=" + std::to_string(rotation) + "\n"}}}}});
    };
    device_at(0);

    // The second argument is the fake SDK's folder. The rotation reader below is built from
    // shared.sdk_root, so it starts the fake adb and not an installed one.
    Shared shared(os::temp_dir(), fake.sdk_root(), os::temp_dir(), os::LockFile{}, Prefs{});
    shared.phone_state.set(PhoneState::active);
    FakeScrcpyServer scrcpy(video_off());
    ScriptedH2Peer grpc;
    grpc.start([](ScriptedH2Peer& p) {
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        // At four bytes a pixel this picture is 4,147,200 bytes, far above HTTP/2's default frame
        // limit of 16,384, so it goes through p.data and not as one p.frame.
        p.data(grpc_frame(image_message(720, 1440, picture_pixels(720, 1440, 9))));
        p.wait_client([](auto&) { return false; });
    });

    struct Turned {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::uint8_t> rotations;
    } seen;
    MessageSink video = [&](Bytes& f) -> Status {
        std::lock_guard l(seen.m);
        // Byte 1 of the picture header is the rotation; keeping it alone avoids storing two
        // pictures of four megabytes.
        seen.rotations.push_back(f[1]);
        seen.cv.notify_all();
        return {};
    };
    DirectDisplayHooks hooks;
    hooks.read_displays = adb_displays_reader(shared.sdk_root, "emulator-5554");
    Status result;
    DisplayThread display(shared, [&] {
        result = run_direct_with_audio(shared, hooks, scrcpy.port_text(), running(), discarding_sink(),
                                       {grpc.port(), "token"}, 0, shell::PhysicalSize{1080, 2160}, video);
    });
    {
        // The first picture must be in before the device turns. Turned earlier, the start reading
        // could already be 1 and no change would follow.
        std::unique_lock l(seen.m);
        ASSERT_TRUE(seen.cv.wait_for(l, kPeerStep, [&] { return seen.rotations.size() >= 1; }))
            << "no picture within " << kPeerStep.count() << " s";
    }
    EXPECT_EQ(shared.input_size.get(), (InputSize{1080, 2160}));
    device_at(1);  // the device turns
    {
        std::unique_lock l(seen.m);
        EXPECT_TRUE(seen.cv.wait_for(l, kPeerStep, [&] { return seen.rotations.size() >= 2; }))
            << "the turned picture did not come within " << kPeerStep.count() << " s";
        // The server sent one picture, so the second entry can come only from the last picture
        // being sent again. Exact equality also rules out a repeat for polls that found the
        // rotation unchanged.
        EXPECT_EQ(seen.rotations, (std::vector<std::uint8_t>{0, 1}));
    }
    EXPECT_EQ(shared.input_size.get(), (InputSize{2160, 1080}));
    if (auto stream = shared.stream_socket.lock(); stream->has_value()) (void)(*stream)->shutdown();
    ASSERT_TRUE(display.ended_within(kPeerStep)) << "the display still runs after its stream socket was shut down";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "failed to fill whole buffer");
    shared.control_socket.take();
    shared.stream_socket.take();
    // The number of polls depends on timing, so the check is a lower bound.
    EXPECT_GE(fake.calls("adb").size(), 1u);
}

// A page that is gone (it refuses a picture) ends the whole run within a
// second: the frame loop stops reading although the emulator keeps its stream
// open, the rotation watcher and the audio reader are joined, and the run
// ends with the page's error.
TEST(DirectDisplay, APageThatRefusesAPictureEndsEveryThreadOfTheRun) {
    Shared shared(os::temp_dir(), os::temp_dir(), os::temp_dir(), os::LockFile{}, Prefs{});
    shared.phone_state.set(PhoneState::active);
    FakeScrcpyServer scrcpy(video_off());
    ScriptedH2Peer grpc;
    grpc.start([](ScriptedH2Peer& p) {
        p.frame(h2::headers, h2::flag_end_headers, 1, response_headers);
        p.frame(h2::data, 0, 1, grpc_frame(image_message(1, 1, Bytes(4, 1))));
        p.wait_client([](auto&) { return false; });
    });

    std::mutex m;
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> refused_at;
    MessageSink gone_page = [&](Bytes&) -> Status {
        std::lock_guard l(m);
        // Records the first refusal and keeps it, so that further pictures cannot move the start
        // of the measured time.
        if (!refused_at) refused_at = std::chrono::steady_clock::now();
        cv.notify_all();
        return err("the page is gone");
    };
    DirectDisplayHooks hooks;
    hooks.read_displays = [] { return std::optional<std::string>("Display: mDisplayId=0 a\n  mRotation=0\n"); };
    Inbox audio;
    Status result;
    DisplayThread run(shared, [&] {
        result = run_direct_with_audio(shared, hooks, scrcpy.port_text(), running(), audio.sink(),
                                       {grpc.port(), "token"}, 0, std::nullopt, gone_page);
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, kPeerStep, [&] { return refused_at.has_value(); }))
            << "no picture reached the page within " << kPeerStep.count() << " s";
    }
    // Two limits with different jobs: kPeerStep keeps a hanging run from blocking the test, and
    // the one second below is the actual requirement. ended_within has joined the thread, so
    // refused_at can then be read without the lock.
    ASSERT_TRUE(run.ended_within(kPeerStep)) << "the run went on " << kPeerStep.count()
                                             << " s after the page refused a picture";
    const auto ended_after = std::chrono::steady_clock::now() - *refused_at;
    EXPECT_LT(ended_after, 1s);
    ASSERT_FALSE(result);
    // The sink's own error has to survive the shutdown of the other threads; a read broken off on
    // the way must not replace it.
    EXPECT_EQ(result.error(), "the page is gone");
    shared.control_socket.take();
    shared.stream_socket.take();
}

TEST(DirectDisplay, AudioServerThatNeverComesUp) {
    Shared shared(os::temp_dir(), os::temp_dir(), os::temp_dir(), os::LockFile{}, Prefs{});
    // The launcher counts as exited from the first question, so the run gives up on the audio and
    // control connection. The endpoint's port 1 and token are mere fillers.
    auto result = run_direct_with_audio(shared, {}, "", [] { return os::OsResult<bool>(true); }, discarding_sink(),
                                        {1, "t"}, 0, std::nullopt, discarding_sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "音频与控制通道连接失败，请重试。");
}

}  // namespace
}  // namespace orvane
