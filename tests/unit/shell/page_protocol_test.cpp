// Page messages: what is accepted, what breaks the protocol, and the frames.
#include <gtest/gtest.h>

#include "shell/page_protocol.hpp"

using namespace orvane::shell;

namespace {

// Feeds the page protocol raw text and raw bytes, and checks both directions. Incoming text goes
// through `parse_page_message` and incoming bytes through `parse_page_binary`; both give a variant
// of message types, or a false result when the input breaks the protocol. The outgoing frame
// builders are compared as parsed JSON and, where member order matters, as exact text. Each test
// stands alone and shares no state with the others.
TEST(PageProtocol, ParsesTheThreeMessages) {
    auto invoke = parse_page_message(R"({"t":"invoke","id":3,"cmd":"set_prefs","args":{"opacity":90}})");
    ASSERT_TRUE(invoke);
    auto& call = std::get<InvokeMessage>(*invoke);
    EXPECT_EQ(call.id, 3u);
    EXPECT_EQ(call.command, "set_prefs");
    EXPECT_EQ(call.args, (Json{{"opacity", 90}}));
    EXPECT_FALSE(call.byte_body);
    auto no_args = parse_page_message(R"({"t":"invoke","id":4,"cmd":"get_prefs"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(std::get<InvokeMessage>(*no_args).args, Json::object());
    auto listen = parse_page_message(R"({"t":"listen","id":5,"event":"stage"})");
    ASSERT_TRUE(listen);
    EXPECT_EQ(std::get<ListenMessage>(*listen).event, "stage");
    auto unlisten = parse_page_message(R"({"t":"unlisten","event":"stage"})");
    ASSERT_TRUE(unlisten);
    EXPECT_EQ(std::get<UnlistenMessage>(*unlisten).event, "stage");
    auto painted = parse_page_message(R"({"t":"painted"})");
    ASSERT_TRUE(painted);
    EXPECT_TRUE(std::holds_alternative<PaintedMessage>(*painted));
}

TEST(PageProtocol, RefusesMalformedMessages) {
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const std::string shallow = std::string(60, '[') + std::string(60, ']');
    // The nesting accepted after this list has 60 arrays inside the `args` object inside the
    // message object, 62 levels in all.
    const std::string cases[] = {
        "", "null", "[]", "{", R"({"t":"invoke","cmd":"x"})", R"({"t":"invoke","id":-1,"cmd":"x"})",
        R"({"t":"invoke","id":1.5,"cmd":"x"})", R"({"t":"invoke","id":1,"cmd":7})", R"({"t":"listen","id":1})",
        R"({"t":"other","id":1})", R"({"id":1})", R"({"t":"invoke","id":1,"cmd":"x","args":)" + deep + "}",
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_page_message(c)) << c;
    EXPECT_TRUE(parse_page_message(R"({"t":"invoke","id":1,"cmd":"x","args":{"a":)" + shallow + "}}"));
    EXPECT_FALSE(parse_page_message(std::string(kMaxPageMessageBytes + 1, ' ')));
}

TEST(PageProtocol, RefusesTrailingBytesAfterANulAndArgumentsThatAreNoObject) {
    using namespace std::string_literals;
    // The `s` suffix keeps the NUL and what follows it in the string. Without it the text would
    // end at the NUL, leaving a valid message that the parser rightly accepts.
    const std::string cases[] = {
        "{\"t\":\"invoke\",\"id\":1,\"cmd\":\"x\"}\0garbage"s,
        "{\"t\":\"invoke\",\"id\":1,\"cmd\":\"x\"}\0"s,
        R"({"t":"invoke","id":1,"cmd":"x","args":[1,2]})",
        R"({"t":"invoke","id":1,"cmd":"x","args":"opacity"})",
        R"({"t":"invoke","id":1,"cmd":"x","args":5})",
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_page_message(c)) << c;
    // A null `args` counts as absent: the call gets an empty object, as if the member had been
    // left out.
    auto null_args = parse_page_message(R"({"t":"invoke","id":1,"cmd":"x","args":null})");
    ASSERT_TRUE(null_args);
    EXPECT_EQ(std::get<InvokeMessage>(*null_args).args, Json::object());
}

TEST(PageProtocol, DepthCheckSkipsStrings) {
    // Only the outer object counts, so the depth is 1. The escaped quote must not end the second
    // string, or the brackets after it would count and pass the limit of 2.
    EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[[[[[","b":"\"[[[["})", 2));
    EXPECT_FALSE(json_depth_within("[[[1]]]", 2));
    // Siblings do not add up: four arrays open here, but never more than two at once.
    EXPECT_TRUE(json_depth_within("[[1],[2],[3]]", 2));
}

TEST(PageProtocol, BinaryCallsCarryTheirBody) {
    // The layout is a four-byte id, a two-byte name length, the name, then the body; both numbers
    // have their low byte first. So the id is 7 + 1 * 256 = 263, the name has 5 bytes, and the
    // last two bytes are the body.
    std::vector<std::uint8_t> msg = {7, 1, 0, 0, 5, 0, 'i', 'n', 'p', 'u', 't', 0xff, 0x00};
    auto m = parse_page_binary(msg);
    ASSERT_TRUE(m);
    auto& call = std::get<InvokeMessage>(*m);
    EXPECT_EQ(call.id, 263u);
    EXPECT_EQ(call.command, "input");
    EXPECT_TRUE(call.byte_body);
    EXPECT_EQ(call.bytes, (std::vector<std::uint8_t>{0xff, 0x00}));
    // The length promises nine name bytes and one follows; the next message ends inside the id.
    EXPECT_FALSE(parse_page_binary(std::vector<std::uint8_t>{1, 0, 0, 0, 9, 0, 'x'}));
    EXPECT_FALSE(parse_page_binary(std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(PageProtocol, EventNames) {
    for (auto ok : {"stage", "download-progress", "orvane://drag-drop", "a_b:c/d", "X9"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
    for (auto bad : {"", "a b", "a.b", "阶段", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
    // The length limit is inclusive.
    EXPECT_TRUE(valid_event_name(std::string(kMaxEventNameBytes, 'e')));
    EXPECT_FALSE(valid_event_name(std::string(kMaxEventNameBytes + 1, 'e')));
}

TEST(PageProtocol, FramesAreJson) {
    EXPECT_EQ(Json::parse(answer_frame(3, true, R"({"b":1,"a":2})")),
              (Json{{"t", "answer"}, {"id", 3}, {"ok", true}, {"value", {{"a", 2}, {"b", 1}}}}));
    // The value is JSON text put into the frame as given, so `b` stays ahead of `a`. The parsed
    // comparison above cannot show this, because it ignores member order.
    EXPECT_EQ(answer_frame(3, true, R"({"b":1,"a":2})"), R"({"t":"answer","id":3,"ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(Json::parse(event_frame("pinned", "true")), (Json{{"t", "event"}, {"event", "pinned"}, {"payload", true}}));
    // Quotes in the error must be escaped, or the frame would not parse.
    EXPECT_EQ(Json::parse(listening_frame(9, "bad \"name\"")),
              (Json{{"t", "listening"}, {"id", 9}, {"error", "bad \"name\""}}));
    // Texts that are not UTF-8 still give JSON.
    EXPECT_TRUE(Json::accept(json_text(Json(std::string("\xff\xfe ok")))));
}

}  // namespace
