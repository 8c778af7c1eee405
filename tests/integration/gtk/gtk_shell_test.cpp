// The GTK backend on a private X display (Xvfb + xcompmgr + trayer): windows
// as the X server sees them, the tray icon clicked with xdotool, file drops
// through a real XDND source, and the test pages in the real web views.
//
// Each test runs the application on the main thread (GTK's thread) and drives
// it from a second thread, which ends the loop when it is done.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "pages/gtk_test.hpp"
#include "shell/args.hpp"
#include "shell/command_call.hpp"
#include "shell/gtk/gtk_engine.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "x_session.hpp"

using namespace orvane::shell;
using namespace orvane::test;
namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
const char* kPhoneTitle = "奥凡";
const char* kSettingsTitle = "奥凡 · 设置";

std::string g_x_error = "the X session was not started";

class XEnvironment : public testing::Environment {
public:
    void SetUp() override { g_x_error = session_.start(kScreenW, kScreenH); }
    void TearDown() override { session_.stop(); }

private:
    XSession session_;
};
testing::Environment* const kXEnv = testing::AddGlobalTestEnvironment(new XEnvironment);

struct DropRecord {
    std::string label;
    DragDropKind kind;
    std::vector<std::string> paths;
    PhysicalPosition position;
};

// What the application saw, filled on the main thread, read by the driver.
struct Journal {
    std::recursive_mutex mutex;
    std::vector<Json> reports;  // {"label", "kind", "payload"} from the pages
    std::vector<DropRecord> drops;
    std::vector<TrayEvent> tray;
    std::vector<std::pair<std::string, bool>> focus;  // label, gained
    std::vector<std::string> closes;                  // labels asked to close
    std::vector<std::string> destroyed;

    template <class F>
    bool wait(F pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return poll_until(
            [&] {
                std::lock_guard lock(mutex);
                return pred();
            },
            limit);
    }
    std::optional<Json> report(const std::string& label, const std::string& kind) {
        std::lock_guard lock(mutex);
        for (auto& r : reports) {
            if (r["label"] == label && r["kind"] == kind) return r["payload"];
        }
        return std::nullopt;
    }
    // An element read under the lock (the main thread may be appending).
    template <class T>
    T at(const std::vector<T>& v, std::size_t i) {
        std::lock_guard lock(mutex);
        return v.at(i);
    }
    bool has_report(const std::string& label, const std::string& kind) { return report(label, kind).has_value(); }
    std::vector<Json> drag_reports() {
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (auto& r : reports) {
            if (r["kind"] == "drag") out.push_back(r["payload"]);
        }
        return out;
    }
};

WindowDefinition settings_definition() {
    WindowDefinition d;
    d.label = "settings";
    d.page = "settings.html";
    d.title = kSettingsTitle;
    d.size = {324, 340};
    d.resizable = false;
    d.visible = false;
    d.decorations = false;
    d.always_on_top = true;
    d.skip_taskbar = true;
    d.shadow = true;
    return d;
}

