// The Win32 backend on real Win32 windows (under wine in the Windows suite),
// without a web view: styles per configuration, layered alpha and topmost
// read back from the windows, sizes and minimum sizes, monitors, tasks from
// other threads, refused closes, focus, tray clicks and file drops, all
// through the shell's own App and Window handles.
#include "win32_app.hpp"  // windows.h first

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/wait_until.hpp"

using namespace orvane::shell;
using namespace orvane::shell::win32b;
using namespace orvane::shell::win32_test;
using orvane::testing::wait_until;

namespace {

LONG style(HWND w) { return ::GetWindowLongW(w, GWL_STYLE); }
LONG ex_style(HWND w) { return ::GetWindowLongW(w, GWL_EXSTYLE); }

// An HDROP as the shell hands one over: DROPFILES, then wide paths, each
// ended by a zero, and one more zero.
HDROP make_drop(const std::vector<std::wstring>& paths, POINT at) {
    // The count starts at 1 for the zero that closes the list; each path then adds its length and
    // its own zero. Paths of 3 and 5 characters give 1 + 4 + 6 = 11 wide characters, and an empty
    // list still gives 1.
    std::size_t chars = 1;
    for (const auto& p : paths) chars += p.size() + 1;
    // GHND asks for movable, zero-filled memory, so the result is a handle and not an address. It
    // has to be locked before the fields can be written.
    HGLOBAL mem = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* df = static_cast<DROPFILES*>(::GlobalLock(mem));
    // pFiles is a byte offset from the start of the structure, so this value puts the path list
    // directly behind it. It must agree with where out starts below.
    df->pFiles = sizeof(DROPFILES);
    df->pt = at;
    // With fNC false the point is in client coordinates, which is why the drop test expects the
    // same numbers back.
    df->fNC = FALSE;
    df->fWide = TRUE;
    // The step through char* makes the addition count bytes. Adding to df itself would skip that
    // many whole DROPFILES structures.
    auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
    for (const auto& p : paths) {
        std::copy(p.begin(), p.end(), out);
        out += p.size();
        *out++ = L'\0';
    }
    *out = L'\0';
    ::GlobalUnlock(mem);
    // Nothing here frees the block; it travels with the handle to whoever gets the WM_DROPFILES
    // message.
    return static_cast<HDROP>(mem);
}

}  // namespace

TEST(Win32Styles, StylesFollowTheWindowConfiguration) {
    WindowDefinition phone = phone_window_definition();
    WindowDefinition settings = settings_definition();
    WindowDefinition plain;
    WindowDefinition fixed;
    fixed.resizable = false;
    fixed.minimizable = false;
    fixed.drag_drop = false;
    // For both style words, every bit in a "has" mask must be set and every bit in a "lacks" mask
    // clear. Bits named in neither are not checked, and a "has" of 0 checks nothing.
    const struct {
        const char* name;
        WindowDefinition def;
        DWORD has;
        DWORD lacks;
        DWORD ex_has;
        DWORD ex_lacks;
    } cases[] = {
        {"phone: frameless, resizable, minimisable, not maximisable", phone, WS_POPUP | WS_THICKFRAME | WS_MINIMIZEBOX,
         WS_CAPTION | WS_MAXIMIZEBOX, WS_EX_APPWINDOW | WS_EX_ACCEPTFILES, WS_EX_TOPMOST | WS_EX_TOOLWINDOW},
        {"settings: frameless, fixed, on top, no task bar button", settings, WS_POPUP, WS_CAPTION | WS_THICKFRAME,
         WS_EX_TOPMOST | WS_EX_TOOLWINDOW, WS_EX_APPWINDOW},
        {"decorated default", plain, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, WS_POPUP,
         WS_EX_APPWINDOW, WS_EX_TOPMOST},
        {"decorated, fixed, no drops", fixed, WS_CAPTION, WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, 0,
         WS_EX_ACCEPTFILES},
    };
    for (const auto& c : cases) {
        const WindowStyles s = window_styles(c.def);
        // The result is compared with the whole mask, not just with zero, because a mask holds
        // several bits. WS_CAPTION alone is two, WS_BORDER and WS_DLGFRAME, and one of them
        // without the other must not pass.
        EXPECT_EQ(s.style & c.has, c.has) << c.name;
        EXPECT_EQ(s.style & c.lacks, 0u) << c.name;
        EXPECT_EQ(s.ex_style & c.ex_has, c.ex_has) << c.name;
        EXPECT_EQ(s.ex_style & c.ex_lacks, 0u) << c.name;
        EXPECT_EQ(s.ex_style & WS_EX_LAYERED, 0u) << c.name << ": layered only once translucent";
    }
}

