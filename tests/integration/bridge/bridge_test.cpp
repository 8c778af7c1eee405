// The bridge over real loopback sockets with a Boost.Beast client standing in
// for the pages: page serving and its policy, WebSocket admission, and the
// order and reach of answers, events and channel data.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "pages/bridge_fixture.hpp"
#include "platform/os.hpp"
#include "shell/args.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace orvane;
using namespace orvane::shell;
using namespace std::chrono_literals;

namespace {

// Every step that waits for the bridge (a frame, a record, a sender let on)
// has this long: a stall fails the step that stalled, saying what it waited
// for, instead of running into the suite's limit.
constexpr auto kStep = 5s;

// The parts of an answer the tests compare. An exchange that ran out of time is returned as a
// default value, so status 0 with an empty body stands beside the failure already recorded and
// matches none of the expected statuses.
struct HttpReply {
    int status = 0;
    std::string body;
    http::fields headers;
};

// Runs the context until `done` or for kStep; false (and the operation
// cancelled) when the step ran out.
bool run_step(net::io_context& ioc, const bool& done, beast::tcp_stream& stream) {
    // A context that has run out of work counts as stopped, and a further run would return at
    // once; the restart lets one context serve many steps in turn. `run_for` comes back as soon as
    // no work is left, so a step that succeeds does not last the whole kStep.
    ioc.restart();
    ioc.run_for(kStep);
    if (done) return true;
    // The pending handler writes to locals of the caller (its buffer, its error code, `done`).
    // Cancelling alone only schedules that handler, so the context is run until it has finished;
    // otherwise it could run after those locals are gone. The cancelled handler may set `done` as
    // well, which is why the result here is a plain false.
    stream.socket().cancel();
    ioc.restart();
    ioc.run();
    return false;
}

// One request on a connection of its own: connecting and writing block, while the read is
// asynchronous so that `run_step` can bound it. An empty `host_header` means the correct host and
// port, so this helper cannot send an empty Host. A transport error is thrown, a timeout is a
// recorded failure with a default reply.
HttpReply http_request(std::uint16_t port, http::verb method, const std::string& target,
                       const std::string& host_header = "") {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, host_header.empty() ? "127.0.0.1:" + std::to_string(port) : host_header);
    // `prepare_payload` derives the length header from the body, so it has to come after the body
    // is set.
    if (method == http::verb::post) req.body() = "x";
    req.prepare_payload();
    http::write(s.socket(), req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // 16 << 20 is 16,777,216 bytes; a larger body would end the read with an error instead of a
    // reply.
    parser.body_limit(16 << 20);
    // The answer to HEAD announces a Content-Length but sends no body. Without the skip the parser
    // would wait for bytes that never come, and the step would run out.
    if (method == http::verb::head) parser.skip(true);
    bool done = false;
    beast::error_code ec;
    http::async_read(s, buf, parser, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_step(ioc, done, s)) {
        ADD_FAILURE() << http::to_string(method) << " " << target << ": no complete answer within " << kStep.count()
                      << " s";
        return {};
    }
    // The tests that retry while the bridge is short of slots or descriptors rely on this throw:
    // they catch it and try again.
    if (ec) throw beast::system_error(ec);  // as a blocking read would
    // `release` moves the message out, so the parser is not asked for it again; the three parts
    // are then copied into the reply.
    auto res = parser.release();
    HttpReply out;
    out.status = res.result_int();
    out.body = res.body();
    out.headers = res.base();
    return out;
}

// A missing field reads as an empty string, so a comparison with "" in the tests says that the
// header was not sent.
std::string header(const HttpReply& r, http::field f) {
    auto v = r.headers[f];
    return std::string(v.data(), v.size());
}

// The same lookup by text, for fields the tests name as they appear on the wire; the library
// compares field names without regard to case.
std::string header(const HttpReply& r, const char* name) {
    auto v = r.headers[name];
    return std::string(v.data(), v.size());
}

// Reads a fixture page from disk as the expected body. If that fails the test goes on with an
// empty string, and the failure names the file.
std::string file_text(const std::string& name) {
    auto text = os::read_file(os::path_from_utf8(std::string(ORVANE_FIXTURE_PAGES) + "/" + name));
    EXPECT_TRUE(text.ok()) << name;
    return text.ok() ? *text : std::string();
}

// What the admission tests vary in an upgrade request. An empty `origin` or `protocols` leaves
// that header out altogether instead of sending it empty. The tests fill this by position, so the
// order of the fields matters: `{host(), origin(), "orvane, k." + tok}` keeps the default target.
struct Handshake {
    std::string host;
    std::string origin;
    std::string protocols;
    std::string target = "/__orvane__/ipc";
};

// The status of an upgrade request sent as plain HTTP (101 when accepted).
int upgrade_status(std::uint16_t port, const Handshake& h) {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
    // The upgrade is built by hand as an ordinary request, so the status of a refusal can be read
    // directly and nothing depends on how the WebSocket client would react to it.
    http::request<http::empty_body> req{http::verb::get, h.target, 11};
    req.set(http::field::host, h.host);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    if (!h.origin.empty()) req.set(http::field::origin, h.origin);
    if (!h.protocols.empty()) req.set(http::field::sec_websocket_protocol, h.protocols);
    http::write(s.socket(), req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.skip(false);
    beast::error_code ec;
    bool done = false;
    // Just the header is read: after a 101 the connection belongs to the WebSocket protocol and no
    // HTTP body follows, so a full read could not be relied on to finish.
    http::async_read_header(s, buf, parser, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!run_step(ioc, done, s)) {
        ADD_FAILURE() << "upgrade of " << h.target << ": no answer within " << kStep.count() << " s";
        return -1;
    }
    // A connection that ended without a complete header gives -1, which no case expects as its
    // status.
    return ec ? -1 : parser.get().result_int();
}

// Writes raw bytes on a new connection and returns all it reads until the
// server closes it (or kStep passes).
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
    net::write(s.socket(), net::buffer(bytes));
    std::string got;
    std::array<char, 4096> chunk;
    bool ended = false;
    // The read starts itself again from its own handler, which the context calls later, so the
    // calls do not pile up on the stack. `next`, `chunk` and `got` are held by reference;
    // `run_step` drains the context before they go out of scope.
    std::function<void()> next = [&] {
        s.socket().async_read_some(net::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            // An orderly end and a reset both count as the server closing. A cancelled read after
            // a timeout lands here too and stops the chain.
            if (ec) {
                ended = true;
                return;
            }
            got.append(chunk.data(), n);
            next();
        });
    };
    next();
    if (!run_step(ioc, ended, s)) {
        ADD_FAILURE() << "the connection was still open " << kStep.count() << " s later, after " << got.size()
                      << " bytes";
    }
    // An empty result without a recorded failure means that the server closed the connection
    // without sending a byte.
    return got;
}

// One received WebSocket message. `binary` says which half holds data: `json` for a text frame,
// `channel` and `bytes` for channel data.
struct Frame {
    bool binary = false;
    Json json;
    std::uint32_t channel = 0;
    std::vector<std::uint8_t> bytes;
};

// One page's side of the WebSocket.
class PageClient {
public:
    // 101 once accepted, else the HTTP status of the refusal.
    int connect(std::uint16_t port, const Handshake& h) {
        // The stream stores the decorator, so it takes its own copy of `h`, which callers often
        // pass as a temporary.
        ws_.set_option(websocket::stream_base::decorator([h](websocket::request_type& req) {
            if (!h.origin.empty()) req.set(http::field::origin, h.origin);
            if (!h.protocols.empty()) req.set(http::field::sec_websocket_protocol, h.protocols);
        }));
        beast::get_lowest_layer(ws_).connect({net::ip::make_address("127.0.0.1"), port});
        beast::error_code ec;
        bool done = false;
        // `response_` receives the server's answer even when the upgrade is refused. It is a
        // member so that tests can look at its headers after the call.
        ws_.async_handshake(response_, h.host, h.target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_step(ioc_, done, beast::get_lowest_layer(ws_))) {
            ADD_FAILURE() << "no answer to the upgrade within " << kStep.count() << " s";
            return -1;
        }
        // A refusal ends the handshake in an error while `response_` keeps the HTTP status, for
        // example 403 for a wrong token.
        return ec ? response_.result_int() : 101;
    }
    const websocket::response_type& response() const { return response_; }

