// The web-process extension of the GTK backend's web views (web_extension.hpp):
// a page's data stream read natively, each record handed to the page as a
// Uint8Array that JavaScriptCore allocated (WebKit refuses array buffers over
// memory it did not allocate), filled with one copy.
//
// Each stream has a reader thread that connects, sends the request and reads
// the records with blocking GIO calls (all cancellable). Records go to the
// page on the web process's main context at idle priority: WebKit runs its
// own work on that loop, and a stream that never lets it go starves it. The
// bridge's credit bounds what waits here (a few messages per channel).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/gtk/web_extension/web_extension.hpp"
#include "shell/page_assets.hpp"
#include "shell/page_protocol.hpp"

namespace {

using orvane::shell::kStreamCreditRecord;
using orvane::shell::kStreamPath;
using orvane::shell::kStreamRecordHeader;
using namespace orvane::shell::gtkb;

// Far beyond any picture (1080 x 2400 RGBA is 10 MB): a length past it is a
// broken stream, not something to allocate.
constexpr std::uint32_t kMaxRecordBytes = 256u << 20;
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Tokens and tickets are 64 hex digits; anything else is not sent.
constexpr std::size_t kMaxKeyBytes = 128;

// The bridge this web process may read from (from the UI process).
std::string g_origin;  // "http://127.0.0.1:PORT"
std::uint16_t g_port = 0;

// "http://127.0.0.1:PORT" with a port of 1 to 65535, nothing else.
bool parse_origin(std::string_view origin, std::uint16_t& port) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!origin.starts_with(prefix)) return false;
    std::string_view digits = origin.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// "scheme://host[:port]" of a URI.
std::string_view origin_of(std::string_view uri) {
    auto scheme = uri.find("://");
    if (scheme == std::string_view::npos) return {};
    auto end = uri.find_first_of("/?#", scheme + 3);
    return uri.substr(0, end == std::string_view::npos ? uri.size() : end);
}