// The engine's own contract: tasks from other threads run on the loop's
// thread in order; a quit that comes before the loop runs is kept; tasks
// still queued at the end, or dispatched later, are destroyed unrun.
TEST(Win32Engine, TasksRunInOrderOnTheLoopAndAreDroppedAfterIt) {
    // on_ready forwards to a replaceable function, so one host can serve both engines in this test
    // with different start-up work.
    struct Host : EngineHost {
        Engine* engine = nullptr;
        std::function<void()> ready;
        void on_ready() override { ready(); }
        void on_window_event(const std::string&, WindowEvent&) override {}
        void on_tray_event(const std::string&, const TrayEvent&) override {}
    } host;
    auto made = make_win32_engine();
    ASSERT_TRUE(made) << made.error();
    Engine& engine = **made;

    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> off_main{0};
    host.ready = [&] {
        // The thread is detached so that ready returns without waiting for it, and the tasks reach
        // the loop from a thread that is not its own.
        std::thread([&] {
            for (int i = 0; i < 200; ++i) {
                // i is captured by value because the task may run after the loop variable has
                // moved on; the shared state is captured by reference.
                engine.dispatch([&, i] {
                    if (!engine.is_main_thread()) ++off_main;
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                });
            }
            // The quit is itself a queued task, so the 200 tasks ahead of it run first. Called
            // directly from this thread it could overtake them.
            engine.dispatch([&] { engine.quit(7); });
            engine.dispatch([&] { order.push_back(-1); });  // after the quit: never runs
        }).detach();
    };
    EXPECT_EQ(engine.run(host), 7);
    // A 201st entry would mean that the task behind the quit had run. The size is asserted first
    // because the loop below indexes up to 199.
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(off_main.load(), 0);

    // Dispatched after the loop: destroyed at once, not run.
    auto flag = std::make_shared<int>(0);
    // The weak pointer observes the closure's copy of flag. After the reset below that copy is the
    // last owner, so the pointer expires only if the engine has let go of the task.
    std::weak_ptr<int> watch = flag;
    engine.dispatch([flag] { ++*flag; });
    flag.reset();
    EXPECT_TRUE(watch.expired());

    // A quit before the loop runs ends it at once.
    auto second = make_win32_engine();
    ASSERT_TRUE(second);
    // The old function refers to the first engine and would start its thread again, so it is
    // replaced before the second run.
    host.ready = [] {};
    (*second)->quit(3);
    EXPECT_EQ((*second)->run(host), 3);
}