    // The next frame; none when the connection ended (or nothing came
    // within kStep, a failure).
    std::optional<Frame> read() {
        beast::flat_buffer buf;
        bool done = false;
        beast::error_code result;
        ws_.async_read(buf, [&](beast::error_code ec, std::size_t) {
            done = true;
            result = ec;
        });
        // A timeout leaves `ended_` untouched. A test that checks `ended()` after an empty read
        // therefore tells a closed connection from a silent one.
        if (!run_step(ioc_, done, beast::get_lowest_layer(ws_))) {
            ADD_FAILURE() << "waited for a frame from the bridge: nothing arrived within " << kStep.count() << " s";
            return std::nullopt;
        }
        if (result) {
            ended_ = result;
            return std::nullopt;
        }
        Frame f;
        f.binary = ws_.got_binary();
        // A flat buffer keeps its content in one contiguous block, so the message can be read
        // through a single pointer.
        auto data = buf.cdata();
        auto* p = static_cast<const std::uint8_t*>(data.data());
        if (f.binary) {
            EXPECT_GE(data.size(), 4u);
            // The channel number comes first, lowest byte first: 7, 0, 0, 0 is channel 7. The top
            // byte is widened before the shift, because a value of 128 or more shifted by 24 would
            // not fit a signed int.
            f.channel = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            // What follows the four bytes is the payload; a message of exactly four bytes has an
            // empty one.
            f.bytes.assign(p + 4, p + data.size());
        } else {
            f.json = Json::parse(std::string_view(reinterpret_cast<const char*>(p), data.size()));
        }
        return f;
    }
    // The next frame as JSON text (raw), for exact comparisons.
    Json read_json() {
        // Takes whatever frame comes next and skips nothing, so an unexpected frame in between
        // fails the test. If no frame comes the result is a null value, which also fails the
        // comparison that usually follows.
        auto f = read();
        if (!f) {
            ADD_FAILURE() << "expected a text frame; the connection ended or nothing came";
            return Json();
        }
        EXPECT_FALSE(f->binary) << "expected a text frame, got a message of channel " << f->channel << " ("
                                << f->bytes.size() << " bytes)";
        return f->json;
    }
    beast::error_code ended() const { return ended_; }

