/*
 * Runs the helper threads of a display run and gives each a way to be stopped from outside.
 * RunThread pairs a body with a stop action that unblocks it; AudioReader uses a socket shutdown
 * for that, PageWatch a flag with a condition variable. When the page refuses audio or is found
 * absent, the picture stream's published socket is shut down, which lets the blocked pipeline
 * return and the owner join the rest.
 */
#include "display/display_run.hpp"

#include <memory>
#include <utility>

#include "scrcpy/server_packets.hpp"

namespace orvane {

void end_published_stream(Shared& shared) {
    // The guard is kept until shutdown returns, so the slot's content stays in place during the
    // call. An empty slot is no error.
    auto stream = shared.stream_socket.lock();
    if (stream->has_value()) (void)(*stream)->shutdown();
}

// ------------------------------------------------------------------ RunThread

RunThread::~RunThread() {
    request_stop();
    join();
}

void RunThread::start(Body body, std::function<void()> stop, OnEnded on_ended) {
    {
        // The stop action is stored before the thread exists, so a request arriving at any moment
        // either finds it or has left its mark in stop_requested_.
        std::lock_guard lock(mutex_);
        stop_ = std::move(stop);
        // Asked to stop before it started: it stops as soon as it can.
        if (stop_requested_ && stop_) stop_();
    }
    thread_ = std::thread([body = std::move(body), on_ended = std::move(on_ended)]() mutable {
        ThreadEnd end = body();
        body = nullptr;  // what the body held is let go before the run hears of the end
        if (on_ended) on_ended(end);
    });
}

// The mark is never reset, so a RunThread serves one run. The stop action runs with mutex_ held
// and must not call back into this object, or it would deadlock.
void RunThread::request_stop() {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    if (stop_) stop_();
}

// Joins before taking mutex_: on_ended may call request_stop on the ending thread, and waiting for
// that thread with the lock held would deadlock. Dropping stop_ then frees what it captured, such
// as a socket handle.
void RunThread::join() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    stop_ = nullptr;
}

// ------------------------------------------------------------------ AudioReader

ThreadEnd audio_reader_thread(os::Socket audio, MessageSink channel) {
    // forward_packets reports a failed read and a refused message alike as text; this flag tells
    // them apart.
    bool page_gone = false;
    std::string error = forward_packets(std::move(audio), [&](std::vector<std::uint8_t>& message) -> Status {
        auto sent = channel(message);
        if (!sent) page_gone = true;
        return sent;
    });
    channel = nullptr;  // the page's channel is let go before the run hears of the end
    return ThreadEnd{err(std::move(error)), page_gone};
}

Status AudioReader::start(os::Socket audio, MessageSink channel, OnEnded on_ended) {
    // The reader thread owns the original socket, so stopping needs a second handle. Shutdown acts
    // on the connection behind both, which wakes the blocked read.
    auto handle = audio.duplicate();
    if (!handle) return err(handle.error().text);
    auto stop_handle = std::make_shared<os::Socket>(std::move(*handle));
    // std::function requires a copyable callable, hence the shared_ptr around the moved socket.
    thread_.start(
        [audio = std::make_shared<os::Socket>(std::move(audio)), channel = std::move(channel)]() mutable {
            return audio_reader_thread(std::move(*audio), std::move(channel));
        },
        [stop_handle] { (void)stop_handle->shutdown(); }, std::move(on_ended));
    return {};
}

Status start_run_audio(AudioReader& reader, Shared& shared, os::Socket audio, MessageSink channel) {
    return reader.start(std::move(audio), std::move(channel), [&shared](const ThreadEnd& end) {
        if (end.page_gone) end_published_stream(shared);
    });
}

// ------------------------------------------------------------------ PageWatch

void PageWatch::start(std::function<bool()> page_present, std::function<void()> on_absent,
                      std::chrono::milliseconds interval) {
    auto stop = stop_;
    thread_.start(
        [stop, page_present = std::move(page_present), on_absent = std::move(on_absent), interval] {
            std::unique_lock l(stop->m);
            while (!stop->stop) {
                // The page is queried without the lock, so a slow callback does not hold up the
                // stop action. The predicate below catches a stop set in the meantime and ends the
                // wait early.
                l.unlock();
                if (!page_present()) on_absent();
                l.lock();
                stop->cv.wait_for(l, interval, [&] { return stop->stop; });
            }
            return ThreadEnd{};
        },
        [stop] {
            std::lock_guard l(stop->m);
            stop->stop = true;
            stop->cv.notify_all();
        });
}

}  // namespace orvane