bool sendable(std::string_view text) {
    if (text.empty() || text.size() > kMaxKeyBytes) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::uint32_t u32_at(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct Record {
    std::uint32_t channel = 0;
    std::uint32_t texts = 0;
    std::uint32_t ws_before = 0;
    std::vector<std::uint8_t> bytes;
};

// What the reader thread and the main context share.
class Mailbox {
public:
    Mailbox() : cancel_(g_cancellable_new()) {}
    ~Mailbox() {
        g_object_unref(cancel_);
        if (socket_) g_object_unref(socket_);
    }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    GCancellable* cancellable() const { return cancel_; }

    // Reader side: the connection is open; credit may go through it.
    void connected(GSocket* socket) {
        std::lock_guard lock(mutex_);
        socket_ = G_SOCKET(g_object_ref(socket));
    }
    // Reader side. Each returns whether the main context must be woken.
    bool put(Record r) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(r));
        return wake_locked();
    }
    bool end(std::string reason) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        reason_ = std::move(reason);
        return wake_locked();
    }
    // A buffer of `size` bytes, reusing one the page is done with.
    std::vector<std::uint8_t> buffer(std::size_t size) {
        std::vector<std::uint8_t> b;
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                b = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        b.resize(size);
        return b;
    }

    // Main side: the next record, else whether the stream has ended (and
    // why). Clears the wake flag when nothing is left.
    enum class Next { record, ended, empty };
    Next take(Record& out, std::string& reason) {
        std::lock_guard lock(mutex_);
        if (!records_.empty()) {
            out = std::move(records_.front());
            records_.pop_front();
            return Next::record;
        }
        if (ended_) {
            reason = reason_;
            return Next::ended;
        }
        woken_ = false;
        return Next::empty;
    }
    bool more() {
        std::lock_guard lock(mutex_);
        if (!records_.empty() || ended_) return true;
        woken_ = false;
        return false;
    }
    void recycle(std::vector<std::uint8_t> b) {
        std::lock_guard lock(mutex_);
        if (spare_.size() < 2) spare_.push_back(std::move(b));
    }
    // Main side: grants the page's credit on the stream's own connection,
    // never waiting; false when it cannot (not connected yet, ended, or the
    // socket's buffer full), and the page grants it on its WebSocket.
    bool credit(std::uint32_t channel, std::uint32_t count) {
        std::lock_guard lock(mutex_);
        if (!socket_ || ended_) return false;
        std::uint8_t record[kStreamCreditRecord];
        for (int i = 0; i < 4; ++i) {
            record[i] = static_cast<std::uint8_t>(channel >> (8 * i));
            record[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
        gssize sent = g_socket_send_with_blocking(socket_, reinterpret_cast<const gchar*>(record), sizeof record, FALSE,
                                                  nullptr, nullptr);
        // Eight bytes go whole into a socket buffer with any room; a part
        // sent would break the records that follow, so the rest goes too.
        if (sent > 0 && sent < static_cast<gssize>(sizeof record)) {
            return g_socket_send_with_blocking(socket_, reinterpret_cast<const gchar*>(record) + sent,
                                               sizeof record - static_cast<gsize>(sent), TRUE, nullptr,
                                               nullptr) == static_cast<gssize>(sizeof record) - sent;
        }
        return sent == static_cast<gssize>(sizeof record);
    }

private:
    bool wake_locked() {
        if (woken_) return false;
        woken_ = true;
        return true;
    }

    GCancellable* cancel_;
    GSocket* socket_ = nullptr;
    std::mutex mutex_;
    std::deque<Record> records_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool ended_ = false;
    bool woken_ = false;
    std::string reason_;
};

// The reader thread's connection: the request, the response head, then
// exactly sized reads of the body.
class Connection {
public:
    explicit Connection(GCancellable* cancel) : cancel_(cancel) {}
    ~Connection() {
        if (conn_) {
            g_io_stream_close(G_IO_STREAM(conn_), nullptr, nullptr);
            g_object_unref(conn_);
        }
        if (error_) g_error_free(error_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and sends the request; "" or why it failed.
    std::string open(const std::string& key, const std::string& ticket) {
        GSocketClient* client = g_socket_client_new();
        GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", g_port);
        conn_ = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), cancel_, &error_);
        g_object_unref(address);
        g_object_unref(client);
        if (!conn_) return failure("cannot connect");
        g_socket_set_option(g_socket_connection_get_socket(conn_), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        std::string host = "127.0.0.1:" + std::to_string(g_port);
        std::string request = "POST " + std::string(kStreamPath) + " HTTP/1.1\r\nHost: " + host +
                              "\r\nOrigin: " + g_origin + "\r\nX-Orvane-Key: " + key +
                              "\r\nX-Orvane-Ticket: " + ticket + "\r\nContent-Length: 0\r\n\r\n";
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn_));
        if (!g_output_stream_write_all(out, request.data(), request.size(), nullptr, cancel_, &error_)) {
            return failure("cannot send the request");
        }
        // The response head; what follows it is the first of the body.
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxHeadBytes) return "refused: an oversized response head";
            char chunk[4096];
            gssize n = g_input_stream_read(in(), chunk, sizeof chunk, cancel_, &error_);
            if (n < 0) return failure("no response");
            if (n == 0) return "refused: the connection ended";
            head.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t end = head.find("\r\n\r\n") + 4;
        pending_ = head.substr(end);
        std::string status = head.substr(0, head.find("\r\n"));
        if (!status.starts_with("HTTP/1.1 200 ")) return "refused: " + status;
        return {};
    }

    // Exactly n bytes into `to`; false at the end of the stream or on error.
    bool read(std::uint8_t* to, std::size_t n) {
        std::size_t from_pending = std::min(n, pending_.size() - pending_at_);
        std::memcpy(to, pending_.data() + pending_at_, from_pending);
        pending_at_ += from_pending;
        if (from_pending == n) return true;
        gsize got = 0;
        return g_input_stream_read_all(in(), to + from_pending, n - from_pending, &got, cancel_, &error_) &&
               got == n - from_pending;
    }

    GSocket* socket() const { return g_socket_connection_get_socket(conn_); }

    std::string failure(const char* what) {
        std::string out = what;
        if (error_) out += std::string(": ") + error_->message;
        return out;
    }

private:
    GInputStream* in() { return g_io_stream_get_input_stream(G_IO_STREAM(conn_)); }

    GCancellable* cancel_;
    GSocketConnection* conn_ = nullptr;
    GError* error_ = nullptr;
    std::string pending_;
    std::size_t pending_at_ = 0;
};

class PageStreams;