    // Blocks until the frame is written and throws when the connection is gone; the test of a page
    // that does not read its answers relies on that to notice the drop.
    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(net::buffer(text));
    }
    // A message the bridge refuses, perhaps from its header alone: the
    // bridge may end the connection while the rest is still being sent.
    void send_text_to_refusal(const std::string& text) {
        // The write may or may not fail, depending on how soon the bridge closes. The three errors
        // let through are those a peer that has gone causes; another error would point to a
        // different problem and fails the test.
        ws_.text(true);
        beast::error_code ec;
        ws_.write(net::buffer(text), ec);
        if (ec && ec != net::error::broken_pipe && ec != net::error::connection_reset &&
            ec != net::error::connection_aborted)
            ADD_FAILURE() << "sending failed other than by the end of the connection: " << ec.message();
    }
    // Bytes straight onto the connection, past the WebSocket framing.
    void send_raw(const std::vector<std::uint8_t>& bytes) {
        // The library neither masks nor measures these bytes, so the caller supplies the frame
        // header and the mask itself. This allows a header that announces a payload which is never
        // sent.
        net::write(beast::get_lowest_layer(ws_).socket(), net::buffer(bytes));
    }
    // The message type stays set on the stream until it is changed, which is why both senders set
    // theirs before each write.
    void send_binary(const std::vector<std::uint8_t>& bytes) {
        ws_.binary(true);
        ws_.write(net::buffer(bytes));
    }
    // Sends without waiting, so several calls can be under way at once; the returned id is what
    // matches an answer to its call.
    std::uint64_t invoke(const std::string& cmd, const Json& args = Json::object()) {
        auto id = next_id_++;
        send_text(Json{{"t", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
        return id;
    }
    // Subscribes and waits for the acknowledgement.
    void listen(const std::string& event) {
        // Waiting for the acknowledgement matters, since events emitted earlier are not kept for
        // the page. The comparison is exact, so this belongs before a request for a data stream:
        // after one, text frames carry the extra field `b`.
        auto id = next_id_++;
        send_text(Json{{"t", "listen"}, {"id", id}, {"event", event}}.dump());
        Json ack = read_json();
        ASSERT_EQ(ack, (Json{{"t", "listening"}, {"id", id}}));
    }
    // Has no acknowledgement. A test that needs it to be in force sends a call or a new
    // subscription next and waits for that reply, which is handled after it.
    void unlisten(const std::string& event) { send_text(Json{{"t", "unlisten"}, {"event", event}}.dump()); }
    // Sends a call and returns its answer (nothing else may arrive first).
    Json call(const std::string& cmd, const Json& args = Json::object()) {
        // The next frame has to be the answer, which makes a call a probe as well: anything queued
        // for the page earlier would arrive first and fail here. A missing id reads as 0, which no
        // call uses because ids start at 1.
        auto id = invoke(cmd, args);
        Json answer = read_json();
        EXPECT_EQ(answer.value("id", 0u), id) << answer.dump();
        return answer;
    }
    // Cuts the connection without a WebSocket closing handshake, as a page that vanishes would.
    // Errors are ignored because the bridge may have closed its side already.
    void close_socket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // The context is declared before the stream built on it, so it is constructed first and
    // destroyed last.
    net::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_{ioc_};
    websocket::response_type response_;
    beast::error_code ended_;
    std::uint64_t next_id_ = 1;
};

// Sender threads of a test. Whatever way the test ends, a sender still
// waiting for credit is let go (its page closed) and joined.
struct Senders {
    // The session whose credit the senders wait for; it is shared so that it can still be closed
    // after the bridge has let it go. Declare a `Senders` after the counters and promises its
    // threads use, so that its destructor joins them before those are destroyed.
    std::shared_ptr<PageSession> page;
    std::vector<std::thread> threads;
    ~Senders() {
        // Threads a test has joined itself are no longer joinable. When none is left, the page is
        // not closed here, so the normal course of a test does not depend on this cleanup.
        bool waiting = false;
        for (auto& t : threads) waiting = waiting || t.joinable();
        // Closing has to come before joining: a thread blocked in a send wakes up when its page
        // closes, and a join before that could wait without end.
        if (waiting && page) page->close();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
    }
};

// Waits up to kStep until `count` reaches n; its value then.
int count_within(const std::atomic<int>& count, int n) {
    // Returns at the moment `n` is reached, or at the deadline with whatever was counted. It does
    // not notice a message that goes out too many a little later, so tests make a call afterwards
    // and look at the count again.
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    while (count.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return count.load();
}

// The event frame as a page sees it before it has asked for a data stream; afterwards such frames
// also carry `b`.
Json event(const std::string& name, const Json& payload) {
    return Json{{"t", "event"}, {"event", name}, {"payload", payload}};
}

// Runs a whole application on a thread of its own, with a headless engine, a real bridge and the
// two windows `phone` and `settings`. The test body plays both ends: pages through `PageClient`
// over loopback, and the program through `app()`. Fields written by the hooks are guarded by
// `mutex_` or atomic, because the hooks run on another thread than the test. GoogleTest builds a
// new fixture for each test, so ports, tokens and sessions do not carry over.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppContext ctx = build_app_context(orvane::pages::bridge_fixture());
        // The second window is a copy of the phone's definition under its own label and page, so
        // the tests can check that one window's token and events do not serve the other.
        WindowDefinition settings = phone_window_definition();
        settings.label = "settings";
        settings.page = "settings.html";
        ctx.config.windows.push_back(settings);
        // The application takes ownership of the engine and the server below. The raw pointers are
        // taken first and may be used just as long as `app_` lives.
        auto engine = std::make_unique<HeadlessEngine>();
        engine_ = engine.get();
        auto server = std::make_unique<BridgeServer>();
        server_ = server.get();
        ShellHooks hooks;
        hooks.command = [this](CommandCall& call) { return on_command(call); };
        // The setup hook marks the point from which the test may go on. A promise can be fulfilled
        // once, so this relies on the hook running once per application.
        hooks.setup = [this](const App&) {
            ready_.set_value();
            return Status{};
        };
        // Called while the test thread may be reading `events_`, hence the lock.
        hooks.window_event = [this](const Window& w, WindowEvent& e) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(w.label(), e);
        };
        app_ = std::make_unique<Application>(std::move(ctx), std::move(engine), std::move(server), std::move(hooks));
        // `run` occupies this thread until `stop` asks for the exit. Everything the hooks use is
        // in place before the thread starts.
        thread_ = std::thread([this] { (void)app_->run(); });
        // The port is read after the setup hook has run, not before. If the application does not
        // come up within 10 s, this ends SetUp and the test body is skipped, while TearDown still
        // runs.
        ASSERT_EQ(ready_.get_future().wait_for(10s), std::future_status::ready);
        port_ = server_->port();
    }

    void TearDown() override { stop(); }
    // May be called twice: a test can stop the application early and TearDown calls this again.
    // After the join the thread is no longer joinable, so the second call returns before it
    // touches `app_`, which the test may have reset by then.
    void stop() {
        if (!thread_.joinable()) return;
        // The exit has to be requested before the join, since `run` would otherwise not return.
        app_->handle().request_exit(0);
        thread_.join();
    }

    // The program's side of the calls: each command stands for one way of answering, or of failing
    // to answer. Returning true claims the command; false leaves it to the application, which
    // tells the page that it was not found. Names are compared exactly, so `Echo` is not `echo`.
    bool on_command(CommandCall& call) {
        if (call.command == "echo") {
            // `call.label` is the window as the bridge knows it from the token, and the arguments
            // are sent back untouched, so a page can compare both.
            call.responder.resolve({{"label", call.label}, {"args", call.args}});
        } else if (call.command == "twice") {
            // The first result is the page's answer. The return value of the second attempt is
            // kept, because the page alone could not show that it was turned down.
            call.responder.resolve(1);
            second_answer_taken_ = call.responder.resolve(2);
        } else if (call.command == "drop") {
            // The responder moves into a local that is destroyed at the end of this branch without
            // having answered; the page is then told that the command ended without an answer.
            Responder gone = std::move(call.responder);
        } else if (call.command == "later") {
            // The responder outlives the handler and answers from another thread. The thread is
            // detached, so a test that uses this command should wait for the answer before it
            // ends.
            std::thread([r = std::move(call.responder)]() mutable { r.resolve("later"); }).detach();
        } else if (call.command == "bind") {
            // Turns an argument such as `__CHANNEL__:7` into a channel to the calling page. If the
            // argument does not parse, the page gets the reason; the comma expression then returns
            // true whatever `reject` returned, since the command was recognised.
            auto ch = arg_channel(call, "channel");
            if (!ch) return call.responder.reject(ch.error().text), true;
            {
                // The channel is stored before the answer goes out. Once the page has read the
                // answer, `bound_channel` is sure to return the new channel.
                std::lock_guard lock(mutex_);
                channel_ = *ch;
            }
            call.responder.resolve_null();
        } else if (call.command == "prefs") {
            // Ready JSON text instead of a value, to check that the bridge passes a finished body
            // through.
            call.responder.resolve_json(R"({"opacity":100,"pinned":true,"auto_hide":false})");
        } else if (call.command == "not_json") {
            // Text that is not JSON; the page is still owed an answer, and gets one with `ok`
            // false.
            call.responder.resolve_json("{opacity:");
        } else {
            return false;
        }
        return true;
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Scheme, host and port without a trailing slash; admission compares this exactly, and the
    // same text with a `/` added is refused.
    std::string origin() const { return "http://" + host(); }
    // Tokens belong to a window and are asked from the router each time, so a test that wants to
    // use one after its window is gone has to keep a copy.
    std::string token(const std::string& label) const { return app_->router().token_of(label).value(); }
    // The handshake that is accepted for this window. The refusal tests change one part of it at a
    // time.
    Handshake good(const std::string& label) const { return {host(), origin(), "orvane, k." + token(label)}; }

    // An open page of the given window. A refused connection is recorded as a failure, but the
    // client is returned all the same, so the reads that follow may fail as well.
    std::unique_ptr<PageClient> page(const std::string& label) {
        auto c = std::make_unique<PageClient>();
        EXPECT_EQ(c->connect(port_, good(label)), 101);
        return c;
    }

    // Hands out a copy made under the lock, since `bind` writes the member from another thread.
    Channel bound_channel() {
        std::lock_guard lock(mutex_);
        return channel_;
    }

    App app() const { return app_->handle(); }

    // Not owned: both objects belong to `app_` and die with it.
    HeadlessEngine* engine_ = nullptr;
    BridgeServer* server_ = nullptr;
    std::unique_ptr<Application> app_;
    std::thread thread_;
    std::promise<void> ready_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<std::pair<std::string, WindowEvent>> events_;
    Channel channel_;
    // Starts as true, the wrong outcome, so the check can pass only if the `twice` handler ran and
    // its second answer was turned down.
    std::atomic<bool> second_answer_taken_{true};
};

// ------------------------------------------------------------------ pages

// The program starts long-lived children (the emulator outlives it after a
// crash): none may keep a copy of the bridge's port or of a page's
// connection, or these would stay open after the bridge closed them.
TEST_F(BridgeTest, AChildStartedMeanwhileKeepsNeitherThePortNorAPageConnection) {
    // The page connects before the child starts, so the listening port and a live connection both
    // exist when the child could inherit them.
    auto connected = page("phone");
    os::ProcessSpec spec;
    spec.program = "/bin/sleep";
    // Long enough to outlive the checks below; the test kills the child itself at the end.
    spec.args = {"60"};
    spec.output = os::Stdio::discard;
    auto child = os::Child::spawn(spec);
    ASSERT_TRUE(child) << child.error().text;
    stop();
    // Ending `run` is not enough: the bridge object has to be destroyed so that this process holds
    // none of its sockets. If the port still accepts after that, a copy in the child is keeping it
    // open.
    app_.reset();  // the bridge with its connections
    EXPECT_FALSE(os::Socket::connect("127.0.0.1", port_, 2s)) << "the port still accepts";
    // A connection kept open by the child would make this read run out of time, and that is
    // recorded as a failure of its own.
    EXPECT_FALSE(connected->read().has_value()) << "the page connection is still open";
    (void)child->kill();
    (void)child->wait();
}

TEST_F(BridgeTest, RequestPathsResolveByTheLookupRules) {
    struct Case {
        const char* target;
        int status;
        const char* type;
        const char* file;  // expected body, null: not compared
    };
    // A path may leave out `.html`, and a query does not take part in the lookup. Case matters, so
    // `/PHONE.html` is missing, and `/` has no page of its own. The WebSocket path answers a plain
    // GET with 404. HTML rows have no file to compare, because the served page differs from the
    // one on disk by the inserted script.
    const Case cases[] = {
        {"/phone.html", 200, "text/html", nullptr},
        {"/phone", 200, "text/html", nullptr},
        {"/phone.html?from=test", 200, "text/html", nullptr},
        {"/style.css", 200, "text/css", "style.css"},
        {"/app.js", 200, "text/javascript", "app.js"},
        {"/notes.txt", 200, "text/plain", "notes.txt"},
        {"/data.bin", 200, "application/octet-stream", "data.bin"},
        {"/sub", 200, "text/html", nullptr},
        {"/", 404, "text/plain", nullptr},
        {"/index.html", 404, "text/plain", nullptr},
        {"/missing.css", 404, "text/plain", nullptr},
        {"/PHONE.html", 404, "text/plain", nullptr},
        {"/../phone.html", 404, "text/plain", nullptr},
        {"/__orvane__/ipc", 404, "text/plain", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = http_request(port_, http::verb::get, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, http::field::content_type), c.type);
        if (c.file) {
            EXPECT_EQ(r.body, file_text(c.file));
        }
    }
    // With and without the extension the same page comes back; for `/sub` a piece of its own text
    // shows that the right page was found.
    EXPECT_EQ(http_request(port_, http::verb::get, "/phone").body, http_request(port_, http::verb::get, "/phone.html").body);
    EXPECT_NE(http_request(port_, http::verb::get, "/sub").body.find("<body>sub</body>"), std::string::npos);
}

TEST_F(BridgeTest, HtmlCarriesThePageApiBeforeItsOwnScriptsAndTheExactPolicy) {
    auto r = http_request(port_, http::verb::get, "/phone.html");
    ASSERT_EQ(r.status, 200);
    // The expectation uses the program's own insertion function, so by itself it would agree with
    // a misplaced script. The position checks below pin the place down independently.
    EXPECT_EQ(r.body, inject_page_api(file_text("phone.html")));
    auto api = r.body.find("<script src=\"/__orvane__/page-api.js\"></script>");
    ASSERT_NE(api, std::string::npos);
    // The fixture writes its head tag in capitals and with an attribute, so the insertion has to
    // find it in that form too. The order wanted is head, page API, then the page's own script,
    // which may use the API as soon as it runs.
    EXPECT_LT(r.body.find("<HEAD data-x=\"1\">"), api);
    EXPECT_LT(api, r.body.find("<script src=\"app.js\">"));
    // The policy names the bridge's WebSocket address with its port, so the expected text is built
    // anew for each run.
    std::string ipc = "ws://" + host();
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              "default-src 'self' ipc: " + ipc + "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; connect-src 'self' ipc: " + ipc);
    // The policy belongs to pages; a style sheet is served without one.
    EXPECT_EQ(header(http_request(port_, http::verb::get, "/style.css"), "Content-Security-Policy"), "");

    // The inserted tag is a reference and not inline code, since the policy allows scripts from
    // the page's own origin but no inline ones.
    auto script = http_request(port_, http::verb::get, "/__orvane__/page-api.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(header(script, http::field::content_type), "text/javascript");
    EXPECT_EQ(script.body, std::string(page_api_script()));
}

TEST_F(BridgeTest, OnlyGetAndHeadAreServed) {
    // The length a HEAD answer announces is compared with the size of the real GET body.
    auto get = http_request(port_, http::verb::get, "/notes.txt");
    auto head = http_request(port_, http::verb::head, "/notes.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(header(head, http::field::content_length), std::to_string(get.body.size()));
    {
        // On a kept-alive connection the HEAD answer ends at its header: the
        // next answer follows at once.
        net::io_context ioc;
        // Both requests are written before either answer is read. Stray body bytes after the HEAD
        // answer would be taken for the start of the next answer and break its parsing.
        tcp::socket s(ioc);
        s.connect({net::ip::make_address("127.0.0.1"), port_});
        for (auto verb : {http::verb::head, http::verb::get}) {
            http::request<http::empty_body> req{verb, "/notes.txt", 11};
            req.set(http::field::host, host());
            http::write(s, req);
        }
        // One buffer serves both reads, because the first may already take in bytes of the second
        // answer; a new buffer would lose them.
        beast::flat_buffer buf;
        http::response_parser<http::string_body> head_parser;
        head_parser.skip(true);
        http::read(s, buf, head_parser);
        EXPECT_EQ(head_parser.get().result_int(), 200);
        http::response_parser<http::string_body> get_parser;
        beast::error_code ec;
        http::read(s, buf, get_parser, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(get_parser.get().result_int(), 200);
        EXPECT_EQ(get_parser.get().body(), get.body);
    }
    // Other methods are refused even for a path that exists, and the answer names the two that are
    // allowed.
    for (auto verb : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
        auto r = http_request(port_, verb, "/notes.txt");
        EXPECT_EQ(r.status, 405) << http::to_string(verb);
        EXPECT_EQ(header(r, http::field::allow), "GET, HEAD");
    }
}

// A name that merely resolves to loopback (DNS rebinding) is not the bridge:
// nothing is served to it, and every answer says how it may be used.
TEST_F(BridgeTest, PlainRequestsNeedTheExactHostAndCarryTheSafetyHeaders) {
    // A foreign name with the right port, `localhost`, and the right address without its port:
    // each comes close to the real host, and none may be served.
    for (const std::string& foreign : {"evil.example:" + std::to_string(port_), "localhost:" + std::to_string(port_),
                                      std::string("127.0.0.1"), std::string()}) {
        // `http_request` takes an empty host to mean the correct one, so sending it here would
        // test an accepted request.
        if (foreign.empty()) continue;
        for (const char* target : {"/phone.html", "/__orvane__/page-api.js", "/notes.txt"}) {
            auto r = http_request(port_, http::verb::get, target, foreign);
            EXPECT_EQ(r.status, 403) << foreign << " " << target;
            EXPECT_EQ(r.body.find("<"), std::string::npos);
        }
    }
    // The third target does not exist, so the headers are checked on an error answer too.
    for (const char* target : {"/phone.html", "/__orvane__/page-api.js", "/missing"}) {
        auto r = http_request(port_, http::verb::get, target);
        EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << target;
        EXPECT_EQ(header(r, http::field::cache_control), "no-store") << target;
        EXPECT_EQ(header(r, "Referrer-Policy"), "no-referrer") << target;
        // Plain answers do not name the server; the accepted upgrade below does.
        EXPECT_EQ(header(r, http::field::server), "") << target;
    }
    PageClient accepted;
    ASSERT_EQ(accepted.connect(port_, good("phone")), 101);
    EXPECT_EQ(accepted.response()[http::field::server], "orvane");
}

// A request header over the limit gets no answer: the connection is closed.
TEST_F(BridgeTest, RequestHeadersOverTheLimitAreRefused) {
    // `Connection: close` makes the server end the connection after its answer, which is what
    // `raw_exchange` waits for.
    const std::string request = "GET /notes.txt HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n";
    // 4 KiB of padding is within the limit; the first 12 characters are the protocol version and
    // the status. With 16 KiB the connection closes and not a byte comes back.
    EXPECT_EQ(raw_exchange(port_, request + "X-Pad: " + std::string(4 * 1024, 'p') + "\r\n\r\n").substr(0, 12),
              "HTTP/1.1 200");
    EXPECT_EQ(raw_exchange(port_, request + "X-Pad: " + std::string(16 * 1024, 'p') + "\r\n\r\n"), "");
    EXPECT_EQ(http_request(port_, http::verb::get, "/notes.txt").status, 200);  // the server goes on
}

// ------------------------------------------------------------------ admission

TEST_F(BridgeTest, UpgradeIsRefusedWithoutTheRightTokenOriginAndHost) {
    const std::string tok = token("phone");
    std::string other_token = tok;
    // Replaces one character by another hex digit, so the token keeps its length and form and
    // differs in value alone.
    other_token[10] = other_token[10] == 'a' ? 'b' : 'a';
    // The neighbouring port, as in 40000 and 40001; the highest port has no successor, so 1 is
    // used there.
    const std::string other_port = "127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1);
    struct Case {
        const char* why;
        Handshake h;
        int status;
    };
    // Each row departs from a good handshake in one respect, so its refusal can be traced to that.
    // A wrong path gives 404 and a wrong credential 403.
    const Case cases[] = {
        {"no token", {host(), origin(), "orvane"}, 403},
        {"no protocols", {host(), origin(), ""}, 403},
        {"wrong token", {host(), origin(), "orvane, k." + other_token}, 403},
        {"token cut short", {host(), origin(), "orvane, k." + tok.substr(0, 63)}, 403},
        {"token of no window", {host(), origin(), "orvane, k."}, 403},
        {"without the orvane protocol", {host(), origin(), "k." + tok}, 403},
        {"token item without the dot", {host(), origin(), "orvane, k" + tok}, 403},
        // The right token after a prefix of two characters that is not exactly "k.".
        {"token after k and a dash", {host(), origin(), "orvane, k-" + tok}, 403},
        {"token after k and a colon", {host(), origin(), "orvane, k:" + tok}, 403},
        {"token after kk", {host(), origin(), "orvane, kk" + tok}, 403},
        {"token after K.", {host(), origin(), "orvane, K." + tok}, 403},
        {"token after a dot and k", {host(), origin(), "orvane, .k" + tok}, 403},
        {"no Origin", {host(), "", "orvane, k." + tok}, 403},
        {"Origin localhost", {host(), "http://localhost:" + std::to_string(port_), "orvane, k." + tok}, 403},
        {"Origin of another port", {host(), "http://" + other_port, "orvane, k." + tok}, 403},
        {"Origin null", {host(), "null", "orvane, k." + tok}, 403},
        {"Origin with a path", {host(), origin() + "/", "orvane, k." + tok}, 403},
        {"Host localhost", {"localhost:" + std::to_string(port_), origin(), "orvane, k." + tok}, 403},
        {"Host of another port", {other_port, origin(), "orvane, k." + tok}, 403},
        {"other path", {host(), origin(), "orvane, k." + tok, "/phone.html"}, 404},
        {"path with a query", {host(), origin(), "orvane, k." + tok, "/__orvane__/ipc?x=1"}, 404},
    };
    for (const auto& c : cases) EXPECT_EQ(upgrade_status(port_, c.h), c.status) << c.why;
    // The unchanged handshake is accepted, which shows that the refusals above came from the
    // changed parts.
    EXPECT_EQ(upgrade_status(port_, good("phone")), 101);
    PageClient accepted;
    ASSERT_EQ(accepted.connect(port_, good("phone")), 101);
    // The bridge selects `orvane` from the offered protocols, so the item that carries the token
    // is not sent back in the answer.
    EXPECT_EQ(accepted.response()[http::field::sec_websocket_protocol], "orvane");
}

TEST_F(BridgeTest, TheTokenFixesTheWindowOfEveryCall) {
    auto phone = page("phone");
    auto settings = page("settings");
    // The page claims another window in its arguments; the label still follows from its token.
    EXPECT_EQ(phone->call("echo", {{"as", "settings"}})["value"]["label"], "phone");
    EXPECT_EQ(settings->call("echo")["value"]["label"], "settings");

    phone->listen("shortcut-error");
    settings->listen("shortcut-error");
    // Both pages listen to the same event and the one for `settings` is emitted first. If events
    // went to the wrong window, the phone would read that one first.
    ASSERT_TRUE(app().emit_text_to("settings", "shortcut-error", "to settings"));
    ASSERT_TRUE(app().emit_text_to("phone", "shortcut-error", "to phone"));
    EXPECT_EQ(phone->read_json(), event("shortcut-error", "to phone"));
    EXPECT_EQ(settings->read_json(), event("shortcut-error", "to settings"));
}

TEST_F(BridgeTest, AClosedWindowLosesItsPagesAndItsToken) {
    auto settings = page("settings");
    const std::string tok = token("settings");
    ASSERT_TRUE(app().window("settings")->destroy());
    // The client does nothing here: the end has to come from the bridge when the window is
    // destroyed.
    EXPECT_FALSE(settings->read());  // the connection ends
    // The token was copied while the window existed, and it no longer admits anyone afterwards.
    EXPECT_EQ(upgrade_status(port_, {host(), origin(), "orvane, k." + tok}), 403);
}

// ------------------------------------------------------------------ calls

TEST_F(BridgeTest, EveryCallIsAnsweredExactlyOnce) {
    auto phone = page("phone");
    // Five calls go out before any answer is read. `later` answers from a thread of its own, so
    // the order of the answers is open and they are collected by id.
    auto twice = phone->invoke("twice");
    auto drop = phone->invoke("drop");
    auto later = phone->invoke("later");
    auto unknown = phone->invoke("Echo");
    auto bad = phone->invoke("not_json");
    std::map<std::uint64_t, Json> answers;
    for (int i = 0; i < 5; ++i) {
        Json a = phone->read_json();
        EXPECT_EQ(a["t"], "answer");
        // `emplace` reports false for an id that is already present, which would be a second
        // answer to the same call.
        EXPECT_TRUE(answers.emplace(a["id"].get<std::uint64_t>(), a).second) << "second answer " << a.dump();
    }
    // Whatever else was queued would arrive before this answer.
    auto last = phone->call("echo");
    EXPECT_EQ(last["t"], "answer");
    // The handler of `twice` has run by now, since its answer was read above.
    EXPECT_FALSE(second_answer_taken_);
    EXPECT_EQ(answers[twice], (Json{{"t", "answer"}, {"id", twice}, {"ok", true}, {"value", 1}}));
    EXPECT_EQ(answers[drop],
              (Json{{"t", "answer"}, {"id", drop}, {"ok", false}, {"error", "command `drop` ended without an answer"}}));
    EXPECT_EQ(answers[later], (Json{{"t", "answer"}, {"id", later}, {"ok", true}, {"value", "later"}}));
    EXPECT_EQ(answers[unknown],
              (Json{{"t", "answer"}, {"id", unknown}, {"ok", false}, {"error", "command `Echo` not found"}}));
    EXPECT_EQ(answers[bad]["ok"], false);
}

TEST_F(BridgeTest, ReadyJsonAnswersPassUnchanged) {
    auto phone = page("phone");
    auto id = phone->invoke("prefs");
    auto f = phone->read();
    ASSERT_TRUE(f);
    // Key order of the record is kept as the body wrote it.
    EXPECT_EQ(f->json.dump(), Json::parse(R"({"t":"answer","id":)" + std::to_string(id) +
                                          R"(,"ok":true,"value":{"opacity":100,"pinned":true,"auto_hide":false}})")
                                  .dump());
}

TEST_F(BridgeTest, ArgumentsAndByteBodiesArriveAsSent) {
    auto phone = page("phone");
    // Covers text outside ASCII, a negative number, a null and a list, the kinds of values that a
    // conversion along the way could change.
    Json args = {{"text", "正在显示手机…"}, {"n", -5}, {"nothing", nullptr}, {"list", {1, 2}}};
    EXPECT_EQ(phone->call("echo", args)["value"]["args"], args);
    // A raw byte body: id 9, command "echo", three bytes.
    phone->send_binary({9, 0, 0, 0, 4, 0, 'e', 'c', 'h', 'o', 1, 2, 3});
    // The frame sent starts with the call id in four bytes, lowest first, then the length of the
    // name in two (4, 0), the name itself, and the body as the rest. The answer comes back as an
    // ordinary text frame with the same id.
    Json a = phone->read_json();
    EXPECT_EQ(a["id"], 9);
    EXPECT_EQ(a["value"]["label"], "phone");
}

TEST_F(BridgeTest, MessagesOverTheLimitsEndTheConnection) {
    // 200 nested arrays are well-formed and just 400 characters long, so it is the depth that gets
    // this message refused. The next case is flat but holds a string of 2 MiB; the last is valid
    // JSON without the id an answer would need.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::string cases[] = {
        R"({"t":"invoke","id":1,"cmd":"echo","args":{"x":)" + deep + "}}",
        R"({"t":"invoke","id":1,"cmd":"echo","args":{"x":")" + std::string(2 << 20, 'a') + "\"}}",
        "{not json",
        R"({"t":"invoke","cmd":"echo"})",
    };
    for (const auto& text : cases) {
        // Each case gets a page of its own, because the connection does not survive the refusal.
        auto phone = page("phone");
        phone->send_text_to_refusal(text);
        EXPECT_FALSE(phone->read()) << text.substr(0, 60);
    }
    EXPECT_EQ(page("phone")->call("echo")["ok"], true);  // the server goes on

    // The transport refuses a frame over the limit from its header alone,
    // without waiting for (and buffering) its payload.
    auto phone = page("phone");
    const std::uint64_t huge = 4 << 20;  // over our limit, under the library's own default
    // 0x82 marks a complete binary message. 0xFF sets the mask bit and a length code of 127, which
    // announces the real length in the next eight bytes.
    std::vector<std::uint8_t> head{0x82, 0xFF};
    // The length goes out highest byte first: 4 << 20 is 0x400000, so the bytes are 0, 0, 0, 0, 0,
    // 0x40, 0, 0.
    for (int i = 7; i >= 0; --i) head.push_back(std::uint8_t(huge >> (8 * i)));
    // Four bytes of mask and then just four of the 4,194,304 payload bytes announced. A bridge
    // that waited for the whole payload would let the read below run out of time.
    head.insert(head.end(), {1, 2, 3, 4, 0, 0, 0, 0});
    phone->send_raw(head);
    EXPECT_FALSE(phone->read());
    // Tells a connection the bridge ended from a read that merely timed out, as the latter leaves
    // this unset.
    EXPECT_TRUE(phone->ended());
}

// ------------------------------------------------------------------ resource limits

TEST_F(BridgeTest, SubscriptionsAreBoundedInNumberAndNameLength) {
    auto phone = page("phone");
    // `e0` to `e255` fill all 256 places; each is acknowledged before the next is sent.
    for (int i = 0; i < 256; ++i) phone->listen("e" + std::to_string(i));
    // A refused subscription is still acknowledged, with an `error` field, and the connection goes
    // on. The fixed id 999 stays clear of the client's own counter, which is far lower here.
    auto refused = [&](const std::string& name) {
        phone->send_text(Json{{"t", "listen"}, {"id", 999}, {"event", name}}.dump());
        Json ack = phone->read_json();
        EXPECT_EQ(ack["id"], 999);
        return ack.contains("error");
    };
    EXPECT_TRUE(refused("e256"));
    EXPECT_FALSE(refused("e17"));  // already held: no new entry
    phone->unlisten("e0");
    EXPECT_EQ(phone->call("echo")["ok"], true);  // the unlisten is handled in order
    // The name refused before is accepted now, because giving up `e0` freed a place.
    EXPECT_FALSE(refused("e256"));
    EXPECT_TRUE(refused(std::string(257, 'n')));
}

// A page that sends calls but never reads their answers is dropped before
// their queue can grow without end.
TEST_F(BridgeTest, APageThatDoesNotReadItsAnswersIsDropped) {
    auto phone = page("phone");
    const Json big = {{"x", std::string(600 * 1024, 'a')}};
    // 600 * 1024 is 614,400 bytes per answer, times 80 about 49 million.
    constexpr int kCalls = 80;  // about 48 MB of answers: more than the socket buffers and the limit together
    int sent = 0;
    try {
        // Once the bridge has dropped the page, a send throws and leaves the loop with `sent`
        // below `kCalls`; that already shows the drop, and `answers` stays 0.
        for (; sent < kCalls; ++sent) phone->invoke("echo", big);
    } catch (const std::exception&) {
        // Reset while still sending: the bridge has already dropped the page.
    }
    int answers = 0;
    // If all the calls fitted into the buffers, the drop shows while reading instead: some answers
    // may still arrive, but fewer than were asked for, and then the connection ends.
    if (sent == kCalls) {
        while (phone->read()) ++answers;
        EXPECT_TRUE(phone->ended());
    }
    EXPECT_LT(answers, kCalls);
    EXPECT_EQ(page("phone")->call("echo")["ok"], true);  // the bridge serves others on
}

TEST_F(BridgeTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    net::io_context ioc;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 64; ++i) {
        held.emplace_back(ioc);
        // A finished connect shows merely that the system has queued the connection, not that the
        // bridge has taken it.
        held.back().connect({net::ip::make_address("127.0.0.1"), port_});
    }
    // The bridge accepts in order: once it has answered a request on the
    // last one, all 64 hold a slot.
    {
        http::request<http::empty_body> req{http::verb::get, "/notes.txt", 11};
        req.set(http::field::host, host());
        // Nothing in the request asks for the connection to be closed, so it keeps its slot after
        // the answer.
        http::write(held.back(), req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(held.back(), buf, res);
        ASSERT_EQ(res.result_int(), 200);
    }
    tcp::socket extra(ioc);
    extra.connect({net::ip::make_address("127.0.0.1"), port_});
    char byte = 0;
    beast::error_code ec;
    extra.read_some(net::buffer(&byte, 1), ec);  // ends at once: closed by the bridge
    // Which of the two comes depends on how the close reaches this side; both mean that the bridge
    // ended it.
    EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();

    // Closes the 64 connections. The bridge gives a slot back when it notices the end of its
    // connection, which takes a moment, so the request below is repeated until it gets through.
    held.clear();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        try {
            status = http_request(port_, http::verb::get, "/notes.txt").status;
        } catch (const std::exception&) {
            std::this_thread::yield();  // a slot not yet given back
        }
    }
    EXPECT_EQ(status, 200);
}

