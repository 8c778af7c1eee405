#include "shell/bridge/bridge_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/os.hpp"
#include "shell/page_router.hpp"

namespace orvane::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A request over this or the body limit fails the read, and HttpSession::on_read then drops the
// connection without an answer.
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;
// Restarted before each request, so it also bounds how long a kept-alive connection may sit idle;
// the WebSocket handshake uses it too.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// Two windows need a handful of connections; beyond this a local process is
// only trying to starve the bridge.
constexpr std::size_t kMaxConnections = 64;
// Out of descriptors, accept fails at once until a connection goes: wait
// before trying again instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The result points into the request it was taken from and must not outlive it.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// On every answer: no type sniffing, nothing cached, no referrer to elsewhere.
void set_common_headers(Response& res) {
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.set("Referrer-Policy", "no-referrer");
}

// The token offered in Sec-WebSocket-Protocol ("orvane, k.<token>"), if any.
std::optional<std::string> offered_token(std::string_view header, bool& has_orvane) {
    // Each further "k." item overwrites this, so the last one wins.
    std::optional<std::string> token;
    has_orvane = false;
    std::size_t pos = 0;
    // With <= an empty header or tail still gives one empty item, which matches nothing. "orvane,
    // k.abc" has its comma at 6: the items are "orvane" and " k.abc", trimmed to "k.abc", which
    // gives "abc". Then comma is 13, the size, and pos becomes 14, which ends the loop.
    while (pos <= header.size()) {
        std::size_t comma = header.find(',', pos);
        if (comma == std::string_view::npos) comma = header.size();
        std::string_view item = header.substr(pos, comma - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        // A bare "k." carries no token and is passed over like an unknown item.
        if (item == "orvane") has_orvane = true;
        else if (item.size() > 2 && item.substr(0, 2) == "k.") token = std::string(item.substr(2));
        pos = comma + 1;
    }
    return token;
}

}  // namespace

// Sessions and the accept handler reach this through raw pointers, so it must stay in place for as
// long as the loop runs.
struct BridgeServer::Impl {
    // Declared first because the acceptor and the timer are built on it and must be destroyed
    // before it. The loop thread and the pages' wake callbacks share it, so a late post still
    // finds a context.
    std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
    tcp::acceptor acceptor{*ioc};
    net::steady_timer backoff{*ioc};
    // Open connections; each session holds one count (ConnectionSlot).
    std::shared_ptr<std::atomic<std::size_t>> connections = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread thread;
    // Not owned; set by start() before the loop thread exists, and used by the sessions for as
    // long as that thread runs.
    PageRouter* router = nullptr;
    std::uint16_t port = 0;
    std::string host;    // "127.0.0.1:PORT"
    std::string origin;  // "http://127.0.0.1:PORT"
    std::string ipc;     // "ws://127.0.0.1:PORT"

    void accept();
    Response serve(const Request& req) const;
};

namespace {

// One open connection as counted by the server; moves from the HTTP session
// to the WebSocket session of the same connection.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
    // Moving empties the other's pointer, so the count goes down once per connection however often
    // the slot changes hands.
    ConnectionSlot(ConnectionSlot&& other) noexcept = default;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (count_) --*count_;
    }

private:
    // Shared because sessions held by pending handlers are destroyed with the io_context, after
    // Impl has already let go of its own pointer to the counter.
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// The WebSocket of one window. writing_ keeps a single frame write outstanding, which Beast
// requires, and closing_ stops new frames once the connection is on its way down. Both are touched
// on the loop thread only.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(BridgeServer::Impl* server, beast::tcp_stream stream, std::string label, ConnectionSlot slot)
        : server_(server), ws_(std::move(stream)), label_(std::move(label)), slot_(std::move(slot)) {}

    void run(Request req) {
        websocket::stream_base::timeout opt{};
        opt.handshake_timeout = kRequestTimeout;
        // A page may stay silent for as long as it likes, so only the handshake is timed and no
        // pings are needed.
        opt.idle_timeout = websocket::stream_base::none();
        opt.keep_alive_pings = false;
        ws_.set_option(opt);
        // A longer message fails the read, which ends the session through finish().
        ws_.read_message_max(kMaxPageMessageBytes);
        ws_.auto_fragment(false);
        // upgrade() has already seen "orvane" among the offered subprotocols. A browser drops a
        // connection whose answer names one it did not offer; the token item is not echoed.
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) {
                res.set(http::field::sec_websocket_protocol, "orvane");
                res.set(http::field::server, "orvane");  // not the library and its version
            }));
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

