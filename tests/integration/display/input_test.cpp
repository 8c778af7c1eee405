// The `input` command and the swipes against a real loopback control socket:
// which messages pass, what is written, the send time-out, the swipe
// sequences, and that concurrent writers never interleave bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "display/input_command.hpp"
#include "display/swipe.hpp"
#include "fakes/fake_tool/fake_tools.hpp"
#include "scrcpy/control_socket.hpp"
#include "shell/command_call.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"
#include "shell/shell.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// The server's end of a control socket: records what arrives, or reads nothing.
class ControlPeer {
public:
    explicit ControlPeer(bool reading = true) {
        auto l = os::Listener::bind_loopback(0);
        auto c = os::Socket::connect("127.0.0.1", l->port(), 2s);
        auto s = l->accept(2s);
        EXPECT_TRUE(c && s);
        client_.emplace(std::move(*c));
        server_.emplace(std::move(*s));
        EXPECT_TRUE(prepare_control_socket(*client_));
        if (reading) reader_ = std::thread([this] { read(); });
    }
    ~ControlPeer() {
        if (server_) (void)server_->shutdown();
        if (reader_.joinable()) reader_.join();
    }
    // The client end, for control_socket.
    os::Socket take_client() { return std::move(*client_); }
    Bytes bytes() {
        std::lock_guard l(m_);
        return bytes_;
    }
    bool wait_bytes(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, 20s, [&] { return bytes_.size() >= n; });
    }

private:
    void read() {
        std::uint8_t buf[4096];
        for (;;) {
            auto r = server_->recv(buf);
            if (!r || *r == 0) return;
            std::lock_guard l(m_);
            bytes_.insert(bytes_.end(), buf, buf + *r);
            cv_.notify_all();
        }
    }
    std::optional<os::Socket> client_, server_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    Bytes bytes_;
};

// A headless application holding a Shared whose SDK has the fake adb.
struct Rig {
    testing::TempDir dir;
    testing::FakeTools fake{dir.path()};
    shell::Application application{shell::build_app_context(shell::PageAssets{}),
                                   std::make_unique<shell::HeadlessEngine>(shell::HeadlessConfig{}), nullptr,
                                   shell::ShellHooks{}};
    shell::App app = application.handle();
    std::shared_ptr<Shared> shared =
        std::make_shared<Shared>(dir.path(), fake.sdk_root(), dir.path(), os::LockFile{}, Prefs{});

    Rig() {
        fake.install_adb();
        EXPECT_TRUE(app.manage(shared));
    }
    ~Rig() { join_swipe_thread(); }

    void publish(ControlPeer& peer) { shared->control_socket.set(peer.take_client()); }

    struct Answer {
        bool ok = false;
        Json value;
    };
    // Runs the command as the dispatcher does and returns its answer.
    Answer input(const Json& data) {
        shell::CommandCall call;
        call.core = app.core();
        call.command = "input";
        call.args = {{"data", data}};
        call.page = std::make_shared<shell::PageSession>("phone", 1);
        call.responder = shell::Responder(call.page, 1, "input");
        EXPECT_TRUE(command_input(call));
        auto frame = call.page->pop();
        if (!frame) return {};
        // Called from a test's own threads too: a malformed answer is a
        // failure that shows the text, not an exception that ends the run.
        const Json j = Json::parse(frame->text, nullptr, false);
        if (j.is_discarded() || !j.contains("ok")) {
            ADD_FAILURE() << "the answer is not an answer: " << ::testing::PrintToString(frame->text);
            return {};
        }
        return {j["ok"].get<bool>(), j["ok"].get<bool>() ? j["value"] : j["error"]};
    }
};

Bytes message(std::size_t n, std::uint8_t type, std::uint8_t fill = 0xAB) {
    Bytes m(n, fill);
    if (n) m[0] = type;
    return m;
}
Json as_json(const Bytes& b) { return Json(b); }