// A descriptor limit is a POSIX notion; Windows has no per-process one to lower.
#ifndef _WIN32
// Out of descriptors, accept fails at once for every pending connection: the
// bridge must wait instead of spinning, and serve again once some are free.
TEST_F(BridgeTest, RunningOutOfDescriptorsNeitherSpinsNorStopsServing) {
    net::io_context ioc;
    std::vector<tcp::socket> pending;
    for (int i = 0; i < 3; ++i) {
        pending.emplace_back(ioc);
        // A socket takes its descriptor when it is opened, so this comes before the limit is
        // lowered; connecting afterwards needs no new one.
        pending.back().open(tcp::v4());
    }
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // `open` returns the lowest free number. The limit is one above the highest number allowed, so
    // if 20 is free here, a limit of 20 permits 0 to 19, which are all taken. The limit holds for
    // the whole process, and the bridge runs in it too.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);  // no new descriptor for anyone
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The system completes these connections without the bridge, which then has three waiting that
    // it cannot accept.
    for (auto& s : pending) s.connect({net::ip::make_address("127.0.0.1"), port_});  // in the backlog

    auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        // User and system time of the whole process, added up, so the bridge's threads are
        // included.
        return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const auto cpu_before = cpu();
    std::this_thread::sleep_for(1s);  // the window measured, not a wait for readiness
    const auto used = cpu() - cpu_before;
    // Restored before the checks, so that a failing check cannot leave the rest of the process
    // without descriptors; the request below needs one as well.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    // A loop that retried without pause would use close to a full second of processor time in this
    // window; one that waits stays far below 300 ms.
    EXPECT_LT(used, 300ms) << "the accept loop spins";

    // The bridge may still be in its pause when descriptors become free, so some time is allowed
    // before it has to serve.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < deadline) {
        try {
            status = http_request(port_, http::verb::get, "/notes.txt").status;
        } catch (const std::exception&) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(status, 200);
}
#endif

