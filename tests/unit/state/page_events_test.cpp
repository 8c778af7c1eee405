// Events to the pages: targets and payload forms of the emitters, and that
// an emit never waits for the main thread or a lock of Shared.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/page_events.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using shell::Json;

namespace {

// Two pages on one router listen for the same names, so a test can tell an event sent to one page
// from an event sent to both.
struct Listening {
    // Must stay the first member: the pages take its router when they are built, and they are
    // destroyed before it.
    TestApp t;
    TestPage phone{t.router(), "phone"};
    TestPage settings{t.router(), "settings"};
    explicit Listening(const std::vector<std::string>& names) {
        for (const auto& n : names) {
            phone.listen(n);
            settings.listen(n);
        }
    }
};

}  // namespace

TEST(PageEvents, TargetsAndPayloads) {
    struct Case {
        const char* what;
        std::function<Status(const shell::App&)> emit;
        std::optional<std::string> phone;     // the frame's payload text, or none
        std::optional<std::string> settings;
    };
    // Texts arrive as JSON strings, flags and levels as bare values, and the two window bars as an
    // array. The install-status members come out sorted by name, package before text, although the
    // row builds them the other way round.
    const std::vector<Case> cases = {
        {"stage", [](auto& a) { return emit_stage(a, "正在启动模拟器…"); }, R"("正在启动模拟器…")", std::nullopt},
        {"stage to all", [](auto& a) { return emit_stage_showing_phone(a); }, R"("正在显示手机…")",
         R"("正在显示手机…")"},
        {"accel-required", [](auto& a) { return emit_accel_required(a, false); }, "false", std::nullopt},
        {"install-status",
         [](auto& a) { return emit_install_status(a, Json{{"text", "已安装"}, {"package", "app.x"}}); },
         R"({"package":"app.x","text":"已安装"})", std::nullopt},
        {"shortcut-error to settings", [](auto& a) { return emit_shortcut_error(a, "settings", "组合键被占用"); },
         std::nullopt, R"("组合键被占用")"},
        {"pinned", [](auto& a) { return emit_pinned(a, true); }, "true", "true"},
        {"volume", [](auto& a) { return emit_volume(a, 110); }, "110", "110"},
        {"volume at its top", [](auto& a) { return emit_volume(a, 200); }, "200", "200"},
        {"window-bars", [](auto& a) { return emit_window_bars(a, false, true); }, "[false,true]", "[false,true]"},
    };
    // These names must include each event used in the table, or a row that expects a frame would
    // wait out its time and fail.
    Listening l({"stage", "accel-required", "install-status", "shortcut-error", "pinned", "volume", "window-bars"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.emit(l.t.app()));
        for (auto [page, expected] : {std::pair{&l.phone, c.phone}, std::pair{&l.settings, c.settings}}) {
            // A frame that should come gets five seconds for slow hosts. One that should not come
            // costs the full wait on each run, so that wait is short.
            auto frame = page->next_event_text(expected ? 5s : 50ms);
            if (!expected) {
                EXPECT_FALSE(frame) << *frame;
                continue;
            }
            ASSERT_TRUE(frame);
            // The payload is the last member of the frame, so comparing the end is enough, for
            // example ,"payload":110} for volume. The raw text is compared, which pins member
            // order and number form too.
            auto tail = std::string(R"(,"payload":)") + *expected + "}";
            EXPECT_EQ(frame->substr(frame->size() - tail.size()), tail) << *frame;
        }
    }
}

TEST(PageEvents, ShortcutErrorReachesBothPagesOnce) {
    Listening l({"shortcut-error"});
    // The same text goes to each page by name. If either call reached both pages, each would hold
    // a second event and the short wait at the end of the loop would find it.
    ASSERT_TRUE(emit_shortcut_error(l.t.app(), "phone", "暂不支持这个按键。"));
    ASSERT_TRUE(emit_shortcut_error(l.t.app(), "settings", "暂不支持这个按键。"));
    for (auto* page : {&l.phone, &l.settings}) {
        auto e = page->next_event();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->first, "shortcut-error");
        EXPECT_EQ(e->second, "暂不支持这个按键。");
        EXPECT_FALSE(page->next_event(50ms));
    }
}

TEST(PageEvents, NobodyListeningIsNotAnError) {
    TestApp t;
    TestPage phone(t.router(), "phone");
    // No page has this name, and the emit still reports success.
    EXPECT_TRUE(emit_shortcut_error(t.app(), "nosuch", "x"));
    EXPECT_TRUE(emit_volume(t.app(), 5));  // the page does not listen for it
    EXPECT_FALSE(phone.next_event(50ms));
}

TEST(PageEvents, EmitWaitsNeitherForTheMainThreadNorForPrefs) {
    Listening l({"volume", "pinned", "window-bars"});
    // The main thread is stuck in a task until the events have arrived.
    std::promise<void> release;
    // A shared future can be copied, so the posted task holds its own copy to wait on.
    auto released = release.get_future().share();
    std::promise<void> stuck;
    l.t.app().post([&stuck, released] {
        stuck.set_value();
        released.wait();
    });
    // Only once the task is known to be running is the main thread surely blocked for the emits
    // that follow.
    stuck.get_future().wait();

    std::promise<void> sent;
    // The emits run on a thread of their own, so one that blocks shows up as a timeout here and
    // does not hang the test.
    std::thread sender([&] {
        // As the preference setters do: emit while holding `prefs`.
        auto prefs = l.t.shared().prefs.lock();
        (void)emit_volume(l.t.app(), 90);
        (void)emit_pinned(l.t.app(), false);
        (void)emit_window_bars(l.t.app(), true, false);
        sent.set_value();
    });
    bool in_time = sent.get_future().wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "an emit waited";
    if (in_time) {
        // The events are collected while the main thread is still blocked, so delivery to the
        // page, not just the emit call, must do without it.
        for (const char* name : {"volume", "pinned", "window-bars"}) {
            auto e = l.phone.next_event();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->first, name);
        }
    }
    // Has to come before the join: an emit that waits for the main thread would otherwise keep the
    // sender, and with it the join, waiting forever.
    release.set_value();
    sender.join();
}