TEST(Win32Shell, WindowsCarryTheirConfigurationSizesAndPlaces) {
    Journal journal;
    // The body runs on a thread other than the loop's, so changes asked for here are followed by
    // settle before the window is read back. A failed ASSERT leaves only this lambda, not the
    // whole test.
    run_app(journal, [&](const App& app) {
        HWND phone = find_window(kPhoneTitle);
        HWND settings = find_window(kSettingsTitle);
        ASSERT_NE(phone, nullptr);
        ASSERT_NE(settings, nullptr);
        // Styles read back from the windows themselves.
        EXPECT_TRUE(style(phone) & WS_POPUP);
        EXPECT_FALSE(style(phone) & WS_CAPTION);
        EXPECT_TRUE(ex_style(phone) & WS_EX_ACCEPTFILES);
        EXPECT_FALSE(ex_style(phone) & WS_EX_TOPMOST);
        EXPECT_TRUE(ex_style(settings) & WS_EX_TOPMOST);
        EXPECT_TRUE(ex_style(settings) & WS_EX_TOOLWINDOW);
        // The phone window is shown at creation, the settings window hidden.
        EXPECT_TRUE(::IsWindowVisible(phone));
        EXPECT_FALSE(::IsWindowVisible(settings));
        auto w = app.window("settings");
        ASSERT_TRUE(w);
        EXPECT_EQ(w->is_visible().value(), false);
        ASSERT_TRUE(w->show());
        settle(app);
        EXPECT_TRUE(::IsWindowVisible(settings));
        EXPECT_EQ(w->is_visible().value(), true);
        ASSERT_TRUE(w->hide());
        settle(app);
        EXPECT_FALSE(::IsWindowVisible(settings));

        // Sizes in physical pixels at the window's scale; a frameless window
        // is all client area.
        auto p = app.window("phone");
        ASSERT_TRUE(p);
        const double scale = p->scale_factor().value();
        // 96 DPI is a scale of 1, so 144 DPI gives 1.5 and the 342 x 672 logical size becomes 513
        // x 1008 pixels.
        EXPECT_EQ(scale, ::GetDpiForWindow(phone) / 96.0);
        const PhysicalSize inner = p->inner_size().value();
        EXPECT_EQ(inner, to_physical(LogicalSize{342, 672}, scale));
        EXPECT_EQ(p->outer_size().value(), inner);
        RECT client{};
        ::GetClientRect(phone, &client);
        // GetClientRect reports left and top as 0, so right is the width.
        EXPECT_EQ(static_cast<std::uint32_t>(client.right), inner.width);
        // Centred in the work area of the primary monitor.
        auto monitor = p->current_monitor().value();
        // Two layers are opened here: value() takes the call's result, and the assertion checks
        // that a monitor was found at all.
        ASSERT_TRUE(monitor);
        const Rect& area = monitor->work_area;
        const PhysicalPosition at = p->outer_position().value();
        // The widths are unsigned, so they are cast before subtracting; a window larger than the
        // work area would otherwise wrap to a huge number. In a 1920 pixel wide area at scale 1
        // the offset is (1920 - 342) / 2 = 789. The tolerance of 1 allows for rounding an odd
        // remainder.
        EXPECT_NEAR(at.x, area.position.x + (static_cast<int>(area.size.width) - static_cast<int>(inner.width)) / 2, 1);
        EXPECT_NEAR(at.y, area.position.y + (static_cast<int>(area.size.height) - static_cast<int>(inner.height)) / 2, 1);

        // A smaller size is held at the minimum (180 x 150 logical), both
        // when asked and when the system asks the window.
        ASSERT_TRUE(p->set_inner_size(PhysicalSize{100, 90}));
        settle(app);
        EXPECT_EQ(p->inner_size().value(), to_physical(LogicalSize{180, 150}, scale));
        // The structure starts at zero, so the minimum read below must have been filled in while
        // the message was handled. SendMessageW returns only after that, so no settle is needed.
        MINMAXINFO mm{};
        ::SendMessageW(phone, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
        EXPECT_EQ(mm.ptMinTrackSize.x, static_cast<LONG>(to_physical(LogicalSize{180, 150}, scale).width));
        // Raising the minimum must also grow a window that is now too small: it goes from 180 x
        // 150 to 300 x 400 logical without a resize request.
        ASSERT_TRUE(p->set_min_inner_size(LogicalSize{300, 400}));
        settle(app);
        EXPECT_EQ(p->inner_size().value(), to_physical(LogicalSize{300, 400}, scale));
        // 342 x 672 lies above the new minimum, so this size is taken as asked.
        ASSERT_TRUE(p->set_inner_size(LogicalSize{342, 672}));
        ASSERT_TRUE(p->set_outer_position(PhysicalPosition{40, 30}));
        settle(app);
        EXPECT_EQ(p->inner_size().value(), to_physical(LogicalSize{342, 672}, scale));
        EXPECT_EQ(p->outer_position().value(), (PhysicalPosition{40, 30}));
        EXPECT_EQ(p->inner_position().value(), (PhysicalPosition{40, 30}));
        // Never maximised: the window does not allow it.
        ASSERT_TRUE(p->maximize());
        ::SendMessageW(phone, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        settle(app);
        // The maximize call above reports success, so only the window's state shows that neither
        // it nor the system command had an effect.
        EXPECT_FALSE(::IsZoomed(phone));
        ASSERT_TRUE(p->minimize());
        settle(app);
        EXPECT_TRUE(::IsIconic(phone));
        EXPECT_TRUE(p->is_minimized().value());
        ASSERT_TRUE(p->unminimize());
        settle(app);
        EXPECT_FALSE(::IsIconic(phone));
    });
}

TEST(Win32Shell, LayeredAlphaTopmostAndDwmHints) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        HWND phone = find_window(kPhoneTitle);
        ASSERT_NE(phone, nullptr);
        auto p = app.window("phone");
        ASSERT_TRUE(p);
        // Returns -1 when the window has no layered alpha, which keeps that case apart from a real
        // alpha of 0.
        auto alpha = [&]() -> int {
            BYTE a = 0;
            DWORD flags = 0;
            if (!::GetLayeredWindowAttributes(phone, nullptr, &a, &flags) || !(flags & LWA_ALPHA)) return -1;
            return a;
        };
        // Opaque and never translucent: not layered at all.
        ASSERT_TRUE(p->set_opacity(255));
        settle(app);
        EXPECT_FALSE(ex_style(phone) & WS_EX_LAYERED);
        // 255 comes last on purpose: once the window has been translucent it stays layered even
        // when opaque, unlike in the check above, where 255 was set first.
        for (int a : {153, 0, 204, 255}) {
            ASSERT_TRUE(p->set_opacity(static_cast<std::uint8_t>(a)));  // queued from this thread
            settle(app);
            EXPECT_TRUE(ex_style(phone) & WS_EX_LAYERED) << a;
            EXPECT_EQ(alpha(), a);
        }
        ASSERT_TRUE(p->set_always_on_top(true));
        settle(app);
        EXPECT_TRUE(ex_style(phone) & WS_EX_TOPMOST);
        ASSERT_TRUE(p->set_always_on_top(false));
        settle(app);
        EXPECT_FALSE(ex_style(phone) & WS_EX_TOPMOST);
        // Corner and border hints: taken, or refused with the system's reason;
        // either way the window keeps its alpha.
        orvane::Status corner, border;
        // Both statuses are written on the loop's thread and read here right afterwards without a
        // lock, which relies on run_on_main returning only after the task has run.
        ASSERT_TRUE(app.run_on_main([&] {
            corner = p->set_corner_preference(CornerPreference::round).status();
            border = p->set_border_color(BorderColor{BorderColor::none}).status();
        }));
        if (!corner) {
            EXPECT_NE(corner.error().find("os error"), std::string::npos) << corner.error();
        }
        if (!border) {
            EXPECT_NE(border.error().find("os error"), std::string::npos) << border.error();
        }
        // 255 is the last opacity the loop above set.
        EXPECT_EQ(alpha(), 255);
    });
}