// Runs the application with the test pages; `drive` runs on its own thread
// once setup has created the settings window and the tray icon.
void run_app(Journal& journal, const std::function<void(const App&)>& drive) {
    ASSERT_EQ(g_x_error, "");
    auto engine = make_gtk_engine();
    ASSERT_TRUE(engine) << engine.error();
    std::thread driver;
    ShellHooks hooks;
    hooks.command = [&journal](CommandCall& call) {
        if (call.command == "hello") {
            call.responder.resolve(Json{{"greeting", "你好 " + call.label}, {"label", call.label}});
            return true;
        }
        if (call.command == "send_messages") {
            // Message n starts with n and ends with 7.
            auto channel = arg_channel(call, "channel");
            auto count = arg_u32(call, "count");
            auto size = arg_u32(call, "size");
            if (!channel || !count || !size || *size < 2) return call.responder.reject("send_messages"), true;
            call.app().spawn_blocking([ch = *channel, n = *count, sz = *size, r = std::move(call.responder)]() mutable {
                for (std::uint32_t m = 0; m < n; ++m) {
                    std::vector<std::uint8_t> bytes(sz);
                    bytes.front() = static_cast<std::uint8_t>(m);
                    bytes.back() = 7;
                    auto sent = ch.send(std::move(bytes));
                    if (!sent) return (void)r.reject(sent.error());
                }
                r.resolve_null();
            });
            return true;
        }
        if (call.command == "report") {
            std::lock_guard lock(journal.mutex);
            journal.reports.push_back(
                Json{{"label", call.label}, {"kind", call.args.value("kind", "")}, {"payload", call.args["payload"]}});
            call.responder.resolve_null();
            return true;
        }
        return false;
    };
    hooks.window_event = [&journal](const Window& w, WindowEvent& e) {
        std::lock_guard lock(journal.mutex);
        if (e.kind == WindowEvent::Kind::close_requested) {
            journal.closes.push_back(w.label());
            e.prevent_close();
            (void)w.hide();
        } else if (e.kind == WindowEvent::Kind::focused) {
            journal.focus.emplace_back(w.label(), e.focused);
        } else if (e.kind == WindowEvent::Kind::destroyed) {
            journal.destroyed.push_back(w.label());
        } else if (e.kind == WindowEvent::Kind::drag_drop) {
            journal.drops.push_back({w.label(), e.drag_drop.kind, e.drag_drop.paths, e.drag_drop.position});
        }
    };
    hooks.setup = [&](const App& app) -> orvane::Status {
        auto settings = app.create_window(settings_definition());
        if (!settings) return orvane::err(settings.error());
        TrayDefinition tray;
        tray.id = "main";
        tray.tooltip = "奥凡 · 左键显示手机，右键设置";
        auto icon = app.create_tray(tray, [&journal](const App&, const TrayEvent& e) {
            std::lock_guard lock(journal.mutex);
            journal.tray.push_back(e);
        });
        if (!icon) return orvane::err(icon.error());
        driver = std::thread([app, &drive] {
            drive(app);
            app.request_exit(0);
        });
        return {};
    };
    Application application(build_app_context(orvane::pages::gtk_test()), std::move(*engine),
                            std::make_unique<BridgeServer>(), std::move(hooks));
    auto code = application.run();
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

// Moves the pointer and waits until X reports it there. `xdotool mousemove
// --sync` waits for a motion event instead, which never comes when the
// pointer already is at the target: it then hangs until run_program's limit.
bool move_pointer(int x, int y) {
    if (run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}) != 0) return false;
    const std::string want = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    return poll_until(
        [&] {
            std::string out;
            return run_program({"xdotool", "getmouselocation"}, &out) == 0 && out.starts_with(want);
        },
        std::chrono::seconds(10));
}

// The mapped top-level window with this title.
unsigned long wait_toplevel(XProbe& x, const std::string& title) {
    unsigned long w = 0;
    poll_until([&] {
        w = x.find_toplevel(title);
        auto g = w ? x.geometry(w) : std::nullopt;
        return g && g->viewable;
    });
    return w;
}

// Runs the shell with the phone window mapped and hands it to `drive`.
using PhoneWindowDrive = std::function<void(const App&, XProbe&, unsigned long, const std::optional<Window>&)>;
void with_phone_window(const PhoneWindowDrive& drive) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        XProbe x;
        ASSERT_TRUE(x.ok());
        unsigned long w = wait_toplevel(x, kPhoneTitle);
        ASSERT_NE(w, 0u) << "the phone window was not mapped";
        auto phone = app.window("phone");
        ASSERT_TRUE(phone);
        drive(app, x, w, phone);
    });
}

std::vector<unsigned long> motif_hints(XProbe& x, unsigned long w) {
    auto v = x.cardinals(w, "_MOTIF_WM_HINTS");
    return v ? *v : std::vector<unsigned long>{};
}

std::string file_uri(const std::string& path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
        else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string xdnd_source() {
    const char* path = std::getenv("ORVANE_XDND_SOURCE");
    return path ? path : "xdnd_source";
}

}  // namespace

