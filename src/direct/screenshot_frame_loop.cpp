/*
 * Reads the HTTP/2 frames of a gRPC response on stream 1 and hands each decoded picture to a
 * callback. run reads frame headers and answers control frames; DATA goes through on_data and
 * take_data, which assemble messages in buf_, to take_message, which decodes them in place. Bytes
 * read beyond a request wait in the lookahead for the next read_exact. Everything runs on the
 * caller's thread, so a slow callback also delays reading and the return of flow-control credit.
 */
#include "direct/screenshot_frame_loop.hpp"

#include <algorithm>
#include <cstring>

#include "direct/h2_request.hpp"

namespace orvane {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::size_t b) {
    const std::uint64_t sum = std::uint64_t(a) + b;
    // Capping keeps a large counter from wrapping to a small one, which would lose credit.
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(sum);
}

std::uint32_t be32(const std::uint8_t* p) {
    // Each byte is widened before the shift, since a promoted int could overflow into its sign
    // bit. 00 00 01 2C gives 300.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// The loop ends with the text the page shows: an I/O error's own text.
Status as_status(os::OsResult<void> r) {
    if (!r) return err(std::move(r).error().text);
    return {};
}

}  // namespace

H2Io socket_io(os::Socket& socket) {
    H2Io io;
    // The lambdas hold a reference, so the socket must outlive the H2Io and the loop using it.
    io.recv = [&socket](std::span<std::uint8_t> buf) { return socket.recv(buf); };
    io.send = [&socket](std::span<const std::uint8_t> bytes) { return socket.send_all(bytes); };
    io.set_recv_timeout = [&socket](std::optional<std::chrono::milliseconds> t) { return socket.set_recv_timeout(t); };
    return io;
}

ScreenshotFrameLoop::ScreenshotFrameLoop(H2Io io, FirstHeaders first_headers, Picture picture)
    : io_(std::move(io)), first_headers_(std::move(first_headers)), picture_(std::move(picture)) {
    // take_data writes the first message's 5-byte prefix before it reserves anything, so storage
    // must exist from the start.
    reserve_buffer(initial_buffer);
    scratch_.resize(64 * 1024 + spill);
    out_.reserve(64);
}

void ScreenshotFrameLoop::reserve_buffer(std::size_t bytes) {
    if (bytes <= buf_cap_) return;
    // The extra room lets read_exact overshoot even when the message fills the capacity. The
    // storage is not zeroed, because reads overwrite it.
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(bytes + spill);
    // When take_data grows the buffer, these are the 5 prefix bytes already read.
    if (buf_len_ > 0) std::memcpy(grown.get(), buf_.get(), buf_len_);
    buf_ = std::move(grown);
    buf_cap_ = bytes;
}

// Some bytes (at least one) into dst. Until the first HEADERS, what is left of
// the deadline bounds the wait.
Result<std::size_t> ScreenshotFrameLoop::recv_some(std::span<std::uint8_t> dst) {
    if (!streaming_ && deadline_ && io_.set_recv_timeout) {
        // Rounding up keeps a last 0.4 ms from becoming 0 and failing early. The rest is worked
        // out anew for each receive, so a trickle of bytes cannot extend the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return err(grpc_stream_text::no_answer);
        if (auto s = io_.set_recv_timeout(left); !s) return err(std::move(s).error().text);
    }
    auto r = io_.recv(dst);
    if (!r) {
        if (r.error().kind == os::ErrorKind::timed_out && !streaming_ && deadline_)
            return err(grpc_stream_text::no_answer);
        return err(std::move(r).error().text);
    }
    // A receive of zero bytes means the peer has closed the connection.
    if (*r == 0) return err(os::end_of_stream_text);
    return *r;
}

// Exactly n bytes into dst. dst has `spill` bytes of room past n: a read may
// take up to that many bytes of what follows, which wait in the lookahead.
Status ScreenshotFrameLoop::read_exact(std::uint8_t* dst, std::size_t n) {
    std::size_t got = std::min(lookahead_len_, n);
    if (got > 0) {
        std::memcpy(dst, lookahead_, got);
        // The ranges may overlap, hence memmove. Bytes remain here only if the request was met in
        // full, and then the loop below does not run.
        std::memmove(lookahead_, lookahead_ + got, lookahead_len_ - got);
        lookahead_len_ -= got;
    }
    while (got < n) {
        // The lookahead is empty here, so the spill fits into it.
        auto r = recv_some(std::span<std::uint8_t>(dst + got, n - got + spill));
        if (!r) return err(std::move(r).error());
        got += *r;
    }
    if (got > n) {
        // If 9 bytes were wanted and 12 arrived, the last 3 are kept for the next call.
        lookahead_len_ = got - n;
        std::memcpy(lookahead_, dst + n, lookahead_len_);
    }
    return {};
}