// ------------------------------------------------------------------ events and channels

TEST_F(BridgeTest, EventsReachOnlySubscribedPagesOfTheTargetInOrderWithChannelData) {
    auto phone = page("phone");
    auto settings = page("settings");
    phone->listen("stage");
    settings->listen("sync");
    // The page chooses the channel number, 7, and it comes back at the head of each message.
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:7"}})["ok"], true);
    Channel ch = bound_channel();

    // All of it is sent before the page reads anything, so the order seen below is the order in
    // which the bridge queued it. The two channel messages fit into the window without credit.
    ASSERT_TRUE(app().emit_text_to("phone", "stage", "one"));
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(app().emit_signal_to("phone", "reset-stream"));  // not subscribed
    ASSERT_TRUE(app().emit_to_all("sync", nullptr));              // only settings listens
    ASSERT_TRUE(app().emit_text_to("settings", "stage", "other window"));
    ASSERT_TRUE(app().emit_to_all("stage", "正在显示手机…"));
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{4}));
    ASSERT_TRUE(app().emit_text_to("phone", "stage", "end"));

    // The two events the phone has not subscribed to are missing from this sequence; had one been
    // sent, it would appear in place of the frame expected next.
    EXPECT_EQ(phone->read_json(), event("stage", "one"));
    auto f = phone->read();
    ASSERT_TRUE(f && f->binary);
    EXPECT_EQ(f->channel, 7u);
    EXPECT_EQ(f->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(phone->read_json(), event("stage", "正在显示手机…"));
    f = phone->read();
    ASSERT_TRUE(f && f->binary);
    EXPECT_EQ(f->bytes, (std::vector<std::uint8_t>{4}));
    EXPECT_EQ(phone->read_json(), event("stage", "end"));

    EXPECT_EQ(settings->read_json(), event("sync", nullptr));
    // Emitted after `sync` was read. Since `last` is the very next frame, the `stage` event for
    // this window was not queued for it either.
    ASSERT_TRUE(app().emit_to("settings", "sync", "last"));
    EXPECT_EQ(settings->read_json(), event("sync", "last"));
}

