// Opacity, style and showing of the phone window: the alpha table, the alpha
// steps, corners and border, and the requests show_phone makes in order.
#include <gtest/gtest.h>

#include "desktop/desktop_services.hpp"
#include "desktop/window_style.hpp"
#include "support/wait_until.hpp"
#include "support/app_harness.hpp"

using namespace orvane;
using namespace orvane::testing;
using Entries = std::vector<std::string>;

namespace {

TestApp::Options styled() {
    TestApp::Options o;
    o.journal_style = true;
    return o;
}

// The temporary from lock() is gone at the end of the statement, so nothing here still holds it
// when show_phone reads the prefs. No window is touched.
void set_opacity_pref(TestApp& t, std::uint8_t percent) { t.shared().prefs.lock()->opacity = percent; }

// The journal entries of one window's requests.
Entries of(const Journal& j, const std::string& prefix) {
    Entries out;
    // rfind with start 0 can match only at the very beginning, so this is a prefix test;
    // phone.show with the prefix phone. yields show.
    for (auto& e : j.entries())
        if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

// Waits until the window has had `n` requests.
bool poll_until_size(const Journal& j, const std::string& prefix, std::size_t n) {
    // At least n, not exactly n: a surplus request ends the wait as well and is then caught by the
    // caller's exact comparison.
    return wait_until([&] { return of(j, prefix).size() >= n; }, 5s, 5ms);
}

}  // namespace

TEST(OpacityAlpha, EveryPercentIsTimes255Over100RoundedHalfUp) {
    // The counter has to be an int: a std::uint8_t cannot exceed 255, so the loop would not end.
    for (int p = 0; p <= 255; ++p) {
        // Adding 50 before the division rounds half up in integers: 50 gives 12800 / 100 = 128,
        // where the exact product is 127.5. The cap matters above 100 percent: 101 would give 258.
        const int expected = std::min(255, (p * 255 + 50) / 100);
        EXPECT_EQ(opacity_alpha(static_cast<std::uint8_t>(p)), expected) << p;
    }
    // Where a double-precision product would round the other way.
    EXPECT_EQ(opacity_alpha(50), 128);
    EXPECT_EQ(opacity_alpha(90), 230);
    const std::pair<int, int> named[] = {{0, 0}, {1, 3}, {10, 26}, {99, 252}, {100, 255}, {255, 255}};
    for (auto [p, a] : named) EXPECT_EQ(opacity_alpha(static_cast<std::uint8_t>(p)), a) << p;
}

TEST(OpacityAlpha, ForcedStepsGoThroughANeighbour) {
    struct Case {
        int percent;
        bool force;
        std::vector<std::uint8_t> steps;
    };
    // A forced change first goes to the alpha one above and then to the target, so the last step
    // is the wanted value. 255 has no neighbour above it, so there a forced change is a single
    // step.
    const Case cases[] = {
        {80, false, {204}},   {80, true, {205, 204}}, {99, true, {253, 252}}, {0, true, {1, 0}},
        {100, true, {255}},   {255, true, {255}},     {100, false, {255}},    {1, true, {4, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opacity_alpha_steps(static_cast<std::uint8_t>(c.percent), c.force), c.steps)
            << c.percent << (c.force ? " forced" : "");
}

TEST(WindowStyle, CornersAndBorderFollowTheBars) {
    struct Case {
        bool title_bar, navigation;
        shell::CornerPreference corner;
        std::uint32_t border;
    };
    using C = shell::CornerPreference;
    const Case cases[] = {
        {true, true, C::system_default, shell::BorderColor::system_default},
        {true, false, C::system_default, shell::BorderColor::system_default},
        {false, true, C::system_default, shell::BorderColor::system_default},
        {false, false, C::do_not_round, shell::BorderColor::none},
    };
    for (const auto& c : cases) {
        Prefs p;
        p.title_bar = c.title_bar;
        p.navigation = c.navigation;
        EXPECT_EQ(corner_preference_for(p), c.corner) << c.title_bar << c.navigation;
        EXPECT_EQ(border_color_for(p).colorref, c.border) << c.title_bar << c.navigation;
    }
}

TEST(ShowPhone, SequenceBelowAndAtFullOpacity) {
    struct Case {
        std::uint8_t opacity;
        bool minimized;
        Entries now;    // during show_phone
        Entries later;  // from the main thread about 60 ms later
    };
    const Entries style_at_80 = {"set_always_on_top 1", "set_shadow 1", "set_corner_preference 0",
                                 "set_border_color 4294967295", "set_opacity 204"};
    // The alpha is set before show so the window does not appear at a stale one. The style
    // requests end with the plain alpha, 204 for 80 percent, and the forced pair 205, 204 follows,
    // once now and once later. At full opacity the forced set is a single 255 and nothing is
    // deferred.
    const Case cases[] = {
        {80, false,
         {"set_opacity 204", "show", "set_focus", "set_always_on_top 1", "set_shadow 1", "set_corner_preference 0",
          "set_border_color 4294967295", "set_opacity 204", "set_opacity 205", "set_opacity 204"},
         {"set_opacity 205", "set_opacity 204"}},
        {100, true,
         {"set_opacity 255", "unminimize", "show", "set_focus", "set_always_on_top 1", "set_shadow 1",
          "set_corner_preference 0", "set_border_color 4294967295", "set_opacity 255", "set_opacity 255"},
         {}},
    };
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(c.opacity));
        TestApp t(styled());
        set_opacity_pref(t, c.opacity);
        if (c.minimized) t.on_main([&] { (void)t.app().window("phone")->minimize(); });
        const auto before = t.shared().shown_at.get();
        t.journal->clear();
        t.on_main([&] { show_phone(t.app()); });
        EXPECT_EQ(of(*t.journal, "phone."), c.now);
        EXPECT_GT(t.shared().shown_at.get(), before);

        Entries all = c.now;
        all.insert(all.end(), c.later.begin(), c.later.end());
        if (!c.later.empty()) {
            ASSERT_TRUE(poll_until_size(*t.journal, "phone.", all.size()));
        } else {
            // No further request is expected, so there is nothing to poll for; 200 ms is well past
            // the 60 ms or so at which a deferred one would arrive.
            std::this_thread::sleep_for(200ms);
        }
        t.settle();
        EXPECT_EQ(of(*t.journal, "phone."), all);
        EXPECT_TRUE(t.window("phone")->visible);
        EXPECT_TRUE(t.window("phone")->focused);
        EXPECT_EQ(t.window("phone")->opacity, opacity_alpha(c.opacity));
    }
}

TEST(ShowPhone, FromAnotherThreadRunsOnTheMainThread) {
    TestApp t(styled());
    t.on_main([&] { (void)t.app().window("phone")->hide(); });
    // The join says only that the call returned; the window is checked after settle() because the
    // work is done on the main thread.
    std::thread([&] { show_phone(t.app()); }).join();
    t.settle();
    EXPECT_TRUE(t.window("phone")->visible);
}

TEST(ShowPhone, WithoutThePhoneWindowStillRestartsTheGracePeriod) {
    TestApp t(styled());
    t.on_main([&] { (void)t.app().window("phone")->destroy(); });
    const auto before = t.shared().shown_at.get();
    // Keeps the two readings apart, since the check below is strict and would fail on equal times.
    std::this_thread::sleep_for(2ms);
    t.journal->clear();
    t.on_main([&] { show_phone(t.app()); });
    EXPECT_GT(t.shared().shown_at.get(), before);
    EXPECT_EQ(t.journal->entries(), Entries{});
}

TEST(SetWindowOpacity, FailuresNameTheirCause) {
    TestApp t(styled());
    // A default Status is a success, so the ASSERT_FALSE checks also fail if the lambda never
    // assigned these.
    Status refused, gone;
    t.on_main([&] {
        auto phone = *t.app().window("phone");
        t.engine->windows["phone"]->fail_opacity = true;
        refused = set_window_opacity(phone, 50, true);
        // Reset so that the second failure can come only from the missing window. The handle
        // outlives the window, and using it then reports an error.
        t.engine->windows["phone"]->fail_opacity = false;
        (void)phone.destroy();
        gone = set_window_opacity(phone, 50, false);
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "窗口不透明度设置失败");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "window `phone` not found");
}

TEST(ApplyWindowStyle, StopsAtARefusedAlwaysOnTop) {
    TestApp t(styled());
    Prefs p = t.shared().prefs.get();
    p.opacity = 70;
    Status s;
    t.journal->clear();
    t.on_main([&] {
        // Always-on-top is the first request of the style; its refusal must keep the shadow,
        // corners, border and opacity from being requested. The refused request is journalled too.
        t.engine->windows["phone"]->fail_always_on_top = true;
        s = apply_window_style(*t.app().window("phone"), p);
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "always on top refused");
    EXPECT_EQ(of(*t.journal, "phone."), Entries{"set_always_on_top 1"});
}

TEST(ApplyWindowStyle, HiddenBarsGiveSquareCornersAndNoBorder) {
    TestApp t(styled());
    Prefs p = t.shared().prefs.get();
    p.title_bar = p.navigation = false;
    p.pinned = false;
    p.opacity = 60;
    t.journal->clear();
    t.on_main([&] { ASSERT_TRUE(apply_window_style(*t.app().window("phone"), p)); });
    // 60 percent gives (15300 + 50) / 100 = 153, in one step because the style does not force the
    // alpha.
    EXPECT_EQ(of(*t.journal, "phone."), (Entries{"set_always_on_top 0", "set_shadow 1", "set_corner_preference 1",
                                                 "set_border_color 4294967294", "set_opacity 153"}));
    auto w = t.window("phone");
    EXPECT_FALSE(w->always_on_top);
    EXPECT_EQ(w->corner, shell::CornerPreference::do_not_round);
    EXPECT_EQ(w->border.colorref, shell::BorderColor::none);
}
