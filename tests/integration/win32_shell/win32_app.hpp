// What the Win32 shell tests share: the application run on the Win32
// backend with the program's phone window, a settings window and a tray icon,
// and a journal of the window and tray events it reports.
#pragma once

#include "shell/win32/win32_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pages/ui.hpp"
#include "shell/bridge/bridge_server.hpp"
#include "shell/shell.hpp"

namespace orvane::shell::win32_test {

inline constexpr wchar_t kPhoneTitle[] = L"奥凡";
inline constexpr wchar_t kSettingsTitle[] = L"奥凡 · 设置";


inline WindowDefinition settings_definition() {
    WindowDefinition d;
    d.label = "settings";
    d.page = "settings.html";
    d.title = "奥凡 · 设置";
    d.size = {324, 340};
    d.resizable = false;
    d.visible = false;
    d.decorations = false;
    d.always_on_top = true;
    d.skip_taskbar = true;
    d.shadow = true;
    return d;
}

struct Drop {
    std::string label;
    DragDropKind kind;
    std::vector<std::string> paths;
    PhysicalPosition position;
};

struct Journal {
    std::mutex mutex;
    std::vector<std::string> closes;
    std::vector<std::string> destroyed;
    std::vector<std::pair<std::string, bool>> focus;
    std::vector<Drop> drops;
    std::vector<TrayEvent> tray;
    bool keep_open = true;  // close requests are refused
    template <class F>
    auto read(F f) {
        std::lock_guard lock(mutex);
        return f(*this);
    }
};

// Runs the application (its phone window from the program's context, the
// settings window and a tray icon from setup); `drive` runs on a thread of
// its own, then the loop ends with 0.
inline void run_app(Journal& journal, const std::function<void(const App&)>& drive,
                    Win32EngineOptions options = {}) {
    auto engine = make_win32_engine(std::move(options));
    ASSERT_TRUE(engine) << engine.error();
    std::thread driver;
    ShellHooks hooks;
    hooks.window_event = [&journal](const Window& w, WindowEvent& e) {
        std::lock_guard lock(journal.mutex);
        switch (e.kind) {
            case WindowEvent::Kind::close_requested:
                journal.closes.push_back(w.label());
                if (journal.keep_open) e.prevent_close();
                break;
            case WindowEvent::Kind::focused: journal.focus.emplace_back(w.label(), e.focused); break;
            case WindowEvent::Kind::destroyed: journal.destroyed.push_back(w.label()); break;
            case WindowEvent::Kind::drag_drop:
                journal.drops.push_back({w.label(), e.drag_drop.kind, e.drag_drop.paths, e.drag_drop.position});
                break;
        }
    };
    hooks.setup = [&](const App& app) -> orvane::Status {
        auto settings = app.create_window(settings_definition());
        if (!settings) return orvane::err(settings.error());
        TrayDefinition tray;
        tray.id = "main";
        tray.tooltip = "奥凡 · 左键显示手机，右键设置";
        tray.icon = app.context().default_window_icon;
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
    Application application(build_app_context(orvane::pages::ui()), std::move(*engine),
                            std::make_unique<BridgeServer>(), std::move(hooks));
    auto code = application.run();
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

// A top-level window of this process (other test programs may show windows
// of the same class and title on the same desktop at the same time).
inline HWND find_own_window(const wchar_t* window_class, const wchar_t* title) {
    struct Query {
        const wchar_t* window_class;
        const wchar_t* title;
        HWND found = nullptr;
    } query{window_class, title};
    ::EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* q = reinterpret_cast<Query*>(data);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            wchar_t cls[64] = {}, text[256] = {};
            ::GetClassNameW(w, cls, 64);
            ::GetWindowTextW(w, text, 256);
            if (pid != ::GetCurrentProcessId() || std::wstring_view(cls) != q->window_class ||
                std::wstring_view(text) != q->title) {
                return TRUE;
            }
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&query));
    return query.found;
}

inline HWND find_window(const wchar_t* title) { return find_own_window(win32b::kWindowClass, title); }

// Waits until every request queued so far has run on the main thread.
inline void settle(const App& app) { ASSERT_TRUE(app.run_on_main([] {})); }

}  // namespace orvane::shell::win32_test