TEST_F(BridgeTest, NothingIsKeptForAPageThatIsNotListening) {
    auto phone = page("phone");
    // Emitting to a page that does not listen succeeds and leaves nothing behind: 110 is not
    // delivered once the subscription starts.
    ASSERT_TRUE(app().emit_to("phone", "volume", 110));  // before the subscription
    phone->listen("volume");
    ASSERT_TRUE(app().emit_to("phone", "volume", 120));
    EXPECT_EQ(phone->read_json(), event("volume", 120));
    phone->unlisten("volume");
    phone->listen("pinned");  // the unlisten is in place once this is acknowledged
    ASSERT_TRUE(app().emit_to("phone", "volume", 130));
    ASSERT_TRUE(app().emit_to("phone", "pinned", true));
    // `pinned` is the next frame although `volume` 130 was emitted before it, so the ended
    // subscription really dropped that one.
    EXPECT_EQ(phone->read_json(), event("pinned", true));
    // A window that does not exist is no error.
    EXPECT_TRUE(app().emit_to("nowhere", "volume", 1));
    // A name with a space and an exclamation mark is turned down by the emit itself, unlike an
    // unknown window.
    EXPECT_FALSE(app().emit_to("phone", "bad name!", 1));
}

TEST_F(BridgeTest, DroppedFilesReachThePageAndTheWindowEvents) {
    auto phone = page("phone");
    phone->listen(std::string(kDragDropEvent));
    // Goes in through the engine, where a real drop would arrive, and has to come out twice: as an
    // event for the page and as a window event for the program. One path is not ASCII.
    engine_->simulate_drag_drop("phone", {DragDropKind::drop, {"/tmp/a.apk", "/tmp/应用.apk"}, {12, 34}});
    EXPECT_EQ(phone->read_json(), event(std::string(kDragDropEvent),
                                        {{"type", "drop"},
                                         {"paths", {"/tmp/a.apk", "/tmp/应用.apk"}},
                                         {"position", {{"x", 12}, {"y", 34}}}}));
    engine_->simulate_drag_drop("phone", {DragDropKind::leave, {}, {}});
    // Leaving carries neither paths nor a position, and the frame leaves both fields out.
    EXPECT_EQ(phone->read_json(), event(std::string(kDragDropEvent), {{"type", "leave"}}));
    phone->call("echo");  // the window events ran before this call on the main thread
    std::lock_guard lock(mutex_);
    int drops = 0;
    for (auto& [label, e] : events_) {
        // The list may hold other window events, the `leave` above among them, so the drop on the
        // phone is picked out and counted.
        if (e.kind == WindowEvent::Kind::drag_drop && label == "phone" && e.drag_drop.kind == DragDropKind::drop) {
            ++drops;
            EXPECT_EQ(e.drag_drop.paths.size(), 2u);
        }
    }
    EXPECT_EQ(drops, 1);
}

TEST_F(BridgeTest, ChannelSendsWaitForThePagesCreditAndFailOnceItIsGone) {
    auto phone = page("phone");
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:1"}})["ok"], true);
    Channel ch = bound_channel();
    // Held by the test, so that the session can still be closed and examined after the bridge has
    // dropped the page.
    auto session = app_->router().pages_of("phone").at(0);

    // 64 messages for each of the two senders, far more than the credit given below lets through,
    // so both are sure to be waiting when the page closes.
    constexpr int kFrames = 64;
    std::atomic<int> sent{0};
    // Two senders: closing the page must wake every waiter, not just one.
    std::promise<Status> results[2];
    // Declared after the counter and the promises, so it is destroyed first and no thread is left
    // that could touch them.
    Senders senders{session, {}};
    for (int k = 0; k < 2; ++k) {
        senders.threads.emplace_back([&, k] {
            for (int i = 0; i < kFrames; ++i) {
                auto s = ch.send(std::vector<std::uint8_t>(1 << 20, static_cast<std::uint8_t>(i)));
                // Ends the thread at the first failed send and hands its status to the test, which
                // compares the text of the error.
                if (!s) return results[k].set_value(s);
                // Counted after the send returned, so a message still waiting for credit is not
                // included.
                ++sent;
            }
            results[k].set_value(Status{});
        });
    }
    auto sent_exactly = [&](int n) {
        const int got = count_within(sent, n);
        EXPECT_EQ(got, n) << "messages the senders got out";
        return got == n;
    };
    auto read_binaries = [&](int n) {
        for (int i = 0; i < n; ++i) {
            auto f = phone->read();
            if (!f || !f->binary) {
                ADD_FAILURE() << "expected " << n << " channel messages, got " << i << " and then "
                              << (f ? "a text frame: " + f->json.dump() : std::string("nothing"));
                return false;
            }
            EXPECT_EQ(f->bytes.size(), 1u << 20);
        }
        return true;
    };
    // No credit yet: the window's messages go out, then the senders wait
    // (nothing more arrives before an answer queued after them).
    ASSERT_TRUE(read_binaries(static_cast<int>(kChannelWindow)));
    ASSERT_TRUE(sent_exactly(static_cast<int>(kChannelWindow)));
    // An answer as the next frame proves that no further channel message was sent ahead of it.
    EXPECT_EQ(phone->call("echo")["t"], "answer");

    struct Step {
        const char* why;
        Json credit;
        int more;  // messages that may follow
    };
    // With a window of two the total goes from 2 to 2, 3 and 5: credit for channel 2 releases
    // nothing, one handled message makes room for one, and a grant of 1000 frees just the two in
    // flight.
    const Step steps[] = {
        {"credit for another channel", {{"t", "credit"}, {"channel", 2}, {"n", 1}}, 0},
        {"one handled", {{"t", "credit"}, {"channel", 1}, {"n", 1}}, 1},
        {"more credit than in flight opens the window no wider", {{"t", "credit"}, {"channel", 1}, {"n", 1000}},
         static_cast<int>(kChannelWindow)},
    };
    int total = static_cast<int>(kChannelWindow);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        phone->send_text(step.credit.dump());
        ASSERT_TRUE(read_binaries(step.more));
        total += step.more;
        ASSERT_TRUE(sent_exactly(total));
        EXPECT_EQ(phone->call("echo")["t"], "answer");
    }

    // Both senders are waiting for credit at this point, and nothing but the loss of the page can
    // wake them.
    phone->close_socket();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        auto future = results[k].get_future();
        const bool woke = future.wait_for(kStep) == std::future_status::ready;
        // The join below would otherwise wait for a thread that nobody wakes.
        if (!woke) session->close();  // free the waiter so the test can end
        senders.threads[static_cast<std::size_t>(k)].join();
        ASSERT_TRUE(woke) << "a sender still waits for credit " << kStep.count() << " s after the page closed";
        Status s = future.get();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "the page of window `phone` is gone");
    }
    // Neither sender got another message out between the last credit and the close.
    EXPECT_EQ(sent.load(), total);
    // What was queued for the page is dropped with it.
    EXPECT_EQ(session->queued_bytes(), 0u);
    EXPECT_FALSE(session->pop());
    // A later send fails at once as well; the channel does not fall back to waiting for credit.
    EXPECT_FALSE(ch.send(std::vector<std::uint8_t>{1}));
}