private:
    void on_accept(beast::error_code ec) {
        // Nothing is attached yet, so letting go of the last pointer to the session is all the
        // cleanup needed.
        if (ec) return;
        page_ = server_->router->attach(label_);
        // The router has no page for this label. No read is started, and write_next() does nothing
        // while page_ is null.
        if (!page_) {
            ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
            return;
        }
        // Weak because the callback goes to the page, which this session holds: a strong pointer
        // could make the two keep each other alive.
        std::weak_ptr<WsSession> weak = shared_from_this();
        auto ioc = server_->ioc;
        page_->set_wake([weak, ioc] {
            // Whichever thread wakes the page, the write happens on the loop thread, so the
            // session's fields need no lock.
            net::post(*ioc, [weak] {
                if (auto self = weak.lock()) self->write_next();
            });
        });
        read();
        // Frames queued before the wake callback was set are picked up here.
        write_next();
    }

    void read() {
        // Started again only after on_read has handled the message, so messages reach the router
        // one at a time and in order.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); });
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) return finish();
        // A flat_buffer is contiguous, so one view covers the whole message; it is valid only
        // until the consume below.
        auto data = buffer_.cdata();
        Status s;
        if (ws_.got_text()) {
            s = server_->router->on_text(page_, std::string_view(static_cast<const char*>(data.data()), data.size()));
        } else {
            s = server_->router->on_binary(
                page_, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size()));
        }
        // Must follow the router call, which reads these bytes. Without it the next message would
        // be appended to this one.
        buffer_.consume(buffer_.size());
        if (!s) {
            // A page that breaks the protocol loses its connection.
            closing_ = true;
            server_->router->detach(page_);
            // No further read is started: async_close itself reads on, discarding data, until the
            // peer's close frame arrives.
            ws_.async_close(websocket::close_reason(websocket::close_code::policy_error),
                            [self = shared_from_this()](beast::error_code) {});
            return;
        }
        read();
    }

    // Sends at most one frame. on_write calls it again, so a queue drains frame by frame, and an
    // empty queue rests until the next wake.
    void write_next() {
        if (closing_ || !page_) return;
        if (page_->closed()) {
            // A write still pending is to a page that stopped reading (its
            // queue overflowed): drop the connection; a close frame would
            // wait behind that write.
            if (writing_) return finish();
            closing_ = true;
            ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
            return;
        }
        if (writing_) return;
        auto frame = page_->pop();
        if (!frame) return;
        writing_ = true;
        // async_write keeps only references to the bytes, so the frame has to live in the session
        // until on_write.
        current_ = std::move(*frame);
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); };
        if (current_.binary) {
            ws_.binary(true);
            // Header and payload leave as one message without being copied together.
            std::array<net::const_buffer, 2> parts{net::buffer(current_.header), net::buffer(current_.payload)};
            ws_.async_write(parts, std::move(done));
        } else {
            ws_.text(true);
            ws_.async_write(net::buffer(current_.text), std::move(done));
        }
    }

    void on_write(beast::error_code ec) {
        // Cleared first, or the write_next() below would return at once.
        writing_ = false;
        // Reported for a failed write too, and before current_ is reset, since the size is taken
        // from it.
        page_->written(current_.bytes());
        current_ = OutFrame{};
        if (ec) return finish();
        write_next();
    }

    // The cancelled read and write each report an error and may lead here again, so detach can be
    // called more than once for the same page.
    void finish() {
        if (page_) server_->router->detach(page_);
        closing_ = true;
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        // Cancelled first: Wine's closesocket leaves a socket with a write
        // pending open until that write completes, which a page that stopped
        // reading never lets happen.
        socket.cancel(ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    BridgeServer::Impl* server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string label_;
    // Given back when the session is destroyed, so a closing connection counts until its last
    // handler is gone.
    ConnectionSlot slot_;
    std::shared_ptr<PageSession> page_;
    beast::flat_buffer buffer_;
    OutFrame current_;
    bool writing_ = false;
    bool closing_ = false;
};

// A page's data stream: one long response whose body carries the page's
// channel messages as records (page_protocol.hpp) until either side ends it.
// The page reads it with a BYOB reader straight into each message's buffer.
class StreamSession : public std::enable_shared_from_this<StreamSession> {
public:
    // `early` holds what the page sent after the request's headers, read
    // along with them: credit records like any that follow.
    StreamSession(BridgeServer::Impl* server, beast::tcp_stream stream, std::shared_ptr<PageSession> page,
                  ConnectionSlot slot, std::vector<std::uint8_t> early)
        : server_(server), stream_(std::move(stream)), page_(std::move(page)), slot_(std::move(slot)),
          early_(std::move(early)) {}

    void run() {
        std::weak_ptr<StreamSession> weak = shared_from_this();
        auto ioc = server_->ioc;
        head_ =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nServer: orvane\r\n"
            "Connection: close\r\n\r\n";
        writing_ = true;
        net::async_write(stream_.socket(), net::buffer(head_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->finish();
            self->write_next();
        });
        for (std::size_t at = 0; at < early_.size();) {
            const std::size_t n = std::min(early_.size() - at, credit_.size() - credit_held_);
            std::memcpy(credit_.data() + credit_held_, early_.data() + at, n);
            credit_held_ += n;
            at += n;
            grant_held_records();
        }
        early_ = {};
        read_credit();
        page_->attach_stream([weak, ioc] {
            net::post(*ioc, [weak] {
                if (auto self = weak.lock()) self->write_next();
            });
        });
    }

private:
    // The page may grant credit on this connection (a reader of its own, as
    // the GTK backend's extension, skips the engine's WebSocket); its end
    // shows as the end of the connection.
    void read_credit() {
        stream_.socket().async_read_some(
            net::buffer(credit_.data() + credit_held_, credit_.size() - credit_held_),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                if (ec) return self->finish();
                self->credit_held_ += n;
                self->grant_held_records();
                self->read_credit();
            });
    }

    // Grants every whole record held and keeps the part of one that follows.
    void grant_held_records() {
        std::size_t at = 0;
        for (; credit_held_ - at >= kStreamCreditRecord; at += kStreamCreditRecord) {
            const std::uint8_t* p = credit_.data() + at;
            auto u32 = [p](int i) {
                return std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 | std::uint32_t(p[i + 2]) << 16 |
                       std::uint32_t(p[i + 3]) << 24;
            };
            page_->grant(u32(0), u32(4));
        }
        std::memmove(credit_.data(), credit_.data() + at, credit_held_ - at);
        credit_held_ -= at;
    }

    void write_next() {
        if (done_ || writing_) return;
        // This protocol has no close frame, so ending the connection is how the page learns of the
        // end.
        if (page_->closed()) return finish();
        auto frame = page_->pop_binary();
        if (!frame) return;
        writing_ = true;
        current_ = std::move(*frame);
        // Little-endian, the reverse of u32 above: 261 is stored as 5, 1, 0, 0.
        auto put = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) record_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        // Record layout: payload size at 0, channel at 4, texts_before at 8, socket_before at 12.
        // The reader needs the size to find the next record.
        put(0, static_cast<std::uint32_t>(current_.payload.size()));
        put(4, current_.channel);
        put(8, static_cast<std::uint32_t>(current_.texts_before));
        put(12, static_cast<std::uint32_t>(current_.socket_before));
        // record_ and current_ are only referenced by the write, so neither may change until its
        // handler clears writing_.
        std::array<net::const_buffer, 2> parts{net::buffer(record_), net::buffer(current_.payload)};
        net::async_write(stream_.socket(), parts, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            self->page_->written(self->current_.bytes());
            self->current_ = OutFrame{};
            if (ec) return self->finish();
            self->write_next();
        });
    }

    // Messages taken for a stream that broke never reach the page and their
    // credit never comes back: the page is gone as far as its channels go.
    void finish() {
        // A failing read and a failing write both end here, and closing the socket makes the other
        // one fail; only the first call detaches.
        if (done_) return;
        done_ = true;
        server_->router->detach(page_);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    BridgeServer::Impl* server_;
    beast::tcp_stream stream_;
    std::shared_ptr<PageSession> page_;
    ConnectionSlot slot_;
    std::string head_;
    std::vector<std::uint8_t> early_;
    std::array<std::uint8_t, kStreamRecordHeader> record_{};
    std::array<std::uint8_t, 64 * kStreamCreditRecord> credit_{};
    std::size_t credit_held_ = 0;
    OutFrame current_;
    bool writing_ = false;
    bool done_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(BridgeServer::Impl* server, tcp::socket socket, ConnectionSlot slot)
        : server_(server), stream_(std::move(socket)), slot_(std::move(slot)) {}

    void run() { read(); }

private:
    void read() {
        // A Beast parser serves a single message, so each request gets a new one. buffer_ stays,
        // as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // Covers a client that hung up, the timeout and malformed or oversized requests alike.
        if (ec) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        Request req = parser_->release();
        // Every request names the bridge itself: another Host is a name that
        // merely resolves here (DNS rebinding), so nothing is served to it.
        if (sv(req[http::field::host]) != server_->host) return refuse(http::status::forbidden, req);
        // Comes before the path checks, so an upgrade request never reaches the stream or the
        // pages.
        if (websocket::is_upgrade(req)) return upgrade(std::move(req));
        if (sv(req.target()) == kStreamPath) return open_stream(req);
        write(server_->serve(req));
    }

    // Same admission as the WebSocket (exact Origin, the window's token) plus
    // the single-use ticket the page got on that WebSocket, which names the
    // page of that window.
    void open_stream(const Request& req) {
        if (req.method() != http::verb::post) return refuse(http::status::method_not_allowed, req);
        if (sv(req[http::field::origin]) != server_->origin) return refuse(http::status::forbidden, req);
        auto label = server_->router->label_for_token(sv(req["X-Orvane-Key"]));
        if (!label) return refuse(http::status::forbidden, req);
        auto page = server_->router->claim_stream(*label, sv(req["X-Orvane-Ticket"]));
        if (!page) return refuse(http::status::forbidden, req);
        stream_.expires_never();
        auto held = buffer_.cdata();
        const auto* early = static_cast<const std::uint8_t*>(held.data());
        std::make_shared<StreamSession>(server_, std::move(stream_), std::move(page), std::move(slot_),
                                        std::vector<std::uint8_t>(early, early + held.size()))
            ->run();
    }

    void upgrade(Request req) {
        // The page API opens exactly this path; nothing rides along in a query.
        if (sv(req.target()) != kIpcPath) return refuse(http::status::not_found, req);
        if (sv(req[http::field::origin]) != server_->origin) return refuse(http::status::forbidden, req);
        bool has_orvane = false;
        auto token = offered_token(sv(req[http::field::sec_websocket_protocol]), has_orvane);
        std::optional<std::string> label;
        if (token) label = server_->router->label_for_token(*token);
        // Both parts are needed: the plain "orvane" item, which the handshake answers with, and a
        // token the router knows.
        if (!has_orvane || !label) return refuse(http::status::forbidden, req);
        // The WebSocket stream has timeouts of its own; the request timer left running would cut
        // the connection 30 seconds after the read began.
        stream_.expires_never();
        std::make_shared<WsSession>(server_, std::move(stream_), std::move(*label), std::move(slot_))
            ->run(std::move(req));
    }

    void refuse(http::status status, const Request& req) {
        Response res{status, req.version()};
        set_common_headers(res);
        res.set(http::field::content_type, "text/plain");
        res.body() = status == http::status::not_found            ? "not found\n"
                     : status == http::status::method_not_allowed ? "method not allowed\n"
                                                                   : "forbidden\n";
        // A refused client must connect again: write() shuts the sending side once the answer is
        // out.
        res.keep_alive(false);
        res.prepare_payload();
        write(std::move(res));
    }

    void write(Response res) {
        // async_write only refers to the message, so the handler holds it until the write has
        // ended.
        auto owned = std::make_shared<Response>(std::move(res));
        bool keep = owned->keep_alive();
        http::async_write(stream_, *owned, [self = shared_from_this(), owned, keep](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (keep) return self->read();
            beast::error_code ignored;
            // Only the sending side is shut, so the client can still read the whole answer; the
            // socket closes when the session is destroyed.
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    BridgeServer::Impl* server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    // Optional so that read() can rebuild it in place for each request.
    std::optional<http::request_parser<http::string_body>> parser_;
    ConnectionSlot slot_;
};

}  // namespace

// Keeps one accept outstanding: the handler calls this again at its end, or from the timer after a
// backoff.
void BridgeServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // The acceptor was cancelled or closed, so the chain ends. Errors not named below
            // concern a single connection attempt, and accepting goes on at once.
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            if (ec == beast::errc::too_many_files_open || ec == beast::errc::too_many_files_open_in_system ||
                ec == beast::errc::not_enough_memory || ec == net::error::no_buffer_space) {
                backoff.expires_after(kAcceptBackoff);
                backoff.async_wait([this](beast::error_code wait_ec) {
                    if (!wait_ec) accept();
                });
                return;
            }
        } else if (connections->load() >= kMaxConnections) {
            // With 64 connections open the next is accepted and closed unanswered, rather than
            // left waiting in the listen queue.
            beast::error_code ignored;
            socket.close(ignored);
        } else if (!os::keep_socket_from_children(std::intptr_t(socket.native_handle()))) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            beast::error_code ignored;
            // Sends small frames at once instead of holding them back to be joined. A failure
            // costs only delay, so it is ignored.
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(this, std::move(socket), ConnectionSlot(connections))->run();
        }
        accept();
    });
}