TEST(InputCommand, AcceptanceTable) {
    struct Case {
        const char* name;
        Json data;
        bool published;
        std::optional<std::string> error;  // none: answered null
        Bytes written;
    };
    const Bytes key = {0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes scroll = message(21, 3, 0xFF);  // passed on whatever the other bytes hold
    const Bytes touch = message(32, 2, 0x10);
    const Case cases[] = {
        {"key", as_json(key), true, {}, key},
        {"scroll", as_json(scroll), true, {}, scroll},
        {"touch", as_json(touch), true, {}, touch},
        {"14 bytes of type 2", as_json(message(14, 2)), true, "无效输入", {}},
        {"32 bytes of type 0", as_json(message(32, 0)), true, "无效输入", {}},
        {"21 bytes of type 0", as_json(message(21, 0)), true, "无效输入", {}},
        {"empty", Json::array(), true, "无效输入", {}},
        {"15 bytes", as_json(message(15, 0)), true, "无效输入", {}},
        {"no stream", as_json(key), false, {}, {}},
        {"no stream, still checked", as_json(message(13, 0)), false, "无效输入", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ControlPeer peer;
        if (c.published) rig.publish(peer);
        auto answer = rig.input(c.data);
        if (c.error) {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, *c.error);
        } else {
            EXPECT_TRUE(answer.ok);
            EXPECT_TRUE(answer.value.is_null());
        }
        // A marker after it: what arrived before the marker is what this call wrote.
        if (c.published) {
            const Bytes marker = message(14, 0, 0x5A);
            ASSERT_TRUE(rig.input(as_json(marker)).ok);
            ASSERT_TRUE(peer.wait_bytes(c.written.size() + marker.size()));
            Bytes expected = c.written;
            expected.insert(expected.end(), marker.begin(), marker.end());
            EXPECT_EQ(peer.bytes(), expected);
        }
    }
}

TEST(InputCommand, DataThatIsNotBytesAnswersTheReadersError) {
    Rig rig;
    for (const Json& bad : {Json({1, 256}), Json("abc"), Json({-1}), Json(nullptr)}) {
        auto answer = rig.input(bad);
        EXPECT_FALSE(answer.ok) << bad.dump();
        EXPECT_NE(answer.value.get<std::string>().find("data"), std::string::npos) << answer.value;
    }
}

// A server that stops reading: the write gives up with an error instead of
// holding the caller, and the socket stays published but shut, so later
// writes fail at once and never send half a message.
TEST(InputCommand, StalledServerAnswersAnError) {
    Rig rig;
    ControlPeer peer(/*reading=*/false);
    rig.publish(peer);
    // The longest message fills the buffers (megabytes where the kernel grows
    // them) in the fewest writes; under Wine each write is a round trip to the
    // Wine server, and 14-byte ones took minutes on a loaded machine.
    const Json touch = as_json(message(32, 2));
    Rig::Answer answer;
    int writes = 0;
    for (; writes < 10'000'000; ++writes) {
        answer = rig.input(touch);
        if (!answer.ok) break;
    }
    ASSERT_FALSE(answer.ok) << "the kernel buffers never filled";
    EXPECT_FALSE(answer.value.get<std::string>().empty());
    EXPECT_TRUE(rig.shared->control_socket.lock()->has_value());
    auto again = rig.input(touch);
    EXPECT_FALSE(again.ok);
}

// A server that has gone: the write answers the socket's error (no SIGPIPE
// ends the process) and the socket stays published for the display's clean-up.
TEST(InputCommand, ClosedServerAnswersTheSocketError) {
    Rig rig;
    {
        ControlPeer peer;
        rig.publish(peer);
    }  // the server's end is shut down and closed
    Rig::Answer answer;
    for (int i = 0; i < 100 && (answer = rig.input(as_json(message(14, 0)))).ok; ++i)
        std::this_thread::sleep_for(10ms);  // the first writes may still be taken by the kernel
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.value.get<std::string>().find("os error"), std::string::npos) << answer.value;
    EXPECT_TRUE(rig.shared->control_socket.lock()->has_value());
}

std::vector<Bytes> swipe_bytes(std::uint32_t w, std::uint32_t h, std::int8_t direction) {
    std::vector<Bytes> out;
    for (const auto& m : swipe_messages(w, h, direction)) out.emplace_back(m.begin(), m.end());
    return out;
}
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Swipe, NeedsAStream) {
    Rig rig;
    auto r = start_swipe(rig.app, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "请等 Android 连接后再切换视频。");
    // The mark was cleared: with a stream the next one runs.
    ControlPeer peer;
    rig.publish(peer);
    rig.shared->input_size.set(InputSize{720, 1440});
    ASSERT_TRUE(start_swipe(rig.app, 1));
    join_swipe_thread();
    EXPECT_TRUE(peer.wait_bytes(320));
    EXPECT_EQ(peer.bytes(), joined(swipe_bytes(720, 1440, 1)));
}

TEST(Swipe, OneAtATime) {
    Rig rig;
    ControlPeer peer;
    rig.publish(peer);
    rig.shared->input_size.set(InputSize{720, 1440});
    ASSERT_TRUE(start_swipe(rig.app, -1));
    EXPECT_TRUE(start_swipe(rig.app, 1));  // swallowed by the running one
    join_swipe_thread();
    EXPECT_TRUE(peer.wait_bytes(320));
    EXPECT_EQ(peer.bytes(), joined(swipe_bytes(720, 1440, -1)));
}