TEST_F(BridgeTest, MalformedCreditEndsTheConnection) {
    // In turn: no count, a negative channel, a count of 4294967296, which is one more than 32 bits
    // can hold, a channel given as text, and a stream request without an id.
    const char* bad[] = {
        R"({"t":"credit","channel":1})",
        R"({"t":"credit","channel":-1,"n":1})",
        R"({"t":"credit","channel":1,"n":4294967296})",
        R"({"t":"credit","channel":"1","n":1})",
        R"({"t":"stream"})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // A new page for each text, since the one before has lost its connection.
        auto phone = page("phone");
        phone->send_text(text);
        EXPECT_FALSE(phone->read());
    }
}

// ------------------------------------------------------------------ data stream

// The page's data stream as raw HTTP: the status, then its records.
class StreamClient {
public:
    // One record as decoded from the stream. The stream and the WebSocket are separate
    // connections, so arrival times say nothing about order between them; `texts_before` and
    // `socket_before` count the text frames and the channel messages that went over the WebSocket
    // ahead of this record.
    struct Record {
        std::uint32_t channel = 0;
        std::uint32_t texts_before = 0;
        std::uint32_t socket_before = 0;
        std::vector<std::uint8_t> bytes;
    };

    // The status of POST (or `method`) kStreamPath with these headers.
    // `after`: bytes sent in the same write right after the headers.
    int open(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers,
             const std::string& method = "POST", const std::vector<std::uint8_t>& after = {}) {
        socket_.connect(tcp::endpoint{net::ip::make_address("127.0.0.1"), port});
        std::string req = method + " " + std::string(kStreamPath) + " HTTP/1.1\r\n";
        // The headers are exactly those given, with nothing added but the length below, so a case
        // can leave out even Host.
        for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
        // The length is 0, so bytes from `after` are no body of the request but already belong to
        // what follows it on the connection.
        req += "Content-Length: 0\r\n\r\n";
        req.append(after.begin(), after.end());
        net::write(socket_.socket(), net::buffer(req));
        // The header may arrive in pieces, or together with the first records.
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return -1;
        }
        std::size_t end = pending_.find("\r\n\r\n");
        head_ = pending_.substr(0, end);
        // Whatever came after the header stays in `pending_`, where `read` takes it up as the
        // start of the records.
        pending_.erase(0, end + 4);
        // In `HTTP/1.1 200` the status starts at position 9 and is three digits long.
        return std::stoi(head_.substr(9, 3));
    }
    const std::string& head() const { return head_; }

    // The next record; none when the stream ended (or nothing came within
    // kStep, a failure).
    std::optional<Record> read() {
        // A record is a header with four numbers, at offsets 0, 4, 8 and 12 (payload size, channel
        // and the two counts), followed by the payload. Nothing is taken out of `pending_` until
        // the whole record is there.
        if (!need(kStreamRecordHeader)) return std::nullopt;
        auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            // `char` may be signed, so each byte is first made unsigned; 0x80 would otherwise
            // spread its sign over the upper bits. The lowest byte comes first.
            for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(pending_[at + i])) << (8 * i);
            return v;
        };
        std::uint32_t size = u32(0);
        if (!need(kStreamRecordHeader + size)) return std::nullopt;
        Record r{u32(4), u32(8), u32(12), {}};
        r.bytes.assign(pending_.begin() + kStreamRecordHeader, pending_.begin() + kStreamRecordHeader + size);
        // Removes this record alone; one read from the socket may have brought in the beginning of
        // the next.
        pending_.erase(0, kStreamRecordHeader + size);
        return r;
    }
    // Writes to the page's side of the connection (credit records).
    void write(const std::vector<std::uint8_t>& bytes) { net::write(socket_.socket(), net::buffer(bytes)); }
    void close() {
        beast::error_code ignored;
        socket_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket_.socket().close(ignored);
    }

private:
    // Reads on until at least `n` bytes are held. On false the bytes so far remain in `pending_`.
    bool need(std::size_t n) {
        while (pending_.size() < n) {
            if (!fill()) return false;
        }
        return true;
    }
    bool fill() {
        std::array<char, 65536> chunk;
        beast::error_code ec;
        std::size_t n = 0;
        bool done = false;
        socket_.async_read_some(net::buffer(chunk), [&](beast::error_code e, std::size_t got) {
            ec = e;
            n = got;
            done = true;
        });
        if (!run_step(ioc_, done, socket_)) {
            ADD_FAILURE() << "waited for stream bytes: nothing arrived within " << kStep.count() << " s ("
                          << pending_.size() << " bytes of a record held)";
            return false;
        }
        // The end of the stream is no failure here: some tests expect it, and the caller sees an
        // empty result.
        if (ec) return false;
        pending_.append(chunk.data(), n);
        return true;
    }

    net::io_context ioc_;
    beast::tcp_stream socket_{ioc_};
    std::string pending_;
    std::string head_;
};

// Adds the two steps by which a page gets a data stream: it asks over its WebSocket and receives a
// ticket, then opens a second connection whose headers carry the window's token and that ticket.
class StreamTest : public BridgeTest {
protected:
    // A page that asked for a stream: the reply with its ticket.
    Json ask(PageClient& client) {
        // The id is fixed and far above those the client counts up itself, so the reply cannot be
        // confused with the answer to a call.
        client.send_text(R"({"t":"stream","id":900})");
        Json reply = client.read_json();
        EXPECT_EQ(reply["t"], "stream");
        EXPECT_EQ(reply["id"], 900);
        return reply;
    }
    // A reply without a ticket gives an empty string, which then fails when the stream is opened.
    std::string ask_ticket(PageClient& client) { return ask(client).value("ticket", std::string()); }
    // The complete set that is accepted; tests take headers out or replace them by name.
    std::vector<std::pair<std::string, std::string>> stream_headers(const std::string& label, const std::string& ticket) {
        return {{"Host", host()}, {"Origin", origin()}, {"X-Orvane-Key", token(label)}, {"X-Orvane-Ticket", ticket}};
    }
};

TEST_F(StreamTest, TheStreamNeedsTheWindowsTokenItsTicketTheExactOriginAndHost) {
    auto phone = page("phone");
    auto settings = page("settings");
    const std::string ticket = ask_ticket(*phone);
    ASSERT_EQ(ticket.size(), 64u);
    const std::string settings_ticket = ask_ticket(*settings);
    std::string other_ticket = ticket;
    // One character is changed to another hex digit, so that length and form stay right.
    other_ticket[5] = other_ticket[5] == 'a' ? 'b' : 'a';
    using Headers = std::vector<std::pair<std::string, std::string>>;
    auto without = [&](const std::string& name) {
        Headers h = stream_headers("phone", ticket);
        std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
        return h;
    };
    // Takes the old value out first, so the request does not carry the same header twice.
    auto with = [&](const std::string& name, const std::string& value) {
        Headers h = without(name);
        h.emplace_back(name, value);
        return h;
    };
    struct Case {
        const char* why;
        Headers headers;
        std::string method;
        int status;
    };
    // Each row spoils one thing, and the rows for the other window use a token or ticket that is
    // valid in its own place, so the two have to match each other and not merely exist.
    const Case cases[] = {
        {"no token", without("X-Orvane-Key"), "POST", 403},
        {"wrong token", with("X-Orvane-Key", token("phone").substr(1) + "0"), "POST", 403},
        {"other window's token", with("X-Orvane-Key", token("settings")), "POST", 403},
        {"no ticket", without("X-Orvane-Ticket"), "POST", 403},
        {"wrong ticket", with("X-Orvane-Ticket", other_ticket), "POST", 403},
        {"other window's ticket", with("X-Orvane-Ticket", settings_ticket), "POST", 403},
        {"no Origin", without("Origin"), "POST", 403},
        {"Origin localhost", with("Origin", "http://localhost:" + std::to_string(port_)), "POST", 403},
        {"Origin null", with("Origin", "null"), "POST", 403},
        {"Host localhost", with("Host", "localhost:" + std::to_string(port_)), "POST", 403},
        {"GET", stream_headers("phone", ticket), "GET", 405},
    };
    for (const auto& c : cases) {
        StreamClient client;
        EXPECT_EQ(client.open(port_, c.headers, c.method), c.status) << c.why;
    }
    // None of the refusals used the ticket up; it opens one stream only.
    StreamClient accepted;
    // Uses the ticket that most rows above presented in vain. The client stays open to the end of
    // the test, as a stream that ends would take its page along.
    ASSERT_EQ(accepted.open(port_, stream_headers("phone", ticket)), 200);
    EXPECT_NE(accepted.head().find("Content-Type: application/octet-stream"), std::string::npos);
    StreamClient again;
    EXPECT_EQ(again.open(port_, stream_headers("phone", ticket)), 403);
    // The settings window's ticket still opens its own page's stream.
    StreamClient theirs;
    // Presented above with the wrong window's token, this ticket was refused but not spent.
    EXPECT_EQ(theirs.open(port_, stream_headers("settings", settings_ticket)), 200);
}