Status ScreenshotFrameLoop::read_into_scratch(std::size_t n) {
    if (scratch_.size() < n + spill) scratch_.resize(n + spill);
    return read_exact(scratch_.data(), n);
}

Status ScreenshotFrameLoop::send_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id,
                                       std::span<const std::uint8_t> payload) {
    // send_frame and return_credit share out_; each clears it first and sends it before returning.
    out_.clear();
    h2::append_frame(out_, type, flags, stream_id, payload);
    return as_status(io_.send(out_));
}

Status ScreenshotFrameLoop::count_control_frame() {
    // The count stops at the first HEADERS. Before that it limits how many SETTINGS and PING
    // frames get an answer.
    if (!streaming_ && ++control_frames_ > max_control_frames_before_headers) return err(grpc_stream_text::control_flood);
    return {};
}

Status ScreenshotFrameLoop::run(std::optional<Clock::time_point> first_headers_deadline) {
    deadline_ = first_headers_deadline;
    std::uint8_t head[h2::frame_header_size + spill];
    for (;;) {
        // Frames served from the lookahead never reach the check in recv_some, so the deadline is
        // also tested here.
        if (!streaming_ && deadline_ && Clock::now() >= *deadline_)
            return err(grpc_stream_text::no_answer);
        if (auto s = read_exact(head, h2::frame_header_size); !s) return s;
        // The length is 24 bits, big-endian: 00 40 00 is 16384.
        const std::size_t length = (std::size_t(head[0]) << 16) | (std::size_t(head[1]) << 8) | head[2];
        const std::uint8_t type = head[3];
        const std::uint8_t flags = head[4];
        // The top bit is reserved and not part of the stream id.
        const std::uint32_t stream_id = be32(head + 5) & 0x7FFFFFFFu;
        // We announced this maximum; a larger frame is a protocol error.
        if (length > h2::client_max_frame_size) return err(grpc_stream_text::frame_too_large);

        // Stream 1's data skips the scratch buffer so that unpadded bytes are read straight into
        // the message.
        if (type == h2::data && stream_id == 1) {
            if (auto s = on_data(length, flags); !s) return s;
            continue;
        }
        // Ignored frames are read too; otherwise the next header would be read from the middle of
        // a payload.
        if (auto s = read_into_scratch(length); !s) return s;
        // The span is made after the read because growing scratch_ can move its storage.
        const std::span<const std::uint8_t> payload(scratch_.data(), length);
        switch (type) {
        case h2::headers:
            if (stream_id != 1) break;
            // HEADERS that end the stream mean no pictures will follow, whether or not any came
            // before.
            if (flags & h2::flag_end_stream) return err(grpc_stream_text::ended);
            if (!streaming_) {
                if (io_.set_recv_timeout) {
                    // From here on the stream may be quiet for any length of time, so the receive
                    // timeout is lifted.
                    if (auto s = as_status(io_.set_recv_timeout(std::nullopt)); !s) return s;
                }
                auto go_on = first_headers_ ? first_headers_() : Result<bool>(true);
                if (!go_on) return err(std::move(go_on).error());
                // A false from the callback is the one way run ends without an error.
                if (!*go_on) return {};
                streaming_ = true;
            }
            break;
        case h2::rst_stream:
            if (stream_id == 1) return err(grpc_stream_text::reset);
            break;
        case h2::settings:
            if (!(flags & h2::flag_ack)) {
                if (auto s = count_control_frame(); !s) return s;
                if (auto s = send_frame(h2::settings, h2::flag_ack, 0, {}); !s) return s;
            }
            break;
        case h2::ping:
            if (!(flags & h2::flag_ack)) {
                if (auto s = count_control_frame(); !s) return s;
                // The reply echoes the payload. It lies in scratch_, so building the frame in out_
                // does not disturb it.
                if (auto s = send_frame(h2::ping, h2::flag_ack, 0, payload); !s) return s;
            }
            break;
        case h2::goaway:
            return err(grpc_stream_text::goaway);
        default:
            break;
        }
    }
}

