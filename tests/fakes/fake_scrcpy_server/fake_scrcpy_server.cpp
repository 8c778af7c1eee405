/*
 * Plays the server side of one scrcpy session on its own thread: it turns early connections away,
 * accepts the sockets in order, sends the prepared packets, then records control input until that
 * socket ends. Tests follow it from other threads through getters and timed waits, which share m_
 * and cv_ with the serving thread. Stopping sets a flag for the accept loop and shuts down
 * duplicated handles to end pending socket calls.
 */
#include "fakes/fake_scrcpy_server/fake_scrcpy_server.hpp"

#include <utility>

namespace orvane::testing {

using namespace std::chrono_literals;

std::vector<std::uint8_t> packet_wire(const ServerPacket& packet) {
    std::vector<std::uint8_t> out;
    // Highest byte first: a value of 0x0102 goes out as six zero bytes, then 01 02.
    for (int i = 7; i >= 0; --i) out.push_back(std::uint8_t(packet.pts_and_flags >> (8 * i)));
    const auto n = std::uint32_t(packet.payload.size());
    for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(n >> (8 * i)));
    out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

FakeScrcpyServer::FakeScrcpyServer(FakeScrcpyOptions options) : options_(std::move(options)) {
    auto l = os::Listener::bind_loopback(0);
    // After a failed bind port_ stays 0 and no thread runs, so stop() has nothing to join.
    if (!l) return;
    listener_ = std::move(*l);
    port_ = listener_.port();
    thread_ = std::thread([this] { serve(); });
}

FakeScrcpyServer::~FakeScrcpyServer() { stop(); }

void FakeScrcpyServer::note(std::string event) {
    std::lock_guard l(m_);
    events_.push_back(std::move(event));
    cv_.notify_all();
}

void FakeScrcpyServer::serve() {
    // Accepts with a short time-out so that stop() is noticed.
    auto accept = [this]() -> std::optional<os::Socket> {
        for (;;) {
            {
                std::lock_guard l(m_);
                if (stopping_) return std::nullopt;
            }
            auto s = listener_.accept(100ms);
            if (s) return std::move(*s);
        }
    };
    // Until the server runs (and then for refuse_first more connections)
    // only adb's forward answers.
    for (int refused = 0; refused < options_.refuse_first || (options_.running && !options_.running());) {
        auto s = accept();
        if (!s) return;
        s->close();
        note("refused");
        // Connections closed before the server runs do not use up refuse_first; with running
        // unset, each one counts.
        if (!options_.running || options_.running()) ++refused;
    }

    // The byte 0 goes out on the first socket at once: the client waits for
    // it before it opens the next.
    std::optional<os::Socket> video, audio, control;
    if (options_.video) {
        if (!(video = accept())) return;
        note("video");
        (void)video->send_all(std::vector<std::uint8_t>{0});
    }
    if (!(audio = accept())) return;
    note("audio");
    if (!video) (void)audio->send_all(std::vector<std::uint8_t>{0});
    if (!(control = accept())) return;
    note("control");
    {
        std::lock_guard l(m_);
        for (auto* s : {&video, &audio, &control})
            if (*s) {
                // The duplicates let stop() reach the connections while this thread keeps its own
                // handles.
                if (auto d = (*s)->duplicate()) open_.push_back(std::move(*d));
            }
        connected_ = true;
        cv_.notify_all();
    }

    for (const auto& p : options_.video_packets)
        if (video) (void)video->send_all(packet_wire(p));
    // A shutdown, since closing this handle alone would leave the connection open through its
    // duplicate in open_.
    if (video && options_.end_video) (void)video->shutdown();
    for (const auto& p : options_.audio_packets) (void)audio->send_all(packet_wire(p));

    std::uint8_t buf[4096];
    for (;;) {
        auto r = control->recv(buf);
        if (!r || *r == 0) break;
        const auto arrived = std::chrono::steady_clock::now();
        std::lock_guard l(m_);
        control_.insert(control_.end(), buf, buf + *r);
        // Stores the running total: reads of 4 and then 10 bytes give 4 and 14, so
        // control_reached(5) answers with the second read's time.
        control_arrivals_.emplace_back(control_.size(), arrived);
        cv_.notify_all();
    }
    // note() locks m_ itself, so it must come before the lock below.
    note("control closed");
    std::lock_guard l(m_);
    control_closed_ = true;
    cv_.notify_all();
}

std::vector<std::string> FakeScrcpyServer::events() const {
    std::lock_guard l(m_);
    return events_;
}

std::vector<std::uint8_t> FakeScrcpyServer::control_bytes() const {
    std::lock_guard l(m_);
    return control_;
}

std::optional<std::chrono::steady_clock::time_point> FakeScrcpyServer::control_reached(std::size_t n) const {
    std::lock_guard l(m_);
    for (const auto& [size, when] : control_arrivals_)
        if (size >= n) return when;
    return std::nullopt;
}

bool FakeScrcpyServer::wait_control(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return control_.size() >= n; });
}

bool FakeScrcpyServer::wait_control_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return control_closed_; });
}

bool FakeScrcpyServer::wait_connected(std::chrono::milliseconds timeout) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [&] { return connected_; });
}

void FakeScrcpyServer::stop() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
        for (auto& s : open_) (void)s.shutdown();
    }
    // Joined with m_ released, because the serving thread needs that lock to finish.
    if (thread_.joinable()) thread_.join();
    std::lock_guard l(m_);
    open_.clear();
}

}  // namespace orvane::testing