TEST_F(StreamTest, ChannelDataTakesTheStreamAndBothPathsCarryTheirPlaceInTheOrder) {
    auto phone = page("phone");
    phone->listen("stage");
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:3"}})["ok"], true);
    Channel ch = bound_channel();
    // Before the page asks for a stream, channel data rides the WebSocket.
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{1}));
    auto f = phone->read();
    ASSERT_TRUE(f && f->binary);
    EXPECT_EQ(f->bytes, (std::vector<std::uint8_t>{1}));
    Json reply = ask(*phone);
    // From the request on, each text frame says in `b` how many channel messages were sent before
    // it; one had gone out here.
    EXPECT_EQ(reply["b"], 1) << "text frames count the channel messages before them once asked";
    // Asked, not yet open: still the WebSocket.
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{1, 1}));
    f = phone->read();
    ASSERT_TRUE(f && f->binary);
    EXPECT_EQ(f->bytes, (std::vector<std::uint8_t>{1, 1}));
    // Two messages have filled the window. Without this credit the sends below would block the
    // test's own thread.
    phone->send_text(Json{{"t", "credit"}, {"channel", 3}, {"n", 2}}.dump());
    StreamClient stream;
    ASSERT_EQ(stream.open(port_, stream_headers("phone", reply["ticket"])), 200);

    ASSERT_TRUE(app().emit_text_to("phone", "stage", "one"));
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{2, 2}));
    ASSERT_TRUE(app().emit_text_to("phone", "stage", "two"));
    ASSERT_TRUE(app().emit_text_to("phone", "stage", "three"));
    // An empty message still makes a record, one that consists of its header alone.
    ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{}));

    // Text frames so far: the subscription, the bind answer, the ticket, "one";
    // the WebSocket carried two channel messages, which the stream's must
    // wait for (a stream that opens mid-run overtakes the WebSocket).
    struct Want {
        std::vector<std::uint8_t> bytes;
        std::uint32_t texts_before;
    };
    // The subscription, the bind answer, the ticket and `one` are the 4 texts before the first
    // record; `two` and `three` make it 6 before the second.
    const Want records[] = {{{2, 2}, 4}, {{}, 6}};
    for (const auto& want : records) {
        auto r = stream.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->channel, 3u);
        EXPECT_EQ(r->bytes, want.bytes);
        EXPECT_EQ(r->texts_before, want.texts_before);
        // Stays at 2 for both records, because channel data no longer takes the WebSocket once the
        // stream is open.
        EXPECT_EQ(r->socket_before, 2u);
    }
    auto staged = [](int b, const char* text) {
        return Json{{"b", b}, {"t", "event"}, {"event", "stage"}, {"payload", text}};
    };
    // `one` follows the two messages on the WebSocket, so `b` is 2; the record sent next makes it
    // 3 for `two` and `three`. Together with the counts in the records a page can restore the
    // order across both connections.
    EXPECT_EQ(phone->read_json(), staged(2, "one"));
    EXPECT_EQ(phone->read_json(), staged(3, "two"));
    EXPECT_EQ(phone->read_json(), staged(3, "three"));

    // The page leaving ends its stream, and every send fails.
    phone->close_socket();
    EXPECT_FALSE(stream.read());
    // Closing the WebSocket is enough: the channel fails although the test never closed the stream
    // itself.
    EXPECT_FALSE(ch.send(std::vector<std::uint8_t>{1}));
}

TEST_F(StreamTest, CreditRecordsOnTheStreamsConnectionLetTheSenderOn) {
    auto phone = page("phone");
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:5"}})["ok"], true);
    Channel ch = bound_channel();
    StreamClient stream;
    ASSERT_EQ(stream.open(port_, stream_headers("phone", ask_ticket(*phone))), 200);
    std::atomic<int> sent{0};
    Senders senders{app_->router().pages_of("phone").at(0), {}};
    senders.threads.emplace_back([&] {
        // Six messages against a window of two, so the sender has to be let on four times.
        for (std::uint8_t i = 0; i < 6; ++i) {
            if (!ch.send(std::vector<std::uint8_t>{i})) return;
            ++sent;
        }
    });
    auto sent_within = [&](int n) { return count_within(sent, n); };
    ASSERT_EQ(sent_within(static_cast<int>(kChannelWindow)), static_cast<int>(kChannelWindow))
        << "messages sent before any credit";
    // Credit for another channel, then one record split across two writes,
    // then two in one write: each handled message lets one more go.
    stream.write({9, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(phone->call("echo")["t"], "answer");
    // A credit record is a channel and a count of four bytes each, lowest byte first. The one just
    // written names channel 9, and the sender on channel 5 stays where it is.
    EXPECT_EQ(sent.load(), static_cast<int>(kChannelWindow));
    stream.write({5, 0, 0});
    // Completes the eight bytes begun by the write before: channel 5, count 1. The bridge has to
    // keep the first three until these arrive.
    stream.write({0, 1, 0, 0, 0});
    ASSERT_EQ(sent_within(3), 3) << "messages sent after a record split across two writes";
    stream.write({5, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0});
    // Two records of one credit each take the count from 3 to 5; handling just the first would
    // leave it at 4.
    ASSERT_EQ(sent_within(5), 5) << "messages sent after two records in one write";
    EXPECT_EQ(phone->call("echo")["t"], "answer");
    EXPECT_EQ(sent.load(), 5);
    stream.write({5, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_EQ(sent_within(6), 6);
    // All six sends have returned, so the join cannot block.
    senders.threads[0].join();
    // The stream is read only now. The sender was let on by credit records alone, and the records
    // still come in the order sent.
    for (std::uint8_t i = 0; i < 6; ++i) {
        auto r = stream.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bytes, std::vector<std::uint8_t>{i});
    }
}

// A page may grant credit in the very packet that asks for the stream: what
// follows the request's headers is credit records like any later ones.
TEST_F(StreamTest, CreditSentWithTheStreamRequestCounts) {
    auto phone = page("phone");
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:5"}})["ok"], true);
    Channel ch = bound_channel();
    const std::string ticket = ask_ticket(*phone);
    // The window's messages ride the WebSocket while no stream is open.
    for (std::uint8_t i = 0; i < kChannelWindow; ++i) {
        // No credit is given back in this loop, although the page reads the messages: reading
        // alone does not reopen the window.
        ASSERT_TRUE(ch.send(std::vector<std::uint8_t>{i}));
        auto f = phone->read();
        ASSERT_TRUE(f && f->binary) << "message " << int(i) << " of the window";
    }
    std::atomic<int> sent{0};
    Senders senders{app_->router().pages_of("phone").at(0), {}};
    // The window is full when this thread starts, so its first send waits until the stream's
    // request brings credit.
    senders.threads.emplace_back([&] {
        for (std::uint8_t i = 0; i < 3; ++i) {
            if (!ch.send(std::vector<std::uint8_t>{static_cast<std::uint8_t>(10 + i)})) return;
            ++sent;
        }
    });
    // Both handled, told with the request: one record whole, one split
    // across this write and the next.
    StreamClient stream;
    // Of the 11 bytes after the headers, the first eight are a whole record for channel 5 with
    // count 1; the last three begin a second one.
    ASSERT_EQ(stream.open(port_, stream_headers("phone", ticket), "POST", {5, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0}), 200);
    auto r = stream.read();
    ASSERT_TRUE(r) << "the credit sent with the request let no message go";
    EXPECT_EQ(r->bytes, std::vector<std::uint8_t>{10});
    // The remaining five bytes of the split record, which now lets the second message go.
    stream.write({0, 1, 0, 0, 0});
    r = stream.read();
    ASSERT_TRUE(r) << "the record split across the request and a later write let no message go";
    EXPECT_EQ(r->bytes, std::vector<std::uint8_t>{11});
    EXPECT_EQ(phone->call("echo")["t"], "answer");
    // The sender has a third message ready, but two credits have been given and two messages have
    // gone.
    EXPECT_EQ(sent.load(), 2) << "more went than the credit allowed";
    stream.write({5, 0, 0, 0, 1, 0, 0, 0});
    r = stream.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes, std::vector<std::uint8_t>{12});
    // The third credit let the last send return, so the thread is finished or about to be.
    senders.threads[0].join();
}

TEST_F(StreamTest, AStreamThatEndsTakesItsPageWithIt) {
    auto phone = page("phone");
    ASSERT_EQ(phone->call("bind", {{"channel", "__CHANNEL__:1"}})["ok"], true);
    Channel ch = bound_channel();
    {
        StreamClient stream;
        ASSERT_EQ(stream.open(port_, stream_headers("phone", ask_ticket(*phone))), 200);
        // Just the stream's connection is cut here; the WebSocket is left open on the page's side.
        stream.close();
    }
    // With the stream gone the bridge ends the WebSocket as well, and does not return to sending
    // channel data over it.
    EXPECT_FALSE(phone->read());  // the WebSocket ends too
    EXPECT_FALSE(ch.send(std::vector<std::uint8_t>{1}));
}

}  // namespace