Status ScreenshotFrameLoop::on_data(std::size_t length, std::uint8_t flags) {
    if (flags & h2::flag_padded) {
        if (length > 0) {
            // Rare: the payload goes through the scratch buffer.
            if (auto s = read_into_scratch(length); !s) return s;
            const std::size_t pad = scratch_[0];
            // The first byte counts the padding at the end: length 10 with pad 3 leaves 6 data
            // bytes. The test keeps the subtraction from wrapping.
            if (length > pad) {
                if (auto s = take_data(length - pad - 1, scratch_.data() + 1); !s) return s;
            }
        }
    } else if (length > 0) {
        if (auto s = take_data(length, nullptr); !s) return s;
    }
    // Flow control counts the whole payload, including the pad byte and padding, so the full
    // length is returned.
    if (auto s = return_credit(length); !s) return s;
    // The server ended the stream without trailers: no more pictures come.
    if (flags & h2::flag_end_stream) return err(grpc_stream_text::ended);
    return {};
}

// Appends data bytes (from memory, or read from the connection when
// from_memory is null), never past the end of the message being assembled,
// and hands each message on as soon as it is whole.
Status ScreenshotFrameLoop::take_data(std::size_t length, const std::uint8_t* from_memory) {
    while (length > 0) {
        // The goal counts from the start of buf_. A 12-byte frame with a 3-byte message takes 5,
        // then 3 bytes, and the remaining 4 begin the next prefix, which a later DATA frame
        // completes.
        const std::size_t goal = message_end_ ? *message_end_ : 5;
        const std::size_t want = std::min(length, goal - buf_len_);
        if (from_memory) {
            std::memcpy(buf_.get() + buf_len_, from_memory, want);
            from_memory += want;
        } else if (auto s = read_exact(buf_.get() + buf_len_, want); !s) {
            return s;
        }
        buf_len_ += want;
        length -= want;
        if (!message_end_ && buf_len_ == 5) {
            if (buf_[0] != 0) return err(grpc_stream_text::compressed);
            const std::uint32_t message_length = be32(buf_.get() + 1);
            // The limit is checked before reserve_buffer, so an announced length cannot force a
            // larger allocation.
            if (message_length > max_grpc_message) return err(grpc_stream_text::message_too_large);
            message_end_ = 5 + std::size_t(message_length);
            reserve_buffer(*message_end_);
        }
        // An empty message ends at 5 and is handed on in the same pass as its prefix.
        if (message_end_ && buf_len_ == *message_end_) {
            if (auto s = take_message(); !s) return s;
        }
    }
    return {};
}

Status ScreenshotFrameLoop::take_message() {
    ++stats_.messages;
    const std::span<const std::uint8_t> message(buf_.get() + 5, *message_end_ - 5);
    // Only the positions are reset; the bytes stay, so message remains valid. Resetting first
    // leaves the buffer ready on every return below.
    buf_len_ = 0;
    message_end_.reset();
    auto image = decode_image(message);
    if (!image) return {};  // not a picture: dropped, the stream goes on
    if (image->width > max_picture_side || image->height > max_picture_side)
        return err(grpc_stream_text::picture_too_large);
    ++stats_.pictures;
    // The pixels point into buf_ and are overwritten by the next message, so the callback must
    // copy what it keeps.
    if (picture_) picture_(*image);
    return {};
}

Status ScreenshotFrameLoop::return_credit(std::size_t length) {
    stats_.data_bytes += length;
    connection_counter_ = saturating_add(connection_counter_, length);
    stream_counter_ = saturating_add(stream_counter_, length);
    out_.clear();
    auto credit = [this](std::uint32_t stream_id, std::uint32_t& counter, std::uint64_t& total) {
        // Smaller amounts stay in the counter until a batch is reached, which saves a
        // WINDOW_UPDATE for every DATA frame.
        if (counter < h2::credit_batch) return;
        const std::uint8_t inc[4] = {std::uint8_t(counter >> 24), std::uint8_t(counter >> 16),
                                     std::uint8_t(counter >> 8), std::uint8_t(counter)};
        h2::append_frame(out_, h2::window_update, 0, stream_id, inc);
        total += counter;
        counter = 0;
    };
    // Data uses up both the connection's window (stream 0) and the stream's own, so each is
    // refilled; updates due together go out in one send.
    credit(0, connection_counter_, stats_.connection_credit);
    credit(1, stream_counter_, stats_.stream_credit);
    if (out_.empty()) return {};
    return as_status(io_.send(out_));
}

}  // namespace orvane