TEST(Win32Shell, MonitorsAndTheirWorkAreas) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        auto monitors = app.monitors();
        ASSERT_TRUE(monitors) << monitors.error();
        ASSERT_EQ(monitors->size(), static_cast<std::size_t>(::GetSystemMetrics(SM_CMONITORS)));
        auto primary = app.primary_monitor();
        // The call must succeed and must also have found a monitor, hence the two checks.
        ASSERT_TRUE(primary && *primary);
        // Windows places the primary monitor's top-left corner at the origin of the virtual
        // screen; other monitors may have negative coordinates.
        EXPECT_EQ((*primary)->position, (PhysicalPosition{0, 0}));
        EXPECT_EQ((*primary)->size.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
        for (const auto& m : *monitors) {
            EXPECT_FALSE(m.name.empty());
            EXPECT_GE(m.scale_factor, 1.0);
            const Rect b = m.bounds();
            EXPECT_TRUE(b.contains(m.work_area.position)) << m.name;
            EXPECT_LE(m.work_area.size.width, b.size.width);
            EXPECT_LE(m.work_area.size.height, b.size.height);
        }
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // SPI_GETWORKAREA describes the primary monitor only, so it is compared with that one
        // alone.
        EXPECT_EQ((*primary)->work_area.size.height, static_cast<std::uint32_t>(work.bottom - work.top));
        POINT cursor{};
        ::GetCursorPos(&cursor);
        auto at = app.cursor_position();
        ASSERT_TRUE(at);
        EXPECT_EQ(*at, (PhysicalPosition{cursor.x, cursor.y}));
    });
}

