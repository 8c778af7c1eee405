// The threads of one display run. run_display runs on the session's thread
// and owns every other thread of the run; each is started, asked to stop and
// joined by it, and none outlives the run:
//
//   PageWatch    started before the pipeline, stopped and joined after it.
//                While the page is gone (closed or reloaded) it shuts down
//                the stream socket published in Shared, so the run ends at
//                once, also when the socket is published after the loss.
//   AudioReader  the scrcpy pipeline's (and, inside run_direct_with_audio,
//                the direct pipeline's) audio packets to the page. Started
//                once the audio socket is connected, stopped (its socket shut
//                down) and joined when the picture stream has ended. A page
//                that refuses a packet ends the run as above.
//   (direct only) forward_latest_frame and watch_rotation, owned by
//                run_screenshot_stream, joined before it returns.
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
#include "state/shared_state.hpp"
#include "stream/message_sink.hpp"

namespace orvane {

// Shuts down the socket published in stream_socket, if any: the pending
// read of the picture stream fails and the run ends as on a restart.
void end_published_stream(Shared& shared);

// How a thread of the run ended: the error that ended it, and whether it was
// the page refusing a message (the page is gone) rather than the socket.
struct ThreadEnd {
    std::string error;
    bool page_gone = false;
};
using OnEnded = std::function<void(const ThreadEnd&)>;

// The audio reader's thread body: forward_packets on the audio socket, then
// on_ended with how it ended.
void audio_reader_thread(os::Socket audio, MessageSink channel, const OnEnded& on_ended);

class AudioReader {
public:
    AudioReader() = default;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;
    ~AudioReader();

    // Forwards packets from the socket (which the reader owns from now on) to
    // the channel until either fails or request_stop; on_ended runs on the
    // reader's thread as its last act. Fails, starting nothing, when no
    // second handle of the socket can be made for request_stop.
    Status start(os::Socket audio, MessageSink channel, OnEnded on_ended = {});
    // Shuts the socket down; the reader's pending read returns.
    void request_stop();
    void join();

private:
    std::optional<os::Socket> stop_handle_;
    std::thread thread_;
};

// Starts the run's audio reader: a page that refuses audio is gone, and the
// picture stream ends with it (end_published_stream).
Status start_run_audio(AudioReader& reader, Shared& shared, os::Socket audio, MessageSink channel);

class PageWatch {
public:
    PageWatch() = default;
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;
    ~PageWatch();

    // Looks at page_present every interval and calls on_absent on the watch
    // thread each time it is false.
    void start(std::function<bool()> page_present, std::function<void()> on_absent,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    void request_stop();
    void join();

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace orvane
