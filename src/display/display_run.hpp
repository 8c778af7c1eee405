// The threads of one display run. run_display runs on the session's thread
// and owns every other thread of the run. Each is a RunThread: started, asked
// to stop and joined by its owner, ending with on_ended(ThreadEnd) as its
// last act; none outlives the run, and one that fails ends its siblings:
//
//   PageWatch       (run_display) started before the pipeline, stopped and
//                   joined after it. While the page is gone (closed or
//                   reloaded) it shuts down the stream socket published in
//                   Shared, so the run ends at once, also when the socket is
//                   published after the loss.
//   AudioReader     the scrcpy pipeline's (and, inside run_direct_with_audio,
//                   the direct pipeline's) audio packets to the page. Started
//                   once the audio socket is connected, stopped (its socket
//                   shut down) and joined when the picture stream has ended.
//                   A page that refuses a packet ends the run as above.
//   frame forwarder (direct, run_screenshot_stream) the newest picture to the
//                   page, once the page has credit for it; stopped by
//                   closing the mailbox, or by the page going while it waits
//                   for credit (a page that holds its credit holds it, as a
//                   send would). A page that refuses
//                   a picture shuts the gRPC stream down: the frame loop stops
//                   decoding and the run ends with the page's error.
//   rotation watcher (direct, run_screenshot_stream) polls the device's
//                   rotation; stopped by its stop signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/message_sink.hpp"
#include "state/shared_state.hpp"

namespace orvane {

// Shuts down the socket published in stream_socket, if any: the pending
// read of the picture stream fails and the run ends as on a restart.
void end_published_stream(Shared& shared);

// How a thread of the run ended: Ok when it was asked to stop or its input
// ended well, otherwise the error; page_gone when the page refused a message.
struct ThreadEnd {
    Status status;
    bool page_gone = false;
};
using OnEnded = std::function<void(const ThreadEnd&)>;

// One thread of a run. Its owner calls start once, then request_stop and
// join; the destructor does both. request_stop may also come from a sibling
// (in its on_ended), before start and after join: it runs the stop action,
// which makes the body return soon and must not block.
class RunThread {
public:
    using Body = std::function<ThreadEnd()>;

    RunThread() = default;
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;
    ~RunThread();

    // Runs body on a thread of its own; on_ended gets its end on that thread.
    void start(Body body, std::function<void()> stop, OnEnded on_ended = {});
    void request_stop();
    void join();

private:
    std::mutex mutex_;
    std::function<void()> stop_;
    bool stop_requested_ = false;
    std::thread thread_;
};

// The audio reader's thread body: forward_packets on the audio socket; the
// page's channel is let go before it returns.
ThreadEnd audio_reader_thread(os::Socket audio, MessageSink channel);

class AudioReader {
public:
    // Forwards packets from the socket (which the reader owns from now on) to
    // the channel until either fails or request_stop. Fails, starting nothing,
    // when no second handle of the socket can be made for request_stop.
    Status start(os::Socket audio, MessageSink channel, OnEnded on_ended = {});
    // Shuts the socket down; the reader's pending read returns.
    void request_stop() { thread_.request_stop(); }
    void join() { thread_.join(); }

private:
    RunThread thread_;
};

// Starts the run's audio reader: a page that refuses audio is gone, and the
// picture stream ends with it (end_published_stream).
Status start_run_audio(AudioReader& reader, Shared& shared, os::Socket audio, MessageSink channel);

class PageWatch {
public:
    // Looks at page_present every interval and calls on_absent on the watch
    // thread each time it is false.
    void start(std::function<bool()> page_present, std::function<void()> on_absent,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    void request_stop() { thread_.request_stop(); }
    void join() { thread_.join(); }

private:
    struct Stop {
        std::mutex m;
        std::condition_variable cv;
        bool stop = false;
    };
    std::shared_ptr<Stop> stop_ = std::make_shared<Stop>();
    RunThread thread_;
};

}  // namespace orvane
