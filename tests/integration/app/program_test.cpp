// The program end to end: `orvane-headless` copied into a fresh folder (it
// keeps its data beside itself), started as a process, and talked to over
// the bridge's real WebSocket with a Boost.Beast client, as a page would.
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "integration/app/program_process.hpp"
#include "platform/os.hpp"
#include "state/prefs_store.hpp"
#include "support/wait_until.hpp"
#include "support/temp_folder.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Json = nlohmann::json;
using namespace orvane;
using orvane::testing::Program;
using namespace std::chrono_literals;

namespace {

// One page's WebSocket to the bridge, admitted with the window's token.
class PageSocket {
public:
    explicit PageSocket(const std::string& url) {
        static const std::regex form(R"(^http://127\.0\.0\.1:(\d+)/[^#]*#k=([0-9a-f]+)(?:&[^#]*)?$)");
        std::smatch m;
        if (!std::regex_match(url, m, form)) {
            ADD_FAILURE() << "unexpected page URL " << url;
            return;
        }
        const std::string port = m[1].str();
        const std::string token = m[2].str();
        ws_.set_option(websocket::stream_base::decorator([port, token](websocket::request_type& req) {
            req.set(http::field::origin, "http://127.0.0.1:" + port);
            req.set(http::field::sec_websocket_protocol, "orvane, k." + token);
        }));
        beast::get_lowest_layer(ws_).connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
        beast::error_code ec;
        ws_.handshake("127.0.0.1:" + port, "/__orvane__/ipc", ec);
        EXPECT_FALSE(ec) << ec.message();
        open_ = !ec;
    }
    bool open() const { return open_; }

    void send(const Json& message) { ws_.write(net::buffer(message.dump())); }

    // The next text frame; none when the connection ended or after 10 s.
    std::optional<std::string> read() {
        beast::flat_buffer buf;
        bool done = false;
        beast::error_code result;
        ws_.async_read(buf, [&](beast::error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        ioc_.restart();
        ioc_.run_for(10s);
        if (!done) {
            beast::get_lowest_layer(ws_).socket().cancel();
            ioc_.restart();
            ioc_.run();
            return std::nullopt;
        }
        if (result) return std::nullopt;
        return beast::buffers_to_string(buf.cdata());
    }

    // The raw answer frame of one call.
    std::optional<std::string> call(std::uint64_t id, const std::string& command, const Json& args = Json::object()) {
        send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
        for (;;) {
            auto frame = read();
            if (!frame) return std::nullopt;
            auto j = Json::parse(*frame);
            if (j["t"] == "answer" && j["id"] == id) return frame;
        }
    }

private:
    net::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_{ioc_};
    bool open_ = false;
};

// Files closed after writing in one folder, seen through inotify.
class MarkerWatch {
public:
    explicit MarkerWatch(const os::Path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE);
    }
    ~MarkerWatch() {
        if (fd_ >= 0) close(fd_);
    }
    // Whether `name` was closed after writing; the events are queued already.
    bool written(const std::string& name) {
        alignas(inotify_event) char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        while (fd_ >= 0 && poll(&p, 1, 0) > 0) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                auto* e = reinterpret_cast<inotify_event*>(buf + at);
                if (e->len > 0 && name == e->name) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return false;
    }

private:
    int fd_;
};

}  // namespace

TEST(Program, StartsHandsOverAnswersAndQuits) {
    orvane::testing::TempFolder dir;
    // Stored preferences the program must hand back unchanged.
    Prefs prefs = default_prefs(4);
    prefs.opacity = 64;
    prefs.pinned = false;
    prefs.volume = 150;
    prefs.bounds = Bounds{30, 40, 360, 700};
    prefs.shortcuts.erase(ShortcutAction::rotate);
    const std::string stored = prefs_to_json(prefs);
    ASSERT_TRUE(os::create_dirs(dir / "data"));
    ASSERT_TRUE(os::write_file(dir / "data" / "prefs.json", stored));

    Program first(ORVANE_HEADLESS_PROGRAM, dir.path(), "first");
    auto phone_url = first.page_url("phone");
    ASSERT_TRUE(phone_url) << first.output();
    ASSERT_TRUE(first.page_url("settings")) << first.output();

    PageSocket page(*phone_url);
    ASSERT_TRUE(page.open());
    auto answer = page.call(1, "get_prefs");
    ASSERT_TRUE(answer);
    const std::string head = R"({"t":"answer","id":1,"ok":true,"value":)";
    ASSERT_EQ(answer->rfind(head, 0), 0u) << *answer;
    EXPECT_EQ(answer->substr(head.size(), answer->size() - head.size() - 1), stored);

    // A second start hands over: it writes `activate` and ends with 0 before
    // it builds a settings window of its own. The first instance takes the
    // marker away within a watch interval, so the writing is seen through
    // inotify and the taking by the file's end.
    {
        MarkerWatch watch(dir / "data");
        Program second(ORVANE_HEADLESS_PROGRAM, dir.path(), "second");
        ASSERT_TRUE(second.exited(15s)) << second.output();
        EXPECT_EQ(second.exit_code(), 0);
        EXPECT_TRUE(watch.written("activate")) << "the second start wrote no activate marker";
        if (auto text = os::read_file(dir / "data" / "activate")) {
            EXPECT_EQ(*text, "show");
        }
        EXPECT_TRUE(orvane::testing::wait_until([&] { return !os::exists(dir / "data" / "activate"); }, 10s))
            << "the running instance never took the marker";
        EXPECT_EQ(second.output().find("page settings"), std::string::npos) << second.output();
    }
    // The first instance is unaffected.
    auto again = page.call(2, "set_input_size", {{"width", 720}, {"height", 1440}});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, R"({"t":"answer","id":2,"ok":true,"value":null})");

    // Quit: the process ends with 0 and leaves no `quitting` marker behind;
    // nothing rewrote the preferences.
    page.send({{"t", "invoke"}, {"id", 3}, {"cmd", "action"}, {"args", {{"name", "quit"}}}});
    ASSERT_TRUE(first.exited(15s)) << first.output();
    EXPECT_EQ(first.exit_code(), 0) << first.output();
    EXPECT_FALSE(os::exists(dir / "data" / "quitting"));
    EXPECT_EQ(os::read_file(dir / "data" / "prefs.json").value_or(""), stored);

    // The folder is free again: the next start becomes the running instance.
    Program third(ORVANE_HEADLESS_PROGRAM, dir.path(), "third");
    EXPECT_TRUE(third.page_url("settings")) << third.output();
}
