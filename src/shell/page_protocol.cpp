#include "shell/page_protocol.hpp"

#include <cctype>

namespace orvane::shell {

bool tokens_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are collected with OR and there is no early exit, so the running time tells
    // nothing about the first differing byte. Only a length mismatch returns at once.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string json_text(const Json& value) {
    // Indent -1 gives the compact form. The default error handler would throw on invalid UTF-8,
    // which can arrive in strings from outside.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Example with limit 2: "[[1]]" passes, while the third bracket of "[[[1]]]" raises the depth to 3
// and fails. Bracket kinds and balance are not compared here; the parser rejects mismatches.
bool json_depth_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // An escape covers exactly one character: \" leaves the string open, whereas in \\"
            // the second backslash is used up and the quote closes it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxEventNameBytes) return false;
    // The unsigned type matters: std::isalnum is undefined for negative char values, which bytes
    // above 127 would give where char is signed.
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

namespace {

Result<std::uint64_t> read_id(const Json& msg) {
    auto it = msg.find("id");
    // Negative numbers, fractions and numbers in quotes are all refused, so the conversion below
    // cannot change the value.
    if (it == msg.end() || !it->is_number_unsigned()) return err("message without a call id");
    return it->get<std::uint64_t>();
}

Result<std::string> read_text(const Json& msg, const char* key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_string()) return err(std::string("message without `") + key + "`");
    return it->get<std::string>();
}

}  // namespace

Result<PageMessage> parse_page_message(std::string_view text) {
    if (text.size() > kMaxPageMessageBytes) return err("message too large");
    if (!json_depth_within(text, kMaxJsonDepth)) return err("message nested too deeply");
    // The JSON reader takes a NUL for the end of its input: bytes after one
    // would pass unread.
    if (text.find('\0') != std::string_view::npos) return err("malformed message");
    Json msg = Json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return err("malformed message");
    auto type = read_text(msg, "t");
    if (!type) return err(type.error());
    if (*type == "invoke") {
        auto id = read_id(msg);
        if (!id) return err(id.error());
        auto cmd = read_text(msg, "cmd");
        if (!cmd) return err(cmd.error());
        InvokeMessage m;
        m.id = *id;
        m.command = std::move(*cmd);
        m.args = Json::object();
        if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) {
            if (!it->is_object()) return err("`args` is not an object");
            m.args = std::move(*it);
        }
        return PageMessage(std::move(m));
    }
    if (*type == "listen") {
        auto id = read_id(msg);
        if (!id) return err(id.error());
        auto event = read_text(msg, "event");
        if (!event) return err(event.error());
        return PageMessage(ListenMessage{*id, std::move(*event)});
    }
    if (*type == "unlisten") {
        auto event = read_text(msg, "event");
        if (!event) return err(event.error());
        return PageMessage(UnlistenMessage{std::move(*event)});
    }
    if (*type == "credit") {
        auto channel = msg.find("channel");
        auto n = msg.find("n");
        auto u32 = [](const Json& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffu; };
        if (channel == msg.end() || n == msg.end() || !u32(*channel) || !u32(*n)) return err("malformed credit");
        return PageMessage(CreditMessage{channel->get<std::uint32_t>(), n->get<std::uint32_t>()});
    }
    if (*type == "stream") {
        auto id = read_id(msg);
        if (!id) return err(id.error());
        return PageMessage(StreamMessage{*id});
    }
    if (*type == "painted") return PageMessage(PaintedMessage{});
    return err("unknown message type");
}

// Example: 07 00 00 00 02 00 68 69 FF gives id 7, name length 2, command "hi" and a one-byte body.
// `args` is left null, unlike in a text call.
Result<PageMessage> parse_page_binary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxPageMessageBytes) return err("message too large");
    if (bytes.size() < 6) return err("short binary message");
    std::uint64_t id = 0;
    for (int i = 0; i < 4; ++i) id |= static_cast<std::uint64_t>(bytes[static_cast<std::size_t>(i)]) << (8 * i);
    std::size_t name_len = bytes[4] | (static_cast<std::size_t>(bytes[5]) << 8);
    // The name length is at most 65535, so the sum cannot overflow. Equality is accepted and means
    // an empty body.
    if (bytes.size() < 6 + name_len) return err("short binary message");
    InvokeMessage m;
    m.id = id;
    m.command.assign(reinterpret_cast<const char*>(bytes.data() + 6), name_len);
    m.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(6 + name_len), bytes.end());
    m.byte_body = true;
    return PageMessage(std::move(m));
}

// `value_json` must already be valid JSON, because it is not checked or quoted: id 7, ok and "42"
// give {"t":"answer","id":7,"ok":true,"value":42}.
std::string answer_frame(std::uint64_t id, bool ok, std::string_view value_json) {
    std::string out = R"({"t":"answer","id":)" + std::to_string(id) + (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)");
    out.append(value_json);
    out += '}';
    return out;
}

// An empty `error` stands for success and leaves the member out altogether.
std::string listening_frame(std::uint64_t id, std::string_view error) {
    std::string out = R"({"t":"listening","id":)" + std::to_string(id);
    if (!error.empty()) out += R"(,"error":)" + json_text(Json(std::string(error)));
    out += '}';
    return out;
}

// The two arguments differ: `event` is plain text and gets quoted, `payload_json` must be finished
// JSON.
std::string event_frame(std::string_view event, std::string_view payload_json) {
    std::string out = R"({"t":"event","event":)" + json_text(Json(std::string(event))) + R"(,"payload":)";
    out.append(payload_json);
    out += '}';
    return out;
}

std::string stream_frame(std::uint64_t id, std::string_view ticket) {
    return R"({"t":"stream","id":)" + std::to_string(id) + R"(,"ticket":)" + json_text(Json(std::string(ticket))) + "}";
}

}  // namespace orvane::shell