// The engine's own contract, without windows: tasks from other threads run on
// the loop's thread in order; a quit that comes before the loop runs is kept;
// tasks still queued at the end, or dispatched later, are destroyed unrun.
TEST(GtkEngine, TasksRunInOrderOnTheLoopAndAreDroppedAfterIt) {
    ASSERT_EQ(g_x_error, "");
    auto made = make_gtk_engine();
    ASSERT_TRUE(made) << made.error();
    Engine& engine = **made;
    struct Host : EngineHost {
        std::function<void()> ready;
        void on_ready() override { ready(); }
        void on_window_event(const std::string&, WindowEvent&) override {}
        void on_tray_event(const std::string&, const TrayEvent&) override {}
    } host;
    std::vector<int> order;
    std::thread poster;
    std::atomic<bool> on_main{false};
    host.ready = [&] {
        EXPECT_TRUE(engine.is_main_thread());
        poster = std::thread([&] {
            EXPECT_FALSE(engine.is_main_thread());
            for (int i = 0; i < 100; ++i) engine.dispatch([&order, i] { order.push_back(i); });
            engine.dispatch([&] {
                on_main = engine.is_main_thread();
                engine.quit(7);
            });
            // Queued behind the quit: destroyed without running.
            for (int i = 0; i < 50; ++i) engine.dispatch([&order] { order.push_back(-1); });
        });
    };
    EXPECT_EQ(engine.run(host), 7);
    poster.join();
    EXPECT_TRUE(on_main);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(engine.is_main_thread());

    // After the loop: a dispatched task is destroyed at once, so a waiter learns.
    struct Flag {
        bool* destroyed;
        ~Flag() { *destroyed = true; }
    };
    bool ran = false, destroyed = false;
    engine.dispatch([&ran, f = std::make_shared<Flag>(Flag{&destroyed})] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(destroyed);

    // A quit requested before the loop starts ends it as soon as it runs.
    auto second = make_gtk_engine();
    ASSERT_TRUE(second);
    host.ready = [&] { (*second)->quit(3); };
    EXPECT_EQ((*second)->run(host), 3);
}

TEST(GtkShell, PhoneWindowIsUndecoratedAtItsSizeAndCentred) {
    with_phone_window([&](const App& app, XProbe& x, unsigned long w, const std::optional<Window>& phone) {

        auto primary = app.primary_monitor();
        ASSERT_TRUE(primary && *primary);
        const Rect wa = (*primary)->work_area;
        EXPECT_EQ((*primary)->size, (PhysicalSize{kScreenW, kScreenH}));
        auto g = x.geometry(w);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->width, 342);
        EXPECT_EQ(g->height, 672);
        EXPECT_EQ(g->x, wa.position.x + (static_cast<int>(wa.size.width) - 342) / 2);
        EXPECT_EQ(g->y, wa.position.y + (static_cast<int>(wa.size.height) - 672) / 2);
        EXPECT_EQ(g->depth, 32) << "a transparent window needs the RGBA visual";
        EXPECT_EQ(phone->inner_size().value(), (PhysicalSize{342, 672}));
        EXPECT_EQ(phone->outer_position().value(), (PhysicalPosition{g->x, g->y}));
        EXPECT_EQ(phone->scale_factor().value(), 1.0);

        // _MOTIF_WM_HINTS: flags, functions, decorations. No decorations; every
        // function but maximise (MWM_FUNC_ALL | MWM_FUNC_MAXIMIZE = "all except").
        auto motif = motif_hints(x, w);
        ASSERT_GE(motif.size(), 3u);
        EXPECT_TRUE(motif[0] & 2);
        EXPECT_EQ(motif[2], 0u);
        EXPECT_TRUE(motif[0] & 1);
        EXPECT_EQ(motif[1], 1u | 16u);
        EXPECT_EQ(x.min_size(w), std::make_pair(180, 150));
        EXPECT_EQ(x.utf8_property(w, "_NET_WM_NAME"), kPhoneTitle);
        auto icon = x.cardinals(w, "_NET_WM_ICON");
        ASSERT_TRUE(icon && icon->size() >= 2 + 16 * 16);
        EXPECT_EQ((*icon)[0], 16u);
        EXPECT_EQ((*icon)[1], 16u);

        auto phone_state = x.cardinals(w, "_NET_WM_STATE");
        if (phone_state) {
            auto names = x.atom_names(*phone_state);
            EXPECT_EQ(std::find(names.begin(), names.end(), "_NET_WM_STATE_SKIP_TASKBAR"), names.end());
        }
    });
}