// Without a usable input size the display preset gives the size, turned
// sideways when the device reports rotation 1 or 3.
TEST(Swipe, SizeFromThePresetAndTheDevicesRotation) {
    struct Case {
        std::optional<InputSize> input_size;
        bool serial;
        int rotation;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {std::nullopt, true, 1, 1080, 540},
        {InputSize{0, 1440}, true, 3, 1080, 540},  // a zero side counts as no size
        {std::nullopt, true, 2, 540, 1080},
        {std::nullopt, false, 1, 540, 1080},       // no device recorded: upright
        {InputSize{800, 600}, true, 1, 800, 600},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.shared->prefs.lock()->emulator.display_preset = DisplayPreset::compact;
        if (c.input_size) rig.shared->input_size.set(*c.input_size);
        if (c.serial) rig.shared->device_serial.set(std::string("emulator-5554"));
        rig.fake.set_scenario({{"rules",
                                {{{"role", "adb"},
                                  {"args", {"-s", "emulator-5554", "shell", "dumpsys", "window", "displays"}},
                                  {"stdout", "Display: mDisplayId=0 x\n  mRotation=" + std::to_string(c.rotation) +
                                                 "\n"}}}}});
        ControlPeer peer;
        rig.publish(peer);
        ASSERT_TRUE(start_swipe(rig.app, 1));
        join_swipe_thread();
        EXPECT_TRUE(peer.wait_bytes(320));
        EXPECT_EQ(peer.bytes(), joined(swipe_bytes(c.w, c.h, 1))) << c.w << "x" << c.h;
    }
}

// The swipe's pacing: a pause of 18 ms before each of the eight moves and
// none before the touch-down or the touch-up; the message before each pause
// has reached the socket when it starts.
TEST(Swipe, EachMoveFollowsAPauseOf18Ms) {
    Rig rig;
    ControlPeer peer;
    rig.publish(peer);
    rig.shared->input_size.set(InputSize{720, 1440});
    struct Pause {
        std::chrono::milliseconds length;
        std::size_t messages_before;
        bool operator==(const Pause&) const = default;
    };
    std::vector<Pause> pauses;
    swipe_thread(rig.app, 1, [&](std::chrono::milliseconds length) {
        // The swipe waits in here, so what has arrived is all it has sent.
        EXPECT_TRUE(peer.wait_bytes((pauses.size() + 1) * 32));
        pauses.push_back({length, peer.bytes().size() / 32});
    });
    std::vector<Pause> expected;
    for (std::size_t sent = 1; sent <= 8; ++sent) expected.push_back({18ms, sent});
    EXPECT_EQ(pauses, expected);
    ASSERT_TRUE(peer.wait_bytes(320));
    EXPECT_EQ(peer.bytes(), joined(swipe_bytes(720, 1440, 1)));
}

// The stream going away mid-swipe: the remaining messages find no socket.
TEST(Swipe, StreamEndingDuringASwipe) {
    Rig rig;
    ControlPeer peer;
    rig.publish(peer);
    rig.shared->input_size.set(InputSize{720, 1440});
    ASSERT_TRUE(start_swipe(rig.app, 1));
    ASSERT_TRUE(peer.wait_bytes(32));
    rig.shared->control_socket.take();
    join_swipe_thread();
    const Bytes got = peer.bytes();
    EXPECT_EQ(got.size() % 32, 0u);
    EXPECT_LT(got.size(), 10u * 32);
    // And the mark is clear again.
    EXPECT_FALSE(start_swipe(rig.app, 1));
}

// `input` and swipes at once: every message arrives whole, the page's in order.
TEST(Swipe, NeverInterleavesWithInput) {
    Rig rig;
    ControlPeer peer;
    rig.publish(peer);
    rig.shared->input_size.set(InputSize{720, 1440});

    std::atomic<bool> swiping{true};
    std::uint32_t keys_sent = 0;
    std::thread page([&] {
        while (swiping.load() || keys_sent < 2000) {
            Bytes key = {0, 0, 0, 0, 0, 66, 0, 0, 0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) key[6 + i] = std::uint8_t(keys_sent >> (24 - 8 * i));
            ASSERT_TRUE(rig.input(as_json(key)).ok);
            ++keys_sent;
        }
    });
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(start_swipe(rig.app, i % 2 ? -1 : 1));
        join_swipe_thread();
    }
    swiping = false;
    page.join();

    const std::size_t total = keys_sent * 14 + 6 * 10 * 32;
    ASSERT_TRUE(peer.wait_bytes(total));
    const Bytes got = peer.bytes();
    ASSERT_EQ(got.size(), total);
    std::uint32_t next_key = 0;
    std::vector<Bytes> touches;
    for (std::size_t at = 0; at < got.size();) {
        if (got[at] == 0) {
            const Bytes key(got.begin() + at, got.begin() + at + 14);
            const std::uint32_t repeat = (std::uint32_t(key[6]) << 24) | (key[7] << 16) | (key[8] << 8) | key[9];
            ASSERT_EQ(repeat, next_key) << "at byte " << at;
            ++next_key;
            at += 14;
        } else {
            ASSERT_EQ(got[at], 2) << "at byte " << at;
            touches.emplace_back(got.begin() + at, got.begin() + at + 32);
            at += 32;
        }
    }
    EXPECT_EQ(next_key, keys_sent);
    std::vector<Bytes> expected;
    for (int i = 0; i < 6; ++i) {
        auto s = swipe_bytes(720, 1440, i % 2 ? -1 : 1);
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_EQ(touches, expected);
}

}  // namespace
}  // namespace orvane
