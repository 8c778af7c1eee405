// The application shell on the headless backend, in-process: the real
// Application, state store, page router and blocking pool, with an engine
// wrapper that journals window and tray operations and can refuse some of
// them, services whose outside calls are journalled, and a page that talks
// to the router like the bridge does. Built once as a library
// (orvane_app_harness, app_harness.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/desktop_services.hpp"
#include "main/app_services.hpp"
#include "main/setup.hpp"
#include "platform/os.hpp"
#include "shell/app_context.hpp"
#include "shell/command_call.hpp"
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"
#include "shell/shell.hpp"
#include "shortcuts/hotkey_service.hpp"
#include "state/shared_state.hpp"
#include "support/fake_registrar.hpp"
#include "support/temp_folder.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

// What the tests watch: window, tray and seam calls in the order they happened.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        cv_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    int count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
    }
    bool wait_for(const std::string& entry, std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout,
                            [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// A window that journals what is done to it ("phone.show") and forwards.
class JournalWindow final : public shell::NativeWindow {
public:
    JournalWindow(std::unique_ptr<shell::NativeWindow> inner, std::string label, std::shared_ptr<Journal> journal)
        : inner_(std::move(inner)), label_(std::move(label)), journal_(std::move(journal)) {}

    Status show() override { return note("show", inner_->show()); }
    Status hide() override { return note("hide", inner_->hide()); }
    Status set_focus() override { return note("set_focus", inner_->set_focus()); }
    Status minimize() override { return note("minimize", inner_->minimize()); }
    Status unminimize() override { return note("unminimize", inner_->unminimize()); }
    Status maximize() override { return note("maximize", inner_->maximize()); }
    Status unmaximize() override { return note("unmaximize", inner_->unmaximize()); }
    Result<bool> is_visible() override { return inner_->is_visible(); }
    Result<bool> is_minimized() override { return inner_->is_minimized(); }
    Result<bool> is_maximized() override {
        if (report_maximized) return true;
        return inner_->is_maximized();
    }
    Result<bool> is_focused() override { return inner_->is_focused(); }
    Result<shell::PhysicalSize> inner_size() override { return inner_->inner_size(); }
    Result<shell::PhysicalSize> outer_size() override {
        if (fail_outer_size) return err("outer size refused");
        return inner_->outer_size();
    }
    Result<shell::PhysicalPosition> inner_position() override { return inner_->inner_position(); }
    Result<shell::PhysicalPosition> outer_position() override { return inner_->outer_position(); }
    Status set_inner_size(const shell::Size& size) override {
        if (fail_resize) return note("set_inner_size", err("resize refused"));
        return note("set_inner_size", inner_->set_inner_size(size));
    }
    Status set_outer_position(const shell::Position& p) override {
        return note("set_outer_position", inner_->set_outer_position(p));
    }
    Status set_min_inner_size(std::optional<shell::LogicalSize> size) override {
        return inner_->set_min_inner_size(size);
    }
    Result<double> scale_factor() override {
        if (fail_scale) return err("scale refused");
        return inner_->scale_factor();
    }
    Result<std::optional<shell::Monitor>> current_monitor() override {
        if (fail_monitor) return err("monitor refused");
        return inner_->current_monitor();
    }
    Status set_always_on_top(bool on) override {
        if (fail_always_on_top) return style("set_always_on_top " + std::to_string(on), err("always on top refused"));
        return style("set_always_on_top " + std::to_string(on), inner_->set_always_on_top(on));
    }
    Status set_shadow(bool on) override { return style("set_shadow " + std::to_string(on), inner_->set_shadow(on)); }
    Status start_drag() override { return note("start_drag", inner_->start_drag()); }
    Status set_opacity(std::uint8_t a) override {
        if (fail_opacity) return style("set_opacity " + std::to_string(a), err("alpha refused"));
        return style("set_opacity " + std::to_string(a), inner_->set_opacity(a));
    }
    Status set_corner_preference(shell::CornerPreference p) override {
        return style("set_corner_preference " + std::to_string(static_cast<int>(p)), inner_->set_corner_preference(p));
    }
    Status set_border_color(shell::BorderColor c) override {
        return style("set_border_color " + std::to_string(c.colorref), inner_->set_border_color(c));
    }
    Status set_title(const std::string& t) override { return inner_->set_title(t); }
    Status set_icon(const shell::Icon& i) override { return inner_->set_icon(i); }
    Status reload() override { return inner_->reload(); }
    Status close() override { return inner_->close(); }

    // Faults a test can switch on (main thread only).
    bool fail_resize = false;
    bool fail_outer_size = false;
    bool fail_scale = false;
    bool fail_monitor = false;
    bool fail_always_on_top = false;
    bool report_maximized = false;  // as if the user had maximised the window
    bool fail_opacity = false;
    // Journal the style requests too ("phone.set_opacity 204").
    bool journal_style = false;

private:
    Status style(const std::string& op, Status s) {
        if (journal_style) journal_->add(label_ + "." + op);
        return s;
    }
    Status note(const char* op, Status s) {
        journal_->add(label_ + "." + op);
        return s;
    }
    std::unique_ptr<shell::NativeWindow> inner_;
    std::string label_;
    std::shared_ptr<Journal> journal_;
};

// The headless engine with a journal and refusals.
class JournalEngine final : public shell::Engine {
public:
    JournalEngine(std::shared_ptr<Journal> journal, shell::HeadlessConfig config = {})
        : inner_(std::move(config)), journal_(std::move(journal)) {}

    int run(shell::EngineHost& host) override { return inner_.run(host); }
    void dispatch(shell::Task task) override { inner_.dispatch(std::move(task)); }
    bool is_main_thread() const override { return inner_.is_main_thread(); }
    void quit(int code) override { inner_.quit(code); }
    Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowDefinition& def,
                                                               const std::string& url,
                                                               const shell::Icon& icon) override;
    Result<std::unique_ptr<shell::NativeTray>> create_tray(const shell::TrayDefinition& def) override;
    std::vector<shell::Monitor> monitors() override { return inner_.monitors(); }
    std::optional<shell::Monitor> primary_monitor() override { return inner_.primary_monitor(); }
    Result<shell::PhysicalPosition> cursor_position() override { return inner_.cursor_position(); }

    shell::HeadlessEngine& headless() { return inner_; }

    std::set<std::string> refuse_windows;
    bool refuse_tray = false;
    bool journal_style = false;
    std::map<std::string, JournalWindow*> windows;  // main thread only

private:
    shell::HeadlessEngine inner_;
    std::shared_ptr<Journal> journal_;
};

// An exit of the process, seen by a test instead.
struct TestExit {
    int code;
};

// Services for a test: a temporary data root, a real instance lock in it,
// journalled desktop calls that then do what the program's do, and exits
// that throw TestExit.
AppServices test_services(const os::Path& data_root, std::shared_ptr<Journal> journal);

// The program's context (no pages), with the phone window hidden as main() makes it.
shell::AppContext test_context();

// One page of a window, connected to the router as the bridge connects it.
class TestPage {
public:
    TestPage(shell::PageRouter& router, const std::string& label);
    ~TestPage();

    struct Answer {
        bool ok = false;
        shell::Json value;    // the value or the error text
        std::string frame;    // the answer as sent
        bool arrived = false;
        std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
    };

    std::uint64_t send(const std::string& command, const shell::Json& args);
    Answer wait_answer(std::uint64_t id, std::chrono::milliseconds timeout = 5s);
    Answer call(const std::string& command, const shell::Json& args = shell::Json::object()) {
        return wait_answer(send(command, args));
    }
    void listen(const std::string& event);
    // The next event frame as {event, payload}; none after the timeout.
    std::optional<std::pair<std::string, shell::Json>> next_event(std::chrono::milliseconds timeout = 5s);
    // The raw text of the next event frame.
    std::optional<std::string> next_event_text(std::chrono::milliseconds timeout = 5s);

private:
    bool pull(std::chrono::milliseconds timeout);
    static Answer to_answer(const shell::Json& j, const std::string& text);

    shell::PageRouter& router_;
    std::shared_ptr<shell::PageSession> page_;
    std::uint64_t next_id_ = 1;
    std::vector<shell::Json> pending_;
    std::vector<std::string> texts_;
};

// The application running on a thread of its own (which is its main thread).
// The setup hook stores the services and runs `setup` (setup_app unless told
// otherwise); the constructor returns once it has.
class TestApp {
public:
    struct Options {
        shell::AppContext context = test_context();
        shell::HeadlessConfig headless;
        std::set<std::string> refuse_windows;
        bool refuse_tray = false;
        bool journal_style = false;
        std::function<void(AppServices&)> adjust_services;
        std::function<void(const os::Path& data_root)> prepare_data;  // before start-up
        std::function<Status(const shell::App&)> setup;  // default: setup_app
        shell::CommandHook command;                        // default: none
        shell::WindowEventHook window_event;               // default: none
    };

    TestApp() : TestApp(Options{}) {}
    explicit TestApp(Options options);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    shell::App app() const { return application->handle(); }
    shell::PageRouter& router() const { return application->router(); }
    shell::HeadlessEngine& headless() const { return engine->headless(); }
    Shared& shared() const { return managed_state(app()); }
    std::optional<shell::HeadlessWindowState> window(const std::string& label) const {
        return headless().window_state(label);
    }
    // Runs fn on the main thread and waits.
    void on_main(const std::function<void()>& fn) const { ASSERT_TRUE(app().run_on_main(fn)); }
    // Waits until the tasks posted to the main thread so far have run, and
    // those they posted in turn (a simulated focus change reports its
    // events from a task of its own).
    void settle() const {
        for (int i = 0; i < 3; ++i) on_main([] {});
    }
    // Waits for the event loop to end and gives its code; none after the timeout.
    std::optional<int> wait_loop_end(std::chrono::milliseconds timeout = 10s);

    TempFolder folder;
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<Journal> journal;
    std::shared_ptr<AppServices> services;
    JournalEngine* engine = nullptr;
    std::unique_ptr<shell::Application> application;
    std::thread loop;
    std::promise<void> setup_done;
    std::optional<Status> setup_result;
    std::optional<int> exit_code;
    std::promise<int> loop_promise;
    std::shared_future<int> loop_end;
};

// Hands one call straight to a command hook on the main thread, as the shell
// would, with a page of its own for the answer; `handled` is the hook's result.
struct DirectCall {
    bool handled = false;
    std::optional<shell::Json> answer_frame;  // none: no answer within the wait
};
DirectCall invoke_direct(TestApp& t, const shell::CommandHook& hook, const std::string& command,
                         const shell::Json& args = shell::Json::object(), std::chrono::milliseconds wait = 2s);

}  // namespace orvane::testing