TEST(GtkShell, PhoneWindowIsHeldAtItsMinimumAndNeverMaximised) {
    with_phone_window([&](const App&, XProbe& x, unsigned long w, const std::optional<Window>& phone) {

        // Smaller than the minimum is held at the minimum; maximising is refused.
        ASSERT_TRUE(phone->set_inner_size(PhysicalSize{100, 100}));
        EXPECT_TRUE(poll_until([&] {
            auto s = x.geometry(w);
            return s && s->width == 180 && s->height == 150;
        })) << "min size";
        ASSERT_TRUE(phone->maximize());
        EXPECT_FALSE(phone->is_maximized().value());
        ASSERT_TRUE(phone->set_inner_size(LogicalSize{342, 672}));
        EXPECT_TRUE(poll_until([&] {
            auto s = x.geometry(w);
            return s && s->width == 342 && s->height == 672;
        }));
        EXPECT_EQ(phone->inner_size().value(), (PhysicalSize{342, 672}));
        ASSERT_TRUE(phone->set_outer_position(PhysicalPosition{40, 50}));
        EXPECT_TRUE(poll_until([&] {
            auto s = x.geometry(w);
            return s && s->x == 40 && s->y == 50;
        }));
        EXPECT_EQ(phone->outer_position().value(), (PhysicalPosition{40, 50}));
    });
}

TEST(GtkShell, DragMovesThePhoneWindowWithThePointer) {
    with_phone_window([&](const App& app, XProbe& x, unsigned long w, const std::optional<Window>& phone) {

        // A drag started while the button is down moves the window with the
        // pointer (the window manager's move, emulated by GDK without one).
        // The press reaches GDK and the move's pointer grab takes effect
        // asynchronously; on a loaded machine one attempt can miss them, so
        // an attempt that does not move the window is released and repeated.
        auto attempt_drag = [&] {
            auto before = x.geometry(w);
            if (!before) return false;
            int gx = before->x + 100, gy = before->y + 100;
            move_pointer(gx, gy);
            run_program({"xdotool", "mousedown", "1"});
            bool moved = phone->start_drag().ok() && app.run_on_main([] {}).ok() &&
                         poll_until([&] {
                             move_pointer(gx + 59, gy + 30);
                             move_pointer(gx + 60, gy + 30);
                             auto s = x.geometry(w);
                             return s && s->x == before->x + 60 && s->y == before->y + 30;
                         }, std::chrono::seconds(5));
            run_program({"xdotool", "mouseup", "1"});
            return moved;
        };
        EXPECT_TRUE(poll_until(attempt_drag, std::chrono::seconds(90))) << "moved by the drag";
    });
}

TEST(GtkShell, MonitorsAndPointerAsGdkReportsThem) {
    with_phone_window([&](const App& app, XProbe&, unsigned long, const std::optional<Window>&) {

        // Monitors and the pointer as GDK reports them.
        auto monitors = app.monitors();
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ((*monitors)[0].bounds(), (Rect{{0, 0}, {kScreenW, kScreenH}}));
        ASSERT_TRUE(move_pointer(211, 307));
        EXPECT_EQ(app.cursor_position().value(), (PhysicalPosition{211, 307}));
    });
}