Response BridgeServer::Impl::serve(const Request& req) const {
    Response res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    set_common_headers(res);
    // Moves res out, so each path calls it once, as its last step. For HEAD the length of the body
    // is announced but the body is left out, which is why the length is set by hand.
    auto finish = [&](http::status status, std::string_view type, std::string body) {
        res.result(status);
        res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
        std::size_t size = body.size();
        if (req.method() != http::verb::head) res.body() = std::move(body);
        res.content_length(size);
        return std::move(res);
    };
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        res.set(http::field::allow, "GET, HEAD");
        return finish(http::status::method_not_allowed, "text/plain", "method not allowed\n");
    }
    std::string_view target = sv(req.target());
    // "/a.html?x=1" becomes "/a.html"; without either sign find_first_of gives npos and the target
    // stays whole.
    target = target.substr(0, target.find_first_of("?#"));
    const AppContext& ctx = router->context();
    // Tested before the asset table, so the script wins over an asset with the same path.
    if (target == kPageApiPath) return finish(http::status::ok, "text/javascript", std::string(ctx.page_api_script));
    auto key = resolve_page_key(ctx.assets, target);
    if (!key) return finish(http::status::not_found, "text/plain", "not found\n");
    // Dereferenced below without a check: this relies on resolve_page_key giving only keys that
    // the table holds.
    const PageEntry* entry = ctx.assets.find(*key);
    auto body = unpack_page(*entry);
    if (!body) return finish(http::status::internal_server_error, "text/plain", body.error() + "\n");
    if (is_html_key(*key)) {
        // Uses ipc, which carries the port and so is known only after start().
        res.set("Content-Security-Policy", csp_header(ctx.config.csp, ipc, ctx.assets, *key));
        if (ctx.config.global_page_api) *body = inject_page_api(*body);
    }
    return finish(http::status::ok, content_type_for(*key), std::move(*body));
}