TEST(Win32Shell, RunOnMainFromManyThreadsRunsThereInOrder) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        constexpr int kThreads = 6, kEach = 50;
        std::mutex mutex;
        // One list per thread, because order is checked only within a thread. How the six threads
        // interleave is left open.
        std::vector<std::vector<int>> seen(kThreads);
        std::atomic<int> off_main{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop variable changes while the threads run.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    ASSERT_TRUE(app.run_on_main([&, t, i] {
                        if (!app.is_main_thread()) ++off_main;
                        std::lock_guard lock(mutex);
                        seen[t].push_back(i);
                    }));
                }
            });
        }
        // This wait works because the body is not on the loop's thread. There it would block the
        // loop that has to run the tasks the threads are waiting for.
        for (auto& t : threads) t.join();
        EXPECT_EQ(off_main.load(), 0);
        for (int t = 0; t < kThreads; ++t) {
            ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
        }
        EXPECT_FALSE(app.is_main_thread());
    });
}

TEST(Win32Shell, CloseRequestsCanBeRefusedFocusIsReported) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        HWND phone = find_window(kPhoneTitle);
        HWND settings = find_window(kSettingsTitle);
        ASSERT_NE(phone, nullptr);
        // The user's close (WM_CLOSE), refused by the hook: the window stays.
        ::PostMessageW(phone, WM_CLOSE, 0, 0);
        ASSERT_TRUE(wait_until([&] { return journal.read([](Journal& j) { return j.closes.size() == 1; }); }));
        // The request is recorded while the hook decides, so a window wrongly closed could still
        // exist at that moment. Settling first gives such a close time to show.
        settle(app);
        EXPECT_TRUE(::IsWindow(phone));
        EXPECT_TRUE(app.window("phone").has_value());

        // Focus moves between the two windows and both changes are reported.
        auto p = app.window("phone");
        auto s = app.window("settings");
        ASSERT_TRUE(p && s);
        ASSERT_TRUE(p->set_focus());
        ASSERT_TRUE(wait_until([&] { return p->is_focused().value_or(false); }));
        ASSERT_TRUE(s->set_focus());
        ASSERT_TRUE(wait_until([&] { return s->is_focused().value_or(false); }));
        EXPECT_FALSE(p->is_focused().value());
        // The journal is polled separately, since is_focused may change before the event has been
        // recorded.
        ASSERT_TRUE(wait_until([&] {
            return journal.read([](Journal& j) {
                // Looks for an entry anywhere in the list, so extra focus changes, such as those
                // at start-up, do no harm.
                auto has = [&](const std::pair<std::string, bool>& e) {
                    return std::find(j.focus.begin(), j.focus.end(), e) != j.focus.end();
                };
                return has({"phone", true}) && has({"phone", false}) && has({"settings", true});
            });
        }));

        // An allowed close destroys the window; its label is gone.
        journal.read([](Journal& j) { return j.keep_open = false; });
        ::PostMessageW(settings, WM_CLOSE, 0, 0);
        ASSERT_TRUE(wait_until([&] { return journal.read([](Journal& j) { return !j.destroyed.empty(); }); }));
        EXPECT_FALSE(app.window("settings").has_value());
        EXPECT_FALSE(::IsWindow(settings));
        // The list holds requests and not closed windows, so the refused one for the phone is in
        // it too, each exactly once.
        EXPECT_EQ(journal.read([](Journal& j) { return j.closes; }), (std::vector<std::string>{"phone", "settings"}));
    });
}