TEST(GtkShell, OpacityPropertyAndKeepAbove) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        XProbe x;
        unsigned long w = wait_toplevel(x, kPhoneTitle);
        ASSERT_NE(w, 0u);
        auto phone = app.window("phone");
        ASSERT_TRUE(phone);

        ASSERT_TRUE(phone->set_opacity(204));  // 80 %
        EXPECT_TRUE(poll_until([&] {
            auto v = x.cardinals(w, "_NET_WM_WINDOW_OPACITY");
            return v && v->size() == 1 && (*v)[0] == 204ul * 0x01010101ul;
        })) << "opacity set";
        ASSERT_TRUE(phone->set_opacity(0));
        EXPECT_TRUE(poll_until([&] {
            auto v = x.cardinals(w, "_NET_WM_WINDOW_OPACITY");
            return v && v->size() == 1 && (*v)[0] == 0;
        })) << "fully transparent";
        ASSERT_TRUE(phone->set_opacity(255));
        EXPECT_TRUE(poll_until([&] { return !x.cardinals(w, "_NET_WM_WINDOW_OPACITY"); })) << "opacity removed";

        // A mapped window asks the window manager (a message to the root window).
        x.watch_root_messages();
        ASSERT_TRUE(phone->set_always_on_top(true));
        EXPECT_TRUE(poll_until([&] { return x.saw_state_request(w, "_NET_WM_STATE_ABOVE"); })) << "keep-above";

        // The settings window is created hidden; shown, it is above the others
        // and has no taskbar button from its first mapping on.
        auto settings = app.window("settings");
        ASSERT_TRUE(settings);
        EXPECT_EQ(x.find_toplevel(kSettingsTitle) ? x.geometry(x.find_toplevel(kSettingsTitle))->viewable : false,
                  false);
        EXPECT_FALSE(settings->is_visible().value());
        ASSERT_TRUE(settings->show());
        unsigned long s = wait_toplevel(x, kSettingsTitle);
        ASSERT_NE(s, 0u);
        auto state = x.cardinals(s, "_NET_WM_STATE");
        ASSERT_TRUE(state);
        auto names = x.atom_names(*state);
        EXPECT_NE(std::find(names.begin(), names.end(), "_NET_WM_STATE_ABOVE"), names.end());
        EXPECT_NE(std::find(names.begin(), names.end(), "_NET_WM_STATE_SKIP_TASKBAR"), names.end());
        auto g = x.geometry(s);
        EXPECT_EQ(g->width, 324);
        EXPECT_EQ(g->height, 340);
        EXPECT_EQ(g->depth, 24);
        auto motif = motif_hints(x, s);
        ASSERT_GE(motif.size(), 3u);
        EXPECT_EQ(motif[2], 0u);
        // The user may not resize it, the program may, to a taller size and
        // back to a shorter one (its page fits it to each tab).
        for (int height : {421, 371, 300}) {
            ASSERT_TRUE(settings->set_inner_size(LogicalSize{324, double(height)}));
            EXPECT_TRUE(poll_until([&] { return x.geometry(s)->height == height; }, std::chrono::seconds(10)))
                << height << " asked, " << x.geometry(s)->height << " shown";
            EXPECT_EQ(x.geometry(s)->width, 324);
        }
        ASSERT_TRUE(settings->hide());
        EXPECT_TRUE(poll_until([&] { return !x.geometry(s)->viewable; }));
    });
}

TEST(GtkShell, FocusChangesAndCloseRequests) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        XProbe x;
        unsigned long w = wait_toplevel(x, kPhoneTitle);
        ASSERT_NE(w, 0u);
        auto phone = app.window("phone");
        auto settings = app.window("settings");
        // The phone window takes the focus when it first appears.
        EXPECT_TRUE(poll_until([&] { return phone->is_focused().value(); }));
        ASSERT_TRUE(journal.wait([&] { return !journal.focus.empty(); }));
        EXPECT_EQ(journal.at(journal.focus, 0), std::make_pair(std::string("phone"), true));

        // Showing and focusing the settings window moves the focus.
        ASSERT_TRUE(settings->show());
        ASSERT_TRUE(settings->set_focus());
        ASSERT_TRUE(journal.wait([&] { return journal.focus.size() >= 3; }));
        {
            std::lock_guard lock(journal.mutex);
            EXPECT_NE(std::find(journal.focus.begin(), journal.focus.end(), std::make_pair(std::string("phone"), false)),
                      journal.focus.end());
            EXPECT_NE(std::find(journal.focus.begin(), journal.focus.end(), std::make_pair(std::string("settings"), true)),
                      journal.focus.end());
        }

        // The window manager's close: the app is asked, refuses and hides.
        x.request_close(w);
        ASSERT_TRUE(journal.wait([&] { return !journal.closes.empty(); }));
        EXPECT_EQ(journal.at(journal.closes, 0), "phone");
        EXPECT_TRUE(poll_until([&] { return !x.geometry(w)->viewable; }));
        EXPECT_TRUE(app.window("phone").has_value());
        EXPECT_FALSE(phone->is_visible().value());
        ASSERT_TRUE(phone->show());
        EXPECT_TRUE(poll_until([&] { return x.geometry(w)->viewable; }));

        // Destroyed without asking: the X window goes, the app hears of it.
        unsigned long s = x.find_toplevel(kSettingsTitle);
        ASSERT_NE(s, 0u);
        ASSERT_TRUE(settings->destroy());
        EXPECT_TRUE(poll_until([&] { return !x.exists(s); }));
        ASSERT_TRUE(journal.wait([&] { return !journal.destroyed.empty(); }));
        EXPECT_EQ(journal.at(journal.destroyed, 0), "settings");
        EXPECT_FALSE(app.window("settings").has_value());
        EXPECT_FALSE(settings->show());
    });
}

