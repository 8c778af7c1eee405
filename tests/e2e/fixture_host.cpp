// orvane-headless with test commands, for the browser test:
//   echo {...}                answers its arguments as they arrived
//   fail {text}               fails with the text
//   emit {event, payload}     emits the event to the calling window, then answers null
//   channel_send {channel, count, size}
//                             sends `count` messages of `size` bytes (byte i of
//                             message n is (n + i) mod 256), then answers null
//   byte_length               answers the length of a raw byte body
//   interleave {channel, count, size[, every]}
//                             sends `count` messages of `size` bytes, each
//                             after an "order" event when its number is a
//                             multiple of `every` (1); events and messages are
//                             numbered 0, 1, 2, ... in the order sent (the
//                             event's payload, the message's first u32);
//                             answers null
//   frames {channel, ms, interval, size}
//                             for `ms` milliseconds puts a picture of `size`
//                             bytes every `interval` ms into the display's
//                             newest-frame mailbox, whose sender feeds the
//                             channel; each starts with its wall-clock time (f64
//                             ms) and number (u32); answers {made, replaced}
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "direct/raw_frame.hpp"
#include "display/channel_sink.hpp"

#include "pages/e2e.hpp"
#include "shell/args.hpp"
#include "shell/headless/headless_main.hpp"

using namespace orvane::shell;

namespace {

std::mutex g_pages_mutex;
std::map<std::string, std::string> g_pages;  // label -> page URL

bool handle(CommandCall& call) {
    if (call.command == "echo") {
        call.responder.resolve(call.args);
        return true;
    }
    if (call.command == "fail") {
        auto text = arg_string(call, "text");
        call.responder.reject(text ? *text : text.error().text);
        return true;
    }
    if (call.command == "emit") {
        auto event = arg_string(call, "event");
        if (!event) return call.responder.reject(event.error().text), true;
        Json payload = call.args.contains("payload") ? call.args["payload"] : Json();
        auto sent = call.app().emit_to(call.label, *event, payload);
        if (!sent) call.responder.reject(sent.error());
        else call.responder.resolve_null();
        return true;
    }
    if (call.command == "channel_send") {
        auto channel = arg_channel(call, "channel");
        if (!channel) return call.responder.reject(channel.error().text), true;
        auto count = arg_u32(call, "count");
        if (!count) return call.responder.reject(count.error().text), true;
        auto size = arg_u32(call, "size");
        if (!size) return call.responder.reject(size.error().text), true;
        call.app().spawn_blocking([ch = *channel, n = *count, sz = *size, r = std::move(call.responder)]() mutable {
            for (std::uint32_t m = 0; m < n; ++m) {
                std::vector<std::uint8_t> bytes(sz);
                for (std::uint32_t i = 0; i < sz; ++i) bytes[i] = static_cast<std::uint8_t>(m + i);
                auto sent = ch.send(std::move(bytes));
                if (!sent) return (void)r.reject(sent.error());
            }
            r.resolve_null();
        });
        return true;
    }
    if (call.command == "interleave") {
        auto channel = arg_channel(call, "channel");
        auto count = arg_u32(call, "count");
        auto size = arg_u32(call, "size");
        auto every = arg_opt_u32(call, "every");
        if (!channel || !count || !size || *size < 4 || !every || every->value_or(1) == 0) {
            return call.responder.reject("interleave {channel, count, size[, every]}"), true;
        }
        call.app().spawn_blocking([app = call.app(), label = call.label, ch = *channel, n = *count, sz = *size,
                                   every = every->value_or(1), r = std::move(call.responder)]() mutable {
            std::uint32_t tag = 0;
            for (std::uint32_t m = 0; m < n; ++m) {
                if (m % every == 0) {
                    auto emitted = app.emit_to(label, "order", tag++);
                    if (!emitted) return (void)r.reject(emitted.error());
                }
                std::vector<std::uint8_t> bytes(sz);
                std::memcpy(bytes.data(), &tag, 4);
                ++tag;
                auto sent = ch.send(std::move(bytes));
                if (!sent) return (void)r.reject(sent.error());
            }
            r.resolve_null();
        });
        return true;
    }
    if (call.command == "frames") {
        auto channel = arg_channel(call, "channel");
        auto ms = arg_u32(call, "ms");
        auto interval = arg_u32(call, "interval");
        auto size = arg_u32(call, "size");
        if (!channel || !ms || !interval || !size || *size < 12 || *interval == 0) {
            return call.responder.reject("frames {channel, ms, interval, size}"), true;
        }
        call.app().spawn_blocking([ch = *channel, ms = *ms, interval = *interval, sz = *size,
                                   r = std::move(call.responder)]() mutable {
            orvane::FrameMailbox mailbox;
            std::thread sender([&] { (void)orvane::forward_latest_frame(mailbox, orvane::channel_frame_sink(ch)); });
            auto start = std::chrono::steady_clock::now();
            auto next = start;
            std::uint32_t made = 0;
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
                std::vector<std::uint8_t> frame = mailbox.spare();
                frame.resize(sz);
                double now = std::chrono::duration<double, std::milli>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
                std::memcpy(frame.data(), &now, 8);
                std::memcpy(frame.data() + 8, &made, 4);
                mailbox.put(std::move(frame));
                ++made;
                next += std::chrono::milliseconds(interval);
                std::this_thread::sleep_until(next);
            }
            mailbox.close();
            sender.join();
            r.resolve({{"made", made}, {"replaced", mailbox.replaced()}});
        });
        return true;
    }
    if (call.command == "open_window") {
        auto label = arg_string(call, "label");
        if (!label) return call.responder.reject(label.error().text), true;
        WindowDefinition def;
        def.label = *label;
        def.page = "channels.html";
        def.title = *label;
        auto made = call.app().create_window(def);
        if (!made) return call.responder.reject(made.error()), true;
        std::lock_guard lock(g_pages_mutex);
        call.responder.resolve(g_pages[*label]);
        return true;
    }
    if (call.command == "byte_length") {
        if (!call.byte_body) {
            auto e = arg_u32(call, "length");  // shows the reader's answer to an object
            return call.responder.reject(e ? "expected a byte body" : e.error().text), true;
        }
        call.responder.resolve(call.bytes.size());
        return true;
    }
    if (call.command == "read_u32") {
        auto v = arg_u32(call, "value");
        if (!v) return call.responder.reject(v.error().text), true;
        call.responder.resolve(*v);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ShellHooks hooks;
    hooks.command = handle;
    return headless_main(argc, argv, orvane::pages::e2e(), std::move(hooks), [](HeadlessConfig& config) {
        config.on_page = [](const std::string& label, const std::string& url) {
            {
                std::lock_guard lock(g_pages_mutex);
                g_pages[label] = url;
            }
            std::printf("page %s %s\n", label.c_str(), url.c_str());
            std::fflush(stdout);
        };
    });
}