// One open data stream of a page; lives on the main context.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    Stream(PageStreams* owner, JSCValue* on_message, JSCValue* on_end)
        : owner_(owner),
          on_message_(JSC_VALUE(g_object_ref(on_message))),
          on_end_(on_end ? JSC_VALUE(g_object_ref(on_end)) : nullptr),
          mailbox_(std::make_shared<Mailbox>()) {}
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

    void start(std::string key, std::string ticket) {
        std::weak_ptr<Stream> weak = weak_from_this();
        reader_ = std::thread([mailbox = mailbox_, weak, key = std::move(key), ticket = std::move(ticket)] {
            read_records(*mailbox, weak, key, ticket);
        });
    }

    // Stops reading (the reader thread is joined) and lets the page's
    // functions go; nothing more reaches the page.
    void close() {
        if (reader_.joinable()) {
            g_cancellable_cancel(mailbox_->cancellable());
            reader_.join();
        }
        if (on_message_) g_clear_object(&on_message_);
        if (on_end_) g_clear_object(&on_end_);
    }

private:
    static void read_records(Mailbox& mailbox, std::weak_ptr<Stream> weak, const std::string& key,
                             const std::string& ticket) {
        Connection conn(mailbox.cancellable());
        std::string failed = conn.open(key, ticket);
        if (!failed.empty()) return wake(mailbox.end(std::move(failed)), weak);
        mailbox.connected(conn.socket());
        for (;;) {
            std::uint8_t head[kStreamRecordHeader];
            if (!conn.read(head, sizeof head)) return wake(mailbox.end(conn.failure("ended")), weak);
            std::uint32_t size = u32_at(head);
            if (size > kMaxRecordBytes) return wake(mailbox.end("ended: a record over the size limit"), weak);
            Record r{u32_at(head + 4), u32_at(head + 8), u32_at(head + 12), mailbox.buffer(size)};
            if (!conn.read(r.bytes.data(), size)) return wake(mailbox.end(conn.failure("ended")), weak);
            wake(mailbox.put(std::move(r)), weak);
        }
    }

    // From the reader thread: has the main context hand over what is ready.
    static void wake(bool needed, const std::weak_ptr<Stream>& weak) {
        if (!needed) return;
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &Stream::hand_over, new std::weak_ptr<Stream>(weak),
                        [](gpointer p) { delete static_cast<std::weak_ptr<Stream>*>(p); });
    }

    // One record per turn of the loop, so WebKit's own work runs in between.
    static gboolean hand_over(gpointer data) {
        auto self = static_cast<std::weak_ptr<Stream>*>(data)->lock();
        if (!self || !self->on_message_) return G_SOURCE_REMOVE;
        Record r;
        std::string reason;
        switch (self->mailbox_->take(r, reason)) {
            case Mailbox::Next::empty:
                return G_SOURCE_REMOVE;
            case Mailbox::Next::ended:
                self->ended(reason);
                return G_SOURCE_REMOVE;
            case Mailbox::Next::record:
                self->deliver(r);
                self->mailbox_->recycle(std::move(r.bytes));
                break;
        }
        return self->on_message_ && self->mailbox_->more() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    void deliver(const Record& r) {
        // Held for the call: the page may start a new document meanwhile,
        // which closes this stream.
        auto* fn = JSC_VALUE(g_object_ref(on_message_));
        auto* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(fn)));
        JSCValue* bytes = jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, r.bytes.size());
        gsize length = 0;
        void* data = jsc_value_typed_array_get_data(bytes, &length);
        if (data && length == r.bytes.size()) std::memcpy(data, r.bytes.data(), length);
        JSCValue* result = jsc_value_function_call(fn, JSC_TYPE_VALUE, bytes, G_TYPE_UINT, r.channel, G_TYPE_UINT,
                                                   r.texts, G_TYPE_UINT, r.ws_before, G_TYPE_NONE);
        if (result) g_object_unref(result);
        g_object_unref(bytes);
        jsc_context_clear_exception(ctx);
        g_object_unref(ctx);
        g_object_unref(fn);
    }

    void ended(const std::string& reason);

    PageStreams* owner_;
    JSCValue* on_message_;
    JSCValue* on_end_;
    std::shared_ptr<Mailbox> mailbox_;
    std::thread reader_;
};

// The streams of one web page; a new document closes those of the last one.
class PageStreams {
public:
    ~PageStreams() { close_all(); }

    std::shared_ptr<Mailbox> open(JSCValue* on_message, JSCValue* on_end, std::string key, std::string ticket) {
        auto s = std::make_shared<Stream>(this, on_message, on_end);
        streams_.push_back(s);
        s->start(std::move(key), std::move(ticket));
        return s->mailbox();
    }
    void forget(Stream* s) {
        std::erase_if(streams_, [s](const std::shared_ptr<Stream>& p) { return p.get() == s; });
    }
    void close_all() {
        auto streams = std::move(streams_);
        streams_.clear();
        for (auto& s : streams) s->close();
    }

private:
    std::vector<std::shared_ptr<Stream>> streams_;
};