TEST(GtkShell, TrayClicksReachTheHandlerWithTheirPosition) {
    Journal journal;
    run_app(journal, [&](const App&) {
        XProbe x;
        // The icon is viewable before the tray has laid it out (the tray grows
        // and moves to the screen's edge after embedding it): aim at it until
        // the X server has the pointer over it.
        int cx = 0, cy = 0;
        unsigned long icon = 0;
        ASSERT_TRUE(poll_until([&] {
            icon = x.find_xembed_client();
            auto g = icon ? x.geometry(icon) : std::nullopt;
            if (!g) return false;
            cx = g->x + g->width / 2;
            cy = g->y + g->height / 2;
            if (cx < 0 || cy < 0 || cx >= kScreenW || cy >= kScreenH) return false;
            return move_pointer(cx, cy) && x.pointer_within(icon);
        })) << "the pointer never rested on the tray icon";
        ASSERT_EQ(run_program({"xdotool", "click", "1"}), 0);
        ASSERT_TRUE(journal.wait([&] { return journal.tray.size() >= 2; }));
        ASSERT_EQ(run_program({"xdotool", "click", "3"}), 0);
        ASSERT_TRUE(journal.wait([&] { return journal.tray.size() >= 4; }));
        // Leave the icon before the app goes: a tooltip still pending for an
        // icon under the pointer fires into the next test's app on the same
        // display and asks about a window that is gone.
        ASSERT_TRUE(poll_until([&] { return move_pointer(kScreenW / 2, kScreenH / 2) && !x.pointer_within(icon); }));
        std::lock_guard lock(journal.mutex);
        ASSERT_EQ(journal.tray.size(), 4u);
        const struct {
            MouseButton button;
            ButtonState state;
        } expected[] = {{MouseButton::left, ButtonState::down},
                        {MouseButton::left, ButtonState::up},
                        {MouseButton::right, ButtonState::down},
                        {MouseButton::right, ButtonState::up}};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(journal.tray[i].button, expected[i].button) << i;
            EXPECT_EQ(journal.tray[i].state, expected[i].state) << i;
            EXPECT_EQ(journal.tray[i].position, (PhysicalPosition{cx, cy})) << i;
        }
    });
}

TEST(GtkShell, PageCallsACommandAndReceivesAnEvent) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ready") || journal.has_report("phone", "error"); }));
        ASSERT_FALSE(journal.has_report("phone", "error")) << journal.report("phone", "error")->dump();
        Json ready = *journal.report("phone", "ready");
        EXPECT_EQ(ready["answer"]["greeting"], "你好 phone");
        EXPECT_EQ(ready["answer"]["label"], "phone");
        // The phone page decodes H.264 with WebCodecs (GStreamer's libav).
        EXPECT_EQ(ready["features"]["videoDecoder"], true);
        EXPECT_EQ(ready["features"]["h264"], true);
        EXPECT_EQ(ready["features"]["webgl"], true);
        EXPECT_EQ(ready["features"]["audio"], "running") << ready.dump();

        ASSERT_TRUE(app.emit_to("phone", "ping", Json{{"n", 1}, {"text", "你好"}}));
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ping"); }));
        EXPECT_EQ(*journal.report("phone", "ping"), (Json{{"n", 1}, {"text", "你好"}}));
    });
}

// The settings window is created hidden while the phone page loads: its page
// starts only once that load has ended (its web process would slow the page
// on the screen), and it does without the window being shown.
TEST(GtkShell, AHiddenWindowLoadsItsPageAfterTheShownOne) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        ASSERT_TRUE(journal.wait([&] {
            return journal.has_report("phone", "loaded") && journal.has_report("settings", "started");
        }));
        const double phone_loaded = (*journal.report("phone", "loaded"))["at"];
        const double settings_started = (*journal.report("settings", "started"))["at"];
        EXPECT_GE(settings_started, phone_loaded);
        EXPECT_FALSE(app.window("settings")->is_visible().value());
    });
}

// The backend's web views load the web-process extension (from the build
// folder here) and the page API takes channel data through it.
TEST(GtkShell, ChannelDataReachesThePageThroughTheWebProcessExtension) {
    Journal journal;
    run_app(journal, [&](const App& app) {
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ready"); }));
        ASSERT_TRUE(app.emit_to("phone", "channel", Json{{"count", 20}, {"size", 720 * 1440 * 4 + 20}}));
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "channel"); }));
        Json r = *journal.report("phone", "channel");
        EXPECT_EQ(r["received"], 20);
        EXPECT_EQ(r["whole"], 20);
        EXPECT_EQ(r["extension"], true);
        EXPECT_EQ(r["fragment"], "#k=…") << "no channel path forced on the page";
    });
}