TEST(Win32Shell, TrayClicksReachTheHandlerWithThePointer) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        HWND tray = find_own_window(kTrayClass, L"main");
        ASSERT_NE(tray, nullptr);
        // What the shell sends for the icon: the mouse message in lParam.
        for (UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP,
                       WM_MBUTTONUP}) {
            ::PostMessageW(tray, kTrayNotify, 1, m);
        }
        // Seven messages are posted but five events expected: the move and the double click yield
        // none. The wait accepts more than five so that a surplus reaches the exact size check
        // below, after settling.
        ASSERT_TRUE(wait_until([&] { return journal.read([](Journal& j) { return j.tray.size() >= 5; }); }));
        settle(app);
        auto events = journal.read([](Journal& j) { return j.tray; });
        const std::pair<MouseButton, ButtonState> want[] = {
            {MouseButton::left, ButtonState::down},  {MouseButton::left, ButtonState::up},
            {MouseButton::right, ButtonState::down}, {MouseButton::right, ButtonState::up},
            {MouseButton::middle, ButtonState::up},
        };
        ASSERT_EQ(events.size(), std::size(want));
        POINT cursor{};
        ::GetCursorPos(&cursor);
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].button, want[i].first) << i;
            EXPECT_EQ(events[i].state, want[i].second) << i;
            // The posted messages carry no coordinates, so the position has to come from the
            // pointer, which must stay still during the test.
            EXPECT_EQ(events[i].position, (PhysicalPosition{cursor.x, cursor.y})) << i;
        }
    });
}

TEST(Win32Shell, FileDropsReachTheWindowEvent) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        HWND phone = find_window(kPhoneTitle);
        ASSERT_NE(phone, nullptr);
        // One name is outside ASCII and the other has a space, so both the conversion from UTF-16
        // to UTF-8 and the splitting at zeros are exercised.
        const std::vector<std::wstring> paths = {L"C:\\apps\\游戏.apk", L"C:\\apps\\b c.apk"};
        ::PostMessageW(phone, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(paths, POINT{21, 34})), 0);
        // One message gives two events, enter and then drop, each with the full list of paths. The
        // size is checked again after settling to catch a third.
        ASSERT_TRUE(wait_until([&] { return journal.read([](Journal& j) { return j.drops.size() == 2; }); }));
        settle(app);
        auto drops = journal.read([](Journal& j) { return j.drops; });
        ASSERT_EQ(drops.size(), 2u);
        EXPECT_EQ(drops[0].kind, DragDropKind::enter);
        EXPECT_EQ(drops[1].kind, DragDropKind::drop);
        for (const auto& d : drops) {
            EXPECT_EQ(d.label, "phone");
            EXPECT_EQ(d.paths, (std::vector<std::string>{"C:\\apps\\游戏.apk", "C:\\apps\\b c.apk"}));
            EXPECT_EQ(d.position, (PhysicalPosition{21, 34}));
        }
    });
}