BridgeServer::BridgeServer() : impl_(std::make_unique<Impl>()) {}

// A std::thread destroyed while still joinable ends the program, so the loop has to be joined
// first.
BridgeServer::~BridgeServer() { stop(); }

Status BridgeServer::start(PageRouter& router) {
    impl_->router = &router;
    beast::error_code ec;
    // Port 0 lets the system pick a free one; it is read back after the bind.
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol(), ec);
    // Asio opens sockets inheritable; the program's children (the emulator
    // above all, which may outlive it) must not keep the port or the pages'
    // connections open.
    if (!ec && !os::keep_socket_from_children(std::intptr_t(impl_->acceptor.native_handle())))
        return err("loopback listen failed: the socket cannot be kept from child processes");
    // Each step is skipped once ec is set, so the message below tells of the first failure.
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return err("loopback listen failed: " + ec.message());
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->host = "127.0.0.1:" + std::to_string(impl_->port);
    impl_->origin = "http://" + impl_->host;
    impl_->ipc = "ws://" + impl_->host;
    // Queued before the thread starts: run() returns at once when the context has no work.
    impl_->accept();
    auto ioc = impl_->ioc;
    impl_->thread = std::thread([ioc] {
        // An exception from a handler leaves run() without stopping the context, so it is logged
        // and run() entered again. A normal return ends the thread.
        for (;;) {
            try {
                ioc->run();
                return;
            } catch (const std::exception& e) {
                std::cerr << "orvane: page bridge: " << e.what() << std::endl;
            }
        }
    });
    return {};
}

// Empty before start() has bound the port, as is ipc_origin(); port() is 0 until then.
std::string BridgeServer::origin() const { return impl_->origin; }
std::string BridgeServer::ipc_origin() const { return impl_->ipc; }
std::uint16_t BridgeServer::port() const { return impl_->port; }

void BridgeServer::stop() {
    // Never started or already stopped, so the destructor may follow an explicit stop().
    if (!impl_->thread.joinable()) return;
    impl_->ioc->stop();
    // Must not be reached from a handler of the loop, as a thread cannot join itself.
    impl_->thread.join();
    // The loop no longer runs: nothing else touches the acceptor now. Pending
    // handlers (and the connections they hold) go with the io_context.
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
}

}  // namespace orvane::shell