void Stream::ended(const std::string& reason) {
    JSCValue* on_end = on_end_ ? JSC_VALUE(g_object_ref(on_end_)) : nullptr;
    auto keep = shared_from_this();
    owner_->forget(this);
    close();
    if (on_end) {
        JSCContext* ctx = jsc_value_get_context(on_end);
        JSCValue* result = jsc_value_function_call(on_end, G_TYPE_STRING, reason.c_str(), G_TYPE_NONE);
        if (result) g_object_unref(result);
        jsc_context_clear_exception(ctx);
        g_object_unref(on_end);
    }
}

// The page's streams, made on first use; they close when the page goes.
const std::shared_ptr<PageStreams>& streams_of(WebKitWebPage* page) {
    static constexpr const char* key = "orvane-page-streams";
    auto* streams = static_cast<std::shared_ptr<PageStreams>*>(g_object_get_data(G_OBJECT(page), key));
    if (!streams) {
        streams = new std::shared_ptr<PageStreams>(std::make_shared<PageStreams>());
        g_object_set_data_full(G_OBJECT(page), key, streams,
                               [](gpointer p) { delete static_cast<std::shared_ptr<PageStreams>*>(p); });
    }
    return *streams;
}

// credit(channel, count) of an open stream.
gboolean grant_credit(GPtrArray* args, gpointer data) {
    auto mailbox = static_cast<std::weak_ptr<Mailbox>*>(data)->lock();
    if (!mailbox || args->len < 2) return FALSE;
    auto u32 = [](JSCValue* v, std::uint32_t& out) {
        if (!jsc_value_is_number(v)) return false;
        double d = jsc_value_to_double(v);
        if (!(d >= 0 && d <= 4294967295.0) || d != static_cast<double>(static_cast<std::uint32_t>(d))) return false;
        out = static_cast<std::uint32_t>(d);
        return true;
    };
    std::uint32_t channel = 0, count = 0;
    if (!u32(static_cast<JSCValue*>(g_ptr_array_index(args, 0)), channel) ||
        !u32(static_cast<JSCValue*>(g_ptr_array_index(args, 1)), count)) {
        return FALSE;
    }
    return mailbox->credit(channel, count);
}

// window.__orvaneNativeStream(key, ticket, onmessage[, onend]): the stream's
// credit(channel, count), or false.
JSCValue* open_stream(GPtrArray* args, gpointer data) {
    JSCContext* ctx = jsc_context_get_current();
    JSCValue* refused = jsc_value_new_boolean(ctx, FALSE);
    auto owner = static_cast<std::weak_ptr<PageStreams>*>(data)->lock();
    if (!owner || args->len < 3) return refused;
    auto* key = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
    auto* ticket = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
    auto* on_message = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
    JSCValue* on_end = args->len > 3 ? static_cast<JSCValue*>(g_ptr_array_index(args, 3)) : nullptr;
    if (!jsc_value_is_string(key) || !jsc_value_is_string(ticket) || !jsc_value_is_function(on_message)) return refused;
    if (on_end && !jsc_value_is_function(on_end)) on_end = nullptr;
    auto text = [](JSCValue* v) {
        char* s = jsc_value_to_string(v);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    };
    std::string k = text(key), t = text(ticket);
    if (!sendable(k) || !sendable(t)) return refused;
    g_object_unref(refused);
    auto mailbox = owner->open(on_message, on_end, std::move(k), std::move(t));
    return jsc_value_new_function_variadic(
        ctx, "credit", G_CALLBACK(grant_credit), new std::weak_ptr<Mailbox>(mailbox),
        [](gpointer p) { delete static_cast<std::weak_ptr<Mailbox>*>(p); }, G_TYPE_BOOLEAN);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    // A new document: the last one's streams go with it.
    const auto& streams = streams_of(page);
    streams->close_all();
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || origin_of(uri) != g_origin) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* fn = jsc_value_new_function_variadic(
        ctx, kNativeStreamFunction, G_CALLBACK(open_stream), new std::weak_ptr<PageStreams>(streams),
        [](gpointer p) { delete static_cast<std::weak_ptr<PageStreams>*>(p); }, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(ctx);
    jsc_value_object_define_property_data(global, kNativeStreamFunction, JSC_VALUE_PROPERTY_CONFIGURABLE, fn);
    g_object_unref(global);
    g_object_unref(fn);
    g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                 const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;
    std::string origin = g_variant_get_string(data, nullptr);
    if (!parse_origin(origin, g_port)) return;
    g_origin = origin;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
