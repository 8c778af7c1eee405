/*
 * Carries audio packets to the page on one thread and polls for the page's presence on another.
 * When the page refuses audio, the published stream socket is shut down, which ends the picture
 * stream too. Both classes stop in two steps, request_stop then join, and their destructors repeat
 * them, so an earlier explicit stop does no harm.
 */
#include "stream/display_run.hpp"

#include <memory>
#include <utility>

#include "stream/server_packets.hpp"

namespace orvane {

void end_published_stream(Shared& shared) {
    auto stream = shared.stream_socket.lock();
    // The guard is held through the shutdown, so no other thread can take or replace the socket
    // meanwhile.
    if (stream->has_value()) (void)(*stream)->shutdown();
}

AudioReader::~AudioReader() {
    request_stop();
    join();
}

Status AudioReader::start(os::Socket audio, MessageSink channel, OnEnded on_ended) {
    // Made before the socket moves into the thread: both handles name one connection, so a
    // shutdown here ends a read pending there.
    auto handle = audio.duplicate();
    if (!handle) return err(handle.error().text);
    stop_handle_.emplace(std::move(*handle));
    thread_ = std::thread(audio_reader_thread, std::move(audio), std::move(channel), std::move(on_ended));
    return {};
}

void audio_reader_thread(os::Socket audio, MessageSink channel, const OnEnded& on_ended) {
    bool page_gone = false;
    std::string error = forward_packets(std::move(audio), [&](std::vector<std::uint8_t>& message) -> Status {
        auto sent = channel(message);
        if (!sent) page_gone = true;
        return sent;
    });
    channel = nullptr;  // the page's channel is let go before the run hears of the end
    if (on_ended) on_ended(ThreadEnd{std::move(error), page_gone});
}

void AudioReader::request_stop() {
    if (stop_handle_) (void)stop_handle_->shutdown();
}

void AudioReader::join() {
    if (thread_.joinable()) thread_.join();
    stop_handle_.reset();
}

Status start_run_audio(AudioReader& reader, Shared& shared, os::Socket audio, MessageSink channel) {
    return reader.start(std::move(audio), std::move(channel), [&shared](const ThreadEnd& end) {
        if (end.page_gone) end_published_stream(shared);
    });
}

PageWatch::~PageWatch() {
    request_stop();
    join();
}

void PageWatch::start(std::function<bool()> page_present, std::function<void()> on_absent,
                      std::chrono::milliseconds interval) {
    thread_ = std::thread([this, page_present = std::move(page_present), on_absent = std::move(on_absent),
                           interval] {
        std::unique_lock l(m_);
        while (!stop_) {
            // Unlocked during the callbacks, so request_stop never waits for them and on_absent
            // runs without m_ held.
            l.unlock();
            if (!page_present()) on_absent();
            l.lock();
            cv_.wait_for(l, interval, [this] { return stop_; });
        }
    });
}

void PageWatch::request_stop() {
    std::lock_guard l(m_);
    stop_ = true;
    cv_.notify_all();
}

void PageWatch::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace orvane