TEST(GtkShell, FileDropsReachTheWindowEventAndThePage) {
    fs::path dir = fs::temp_directory_path() / ("orvane-gtk-drop-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "app 一.apk";
    std::ofstream(file) << "apk";
    Journal journal;
    run_app(journal, [&](const App& app) {
        XProbe x;
        unsigned long w = wait_toplevel(x, kPhoneTitle);
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ready"); }));
        auto g = x.geometry(w);
        int px = g->x + 100, py = g->y + 200;

        std::string out;
        ASSERT_EQ(run_program({xdnd_source(), std::to_string(w), std::to_string(px), std::to_string(py),
                               file_uri(file.string()), "drop"},
                              &out),
                  0)
            << out;
        ASSERT_TRUE(journal.wait([&] { return journal.drag_reports().size() >= 3; }));
        {
            std::lock_guard lock(journal.mutex);
            ASSERT_EQ(journal.drops.size(), 3u);
            EXPECT_EQ(journal.drops[0].kind, DragDropKind::enter);
            EXPECT_EQ(journal.drops[0].paths, std::vector<std::string>{file.string()});
            EXPECT_EQ(journal.drops[1].kind, DragDropKind::over);
            EXPECT_EQ(journal.drops[1].position, (PhysicalPosition{105, 205}));
            EXPECT_EQ(journal.drops[2].kind, DragDropKind::drop);
            EXPECT_EQ(journal.drops[2].label, "phone");
            EXPECT_EQ(journal.drops[2].paths, std::vector<std::string>{file.string()});
            EXPECT_EQ(journal.drops[2].position, (PhysicalPosition{105, 205}));
        }
        auto page = journal.drag_reports();
        EXPECT_EQ(page[0]["type"], "enter");
        EXPECT_EQ(page[1]["type"], "over");
        EXPECT_EQ(page[2]["type"], "drop");
        EXPECT_EQ(page[2]["paths"], Json::array({file.string()}));
        EXPECT_EQ(page[2]["position"], (Json{{"x", 105}, {"y", 205}}));

        // A drag that leaves again: enter, over, leave.
        out.clear();
        ASSERT_EQ(run_program({xdnd_source(), std::to_string(w), std::to_string(px), std::to_string(py),
                               file_uri(file.string()), "leave"},
                              &out),
                  0)
            << out;
        ASSERT_TRUE(journal.wait([&] { return journal.drag_reports().size() >= 6; }));
        page = journal.drag_reports();
        EXPECT_EQ(page[3]["type"], "enter");
        EXPECT_EQ(page[4]["type"], "over");
        EXPECT_EQ(page[5]["type"], "leave");

        // The page was not replaced by the file: it still answers events.
        ASSERT_TRUE(app.emit_to("phone", "ping", Json("after-drop")));
        EXPECT_TRUE(journal.wait([&] { return journal.has_report("phone", "ping"); }));
    });
    fs::remove_all(dir);
}

// With ORVANE_GTK_SCREENSHOT=<png>, both windows shown side by side on the
// desktop are saved there (ImageMagick's import).
TEST(GtkShell, Screenshot) {
    const char* target = std::getenv("ORVANE_GTK_SCREENSHOT");
    if (!target || !*target) GTEST_SKIP() << "ORVANE_GTK_SCREENSHOT is not set";
    Journal journal;
    run_app(journal, [&](const App& app) {
        XProbe x;
        ASSERT_NE(wait_toplevel(x, kPhoneTitle), 0u);
        auto settings = app.window("settings");
        ASSERT_TRUE(settings->set_outer_position(PhysicalPosition{900, 400}));
        ASSERT_TRUE(settings->show());
        ASSERT_NE(wait_toplevel(x, kSettingsTitle), 0u);
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ready") && journal.has_report("settings", "ready"); }));
        ASSERT_TRUE(app.emit_to("phone", "ping", Json("screenshot")));
        ASSERT_TRUE(journal.wait([&] { return journal.has_report("phone", "ping"); }));
        std::string out;
        ASSERT_EQ(run_program({"import", "-window", "root", target}, &out), 0) << out;
    });
}
