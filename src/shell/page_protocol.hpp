// The messages between a page and the native side on its WebSocket.
//
// Page to native, JSON text frames:
//   {"t":"invoke","id":N,"cmd":"name","args":{...}}
//   {"t":"listen","id":N,"event":"name"}     answered by "listening"
//   {"t":"unlisten","event":"name"}
//   {"t":"credit","channel":N,"n":K}        K more messages of the channel handled
//   {"t":"stream","id":N}                    asks for a data stream ticket
// Page to native, binary frame: a call with a raw byte body:
//   u32 call id, u16 command-name length (both little endian), name, body.
// Native to page, JSON text frames:
//   {"t":"answer","id":N,"ok":true,"value":V} / {"t":"answer","id":N,"ok":false,"error":V}
//   {"t":"listening","id":N} / {"t":"listening","id":N,"error":"text"}
//   {"t":"event","event":"name","payload":V}
//   {"t":"stream","id":N,"ticket":"hex"}     for POST kStreamPath (page_assets.hpp)
// Once the page has asked for a stream, every text frame carries "b":N
// first (channel messages queued before it; see page_session.hpp).
// Native to page, binary frame: u32 channel id (little endian), message.
// Native to page on the data stream, records of: u32 message length, u32
// channel id, u32 text frames queued before it, u32 channel messages the
// WebSocket carried before it (all little endian), message.
// Page to native on the data stream's connection, credit records: u32 channel
// id, u32 count (little endian), as {"t":"credit"} on the WebSocket.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "shell/json_type.hpp"

namespace orvane::shell {

inline constexpr std::size_t kMaxPageMessageBytes = 1 << 20;
inline constexpr int kMaxJsonDepth = 64;
// Event names a page may listen to are short; a page holds a bounded number.
inline constexpr std::size_t kMaxEventNameBytes = 256;
inline constexpr std::size_t kMaxSubscriptions = 256;

struct InvokeMessage {
    std::uint64_t id = 0;
    std::string command;
    Json args;                        // an object (or null when absent)
    std::vector<std::uint8_t> bytes;  // raw byte body
    bool byte_body = false;
};
struct ListenMessage {
    std::uint64_t id = 0;
    std::string event;
};
struct UnlistenMessage {
    std::string event;
};
struct CreditMessage {
    std::uint32_t channel = 0;
    std::uint32_t count = 0;
};
struct StreamMessage {
    std::uint64_t id = 0;
};
// The page has shown a frame: its first, or its first since it became
// visible again.
struct PaintedMessage {};
using PageMessage =
    std::variant<InvokeMessage, ListenMessage, UnlistenMessage, CreditMessage, StreamMessage, PaintedMessage>;

inline constexpr std::size_t kStreamRecordHeader = 16;
inline constexpr std::size_t kStreamCreditRecord = 8;

// Equal length and bytes, in time independent of where they differ (tokens
// and tickets).
bool tokens_equal(std::string_view a, std::string_view b);

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of failing.
std::string json_text(const Json& value);

// Fails on malformed messages, on nesting deeper than kMaxJsonDepth and on
// messages over kMaxPageMessageBytes.
Result<PageMessage> parse_page_message(std::string_view text);
Result<PageMessage> parse_page_binary(std::span<const std::uint8_t> bytes);

// Whether `text` nests arrays and objects no deeper than `limit` (strings are
// skipped); checked before parsing so a hostile message cannot recurse.
bool json_depth_within(std::string_view text, int limit);

// Event names: non-empty; letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

std::string answer_frame(std::uint64_t id, bool ok, std::string_view value_json);
std::string listening_frame(std::uint64_t id, std::string_view error = {});
std::string event_frame(std::string_view event, std::string_view payload_json);
std::string stream_frame(std::uint64_t id, std::string_view ticket);

// The event through which a window's drag-and-drop reaches its page.
inline constexpr std::string_view kDragDropEvent = "orvane://drag-drop";

}  // namespace orvane::shell
