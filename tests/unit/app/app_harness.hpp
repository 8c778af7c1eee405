// The application shell on the headless backend, in-process: the real
// Application, state store, page router and blocking pool, with an engine
// wrapper that journals window and tray operations and can refuse some of
// them, services whose outside calls are journalled, and a page that talks
// to the router like the bridge does.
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
#include "shell/headless/headless_engine.hpp"
#include "shell/page_router.hpp"
#include "shell/shell.hpp"
#include "shortcuts/hotkey_service.hpp"
#include "state/shared_state.hpp"
#include "unit/shortcuts/fake_registrar.hpp"
#include "unit/state/temp_folder.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

// What the tests watch: window, tray and seam calls in the order they happened.
class Journal {
public:
    // Called from whichever thread makes the journalled call, so the entry is appended and the
    // waiters are woken under the lock; the order of entries is the order in which callers got
    // that lock.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        cv_.notify_all();
    }
    // Gives a copy, so a test can walk through it while other threads go on adding entries.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // After this, count and wait_for see later entries only; a test uses it to leave the start-up
    // calls out of what it checks.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    // Compares whole entries, so "show_phone" does not count "phone.show", and an entry with
    // arguments has to be given with them.
    int count(const std::string& entry) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(entries_.begin(), entries_.end(), entry));
    }
    // Searches the whole journal since the last clear, not just new entries: it returns true at
    // once when the entry came before the wait began. False means the timeout passed without it.
    bool wait_for(const std::string& entry, std::chrono::milliseconds timeout = 5s) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout,
                            [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
    }

private:
    // Mutable, as are the condition variable's waits, because the const readers have to lock too.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> entries_;
};

// A window that journals what is done to it ("phone.show") and forwards.
class JournalWindow final : public shell::NativeWindow {
public:
    JournalWindow(std::unique_ptr<shell::NativeWindow> inner, std::string label, std::shared_ptr<Journal> journal)
        : inner_(std::move(inner)), label_(std::move(label)), journal_(std::move(journal)) {}

    // The inner call is an argument of note, so it has finished before the entry is written. The
    // entry therefore follows anything journalled during that call, and it is written whether the
    // call succeeded or failed.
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
        // Changes the answer only; the inner window stays as it is, so its headless state can
        // still say it is not maximised.
        if (report_maximized) return true;
        return inner_->is_maximized();
    }
    Result<bool> is_focused() override { return inner_->is_focused(); }
    Result<shell::PhysicalSize> inner_size() override { return inner_->inner_size(); }
    Result<shell::PhysicalSize> outer_size() override {
        // Queries leave no journal entry, so this refusal shows only in what the caller does with
        // the error.
        if (fail_outer_size) return err("outer size refused");
        return inner_->outer_size();
    }
    Result<shell::PhysicalPosition> inner_position() override { return inner_->inner_position(); }
    Result<shell::PhysicalPosition> outer_position() override { return inner_->outer_position(); }
    Status set_inner_size(const shell::Size& size) override {
        // A refused resize is journalled like a successful one, but the inner window is not called
        // and keeps its size. To tell the two apart, look at the window's state and not at the
        // journal.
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
        // std::to_string turns the bool into a number, so the entry reads "phone.set_always_on_top
        // 1" or "phone.set_always_on_top 0", not true or false.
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
        // The preference is journalled as the number of its enumerator, so reordering the enum
        // changes the entries that tests compare with.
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
    // Style requests pass their status through unchanged and are journalled only while
    // journal_style is on; with it off, a test that compares the full list of entries need not
    // expect them.
    Status style(const std::string& op, Status s) {
        if (journal_style) journal_->add(label_ + "." + op);
        return s;
    }
    // Journals without a condition and hands the status back, so a wrapped call returns just what
    // the inner window or the switched-on fault gave.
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
    // Tasks go to the inner engine unjournalled; the journal holds what the tasks do to windows
    // and the tray, not that they were posted.
    void dispatch(shell::Task task) override { inner_.dispatch(std::move(task)); }
    bool is_main_thread() const override { return inner_.is_main_thread(); }
    void quit(int code) override { inner_.quit(code); }
    Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowDefinition& def,
                                                               const std::string& url,
                                                               const shell::Icon& icon) override {
        // Written before the refusal check, so a refused window leaves its attempt in the journal
        // too.
        journal_->add("create_window " + def.label);
        if (refuse_windows.count(def.label)) return err("window refused");
        auto w = inner_.create_window(def, url, icon);
        if (!w) return w;
        auto wrapped = std::make_unique<JournalWindow>(std::move(*w), def.label, journal_);
        // The flag is copied when the window is made. Changing the engine's flag later affects new
        // windows only; for an existing one, set the flag on the JournalWindow itself.
        wrapped->journal_style = journal_style;
        // A plain pointer for switching faults on; ownership goes to the caller with the return
        // below. The entry is not removed when the window is destroyed, so use it only while the
        // shell still holds the window. A second window with the same label replaces the entry.
        windows[def.label] = wrapped.get();
        return std::unique_ptr<shell::NativeWindow>(std::move(wrapped));
    }
    Result<std::unique_ptr<shell::NativeTray>> create_tray(const shell::TrayDefinition& def) override {
        journal_->add("create_tray");
        if (refuse_tray) return err("tray refused");
        return inner_.create_tray(def);
    }
    std::vector<shell::Monitor> monitors() override { return inner_.monitors(); }
    std::optional<shell::Monitor> primary_monitor() override { return inner_.primary_monitor(); }
    Result<shell::PhysicalPosition> cursor_position() override { return inner_.cursor_position(); }

    // Calls made through this reference go round the wrapper: they are neither journalled nor
    // subject to the refusals.
    shell::HeadlessEngine& headless() { return inner_; }

    // Labels whose creation fails. TestApp fills this before the loop thread starts, so windows
    // made during start-up can be refused as well.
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
inline AppServices test_services(const os::Path& data_root, std::shared_ptr<Journal> journal) {
    AppServices s;
    // The folder is made here and not when the services are built, so a test that replaces this
    // call or never runs it gets no folder from it.
    s.choose_data_root = [data_root, journal]() -> Result<os::Path> {
        journal->add("choose_data_root");
        if (auto made = os::create_dirs(data_root); !made) return err(made.error().text);
        return data_root;
    };
    // The lock file is opened inside the chosen root, so apps with separate temporary folders do
    // not compete for it. The opened and locked file is moved out to the caller, who from then on
    // owns the lock.
    s.claim_single_instance = [journal](const os::Path& root) -> Result<os::LockFile> {
        journal->add("claim_single_instance");
        auto file = os::LockFile::open(root / "instance.lock");
        if (!file) return err(file.error().text);
        if (auto locked = file->try_lock(); !locked) return err(locked.error().text);
        return std::move(*file);
    };
    // No folder counts as an SDK root, so what is installed on the machine cannot change a result.
    s.is_sdk_root = [](const os::Path&, AndroidImage) { return false; };
    // Captured by value below, since the lambdas outlive this function. Each wrapper journals
    // first and forwards second, so its entry stands before the window entries that the real call
    // causes.
    const DesktopCalls real = default_desktop_calls();
    s.desktop.apply_window_style = [journal, real](const shell::Window& w, const Prefs& p) {
        journal->add("apply_window_style " + w.label());
        return real.apply_window_style(w, p);
    };
    s.desktop.apply_phone_opacity = [journal, real](const shell::App& app, bool force) {
        journal->add(force ? "apply_phone_opacity force" : "apply_phone_opacity");
        real.apply_phone_opacity(app, force);
    };
    s.desktop.show_phone = [journal, real](const shell::App& app) {
        journal->add("show_phone");
        real.show_phone(app);
    };
    s.desktop.place_settings_panel = [journal, real](const shell::App& app, double x, double y) {
        // The casts drop the fraction, so x = 10.9 and y = 20.2 are journalled as
        // "place_settings_panel 10,20"; the real call still gets the full values.
        journal->add("place_settings_panel " + std::to_string(static_cast<int>(x)) + "," +
                     std::to_string(static_cast<int>(y)));
        real.place_settings_panel(app, x, y);
    };
    s.desktop.register_all_bindings = [journal, real](const shell::App& app, const ShortcutMap& map) {
        // The entry holds the number of bindings in the map, not how many of them were registered.
        journal->add("register_all_bindings " + std::to_string(map.size()));
        real.register_all_bindings(app, map);
    };
    s.desktop.set_hotkeys_suspended = [journal, real](const shell::App& app, bool on) {
        journal->add(on ? "set_hotkeys_suspended true" : "set_hotkeys_suspended false");
        real.set_hotkeys_suspended(app, on);
    };
    s.desktop.start_phone_window_watcher = [journal, real](const shell::App& app) {
        journal->add("start_phone_window_watcher");
        real.start_phone_window_watcher(app);
    };
    // Passed through without an entry. TestApp's destructor calls it too.
    s.desktop.stop_phone_window_watcher = real.stop_phone_window_watcher;
    const ShortcutCalls real_shortcuts = default_shortcut_calls();
    // The whole set is copied first and single calls are replaced after it; in the other order the
    // copy would overwrite the replacements.
    s.shortcuts = real_shortcuts;
    // Writes the same entry as the desktop call of that name, so a count of "show_phone" covers
    // both ways in.
    s.shortcuts.show_phone = [journal, real](const shell::App& app) {
        journal->add("show_phone");
        real.show_phone(app);
    };
    // Nothing is forwarded: the swipe is recorded and reported as a success, so no device is
    // needed. The int8_t is promoted to int, so -1 gives "start_swipe -1" and not a character.
    s.shortcuts.start_swipe = [journal](const shell::App&, std::int8_t direction) -> Status {
        journal->add("start_swipe " + std::to_string(direction));
        return {};
    };
    s.shortcuts.quit_app = [journal, real_shortcuts](const shell::App& app) {
        journal->add("quit_app");
        real_shortcuts.quit_app(app);
    };
    // Throwing keeps the caller from running on, as a real exit would. The setup hook in TestApp
    // catches it; code that may exit at another point needs a catch of its own.
    s.exit_process = [journal](int code) {
        journal->add("exit " + std::to_string(code));
        throw TestExit{code};
    };
    return s;
}

// The program's context (no pages), with the phone window hidden as main() makes it.
inline shell::AppContext test_context() {
    auto ctx = shell::build_app_context(shell::PageAssets{});
    prepare_program_context(ctx);
    return ctx;
}

// One page of a window, connected to the router as the bridge connects it.
class TestPage {
public:
    // EXPECT and not ASSERT, because an ASSERT returns from the function, which a constructor does
    // not allow. The test runs on after the failure.
    TestPage(shell::PageRouter& router, const std::string& label) : router_(router) {
        page_ = router.attach(label);
        EXPECT_TRUE(page_) << "no window " << label;
    }
    ~TestPage() {
        if (page_) router_.detach(page_);
    }

    // A default Answer means that none came in time: arrived and ok are both false. For a refused
    // command arrived is true, so check it before reading ok as a refusal.
    struct Answer {
        bool ok = false;
        shell::Json value;    // the value or the error text
        std::string frame;    // the answer as sent
        bool arrived = false;
        // Empty for a success and also when the error is not a string; look at value in that case.
        std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
    };

    // Returns without waiting, so several commands can be under way and be awaited in any order by
    // their ids. Commands and listen requests draw from one counter, so an id is not used twice on
    // a page.
    std::uint64_t send(const std::string& command, const shell::Json& args) {
        std::uint64_t id = next_id_++;
        shell::Json msg = {{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}};
        EXPECT_TRUE(router_.on_text(page_, msg.dump()));
        return id;
    }
    // Looks through the parked frames before it reads new ones, and leaves frames meant for others
    // parked. With commands 1 and 2 sent and answered in that order, waiting for 2 parks the
    // answer to 1, and a later wait for 1 finds it without reading.
    Answer wait_answer(std::uint64_t id, std::chrono::milliseconds timeout = 5s) {
        // Fixed once, so a stream of unrelated frames cannot stretch the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if ((*it)["t"] == "answer" && (*it)["id"] == id) {
                    Answer a = to_answer(*it, texts_[it - pending_.begin()]);
                    // The index is computed from the iterator, which the erase of pending_ makes
                    // invalid; so the text goes first. Both lists must lose the same position or
                    // later frames get the wrong text.
                    texts_.erase(texts_.begin() + (it - pending_.begin()));
                    pending_.erase(it);
                    return a;
                }
            }
            // The cast rounds down, so less than one millisecond left counts as none.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return {};
            if (!pull(left)) return {};
        }
    }
    Answer call(const std::string& command, const shell::Json& args = shell::Json::object()) {
        return wait_answer(send(command, args));
    }
    // Blocks until the router confirms the request, so what the test triggers next comes after the
    // registration. Events that arrive meanwhile stay parked for next_event.
    void listen(const std::string& event) {
        std::uint64_t id = next_id_++;
        shell::Json msg = {{"t", "listen"}, {"id", id}, {"event", event}};
        EXPECT_TRUE(router_.on_text(page_, msg.dump()));
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if ((*it)["t"] == "listening" && (*it)["id"] == id) {
                    texts_.erase(texts_.begin() + (it - pending_.begin()));
                    pending_.erase(it);
                    return;
                }
            }
            // The result is not needed: after an empty slice the loop looks at the deadline and
            // tries again, for 5 seconds in all.
            pull(100ms);
        }
        ADD_FAILURE() << "no listening frame for " << event;
    }
    // The next event frame as {event, payload}; none after the timeout.
    std::optional<std::pair<std::string, shell::Json>> next_event(std::chrono::milliseconds timeout = 5s) {
        // Takes events in the order of arrival whatever their name, so a page listening to several
        // has to check the name it gets. Answers met on the way stay parked for wait_answer.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if ((*it)["t"] == "event") {
                    std::pair<std::string, shell::Json> e{(*it)["event"].get<std::string>(), (*it)["payload"]};
                    texts_.erase(texts_.begin() + (it - pending_.begin()));
                    pending_.erase(it);
                    return e;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            if (!pull(left)) return std::nullopt;
        }
    }
    // The raw text of the next event frame.
    std::optional<std::string> next_event_text(std::chrono::milliseconds timeout = 5s) {
        // Takes from the same queue as next_event, so one event is given out by one of the two,
        // not both. The text keeps what parsing loses, such as spacing and the way numbers are
        // written.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (std::size_t i = 0; i < pending_.size(); ++i) {
                if (pending_[i]["t"] == "event") {
                    std::string t = texts_[i];
                    texts_.erase(texts_.begin() + i);
                    pending_.erase(pending_.begin() + i);
                    return t;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            if (!pull(left)) return std::nullopt;
        }
    }

private:
    // Moves one frame from the session to the parked lists. A binary frame is dropped but still
    // gives true, so the caller searches again with the time it has left; false means nothing
    // came.
    bool pull(std::chrono::milliseconds timeout) {
        auto f = page_->pop_wait(timeout);
        if (!f) return false;
        if (!f->binary) {
            // Parsing comes first: if it throws on bad text, neither list has grown and they stay
            // in step.
            pending_.push_back(shell::Json::parse(f->text));
            texts_.push_back(f->text);
        }
        return true;
    }
    static Answer to_answer(const shell::Json& j, const std::string& text) {
        Answer a;
        a.arrived = true;
        a.ok = j["ok"].get<bool>();
        a.value = a.ok ? j["value"] : j["error"];
        a.frame = text;
        return a;
    }

    // A reference, used again by the destructor, so the page must be destroyed before the
    // application that owns the router. Declaring it after the TestApp in a test does that.
    shell::PageRouter& router_;
    std::shared_ptr<shell::PageSession> page_;
    std::uint64_t next_id_ = 1;
    // Parsed frames not yet claimed; texts_ holds the raw text of each at the same index.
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

    // Delegates because a default argument of Options{} would need the nested struct's member
    // initialisers before TestApp is complete, which compilers reject.
    TestApp() : TestApp(Options{}) {}
    // Services, data and engine settings are put in place before the loop thread starts, so the
    // adjusting functions run on the test's thread and need no locking. The thread then runs the
    // setup hook while the constructor waits for it.
    explicit TestApp(Options options) {
        journal = std::make_shared<Journal>();
        services = std::make_shared<AppServices>(test_services(folder.path() / "data", journal));
        if (options.adjust_services) options.adjust_services(*services);
        if (options.prepare_data) {
            (void)os::create_dirs(folder.path() / "data");
            options.prepare_data(folder.path() / "data");
        }
        auto engine_owned = std::make_unique<JournalEngine>(journal, options.headless);
        // Kept before the ownership moves to the application below; valid as long as the
        // application lives.
        engine = engine_owned.get();
        engine->refuse_windows = options.refuse_windows;
        engine->refuse_tray = options.refuse_tray;
        engine->journal_style = options.journal_style;

        shell::ShellHooks hooks;
        auto setup = options.setup ? options.setup : [](const shell::App& app) { return setup_app(app); };
        hooks.setup = [this, setup](const shell::App& app) -> Status {
            // Must come before setup runs, which finds its services and the hot-key source through
            // the app.
            app.manage<AppServices>(services);
            // Hot keys on a fake keyboard, never the desktop's.
            app.manage<HotkeyRegistrarSource>(std::make_shared<HotkeyRegistrarSource>(HotkeyRegistrarSource{
                [k = keyboard]() -> os::OsResult<std::unique_ptr<os::HotkeyRegistrar>> { return k->open(); }}));
            try {
                // Stays empty when setup leaves by TestExit, in which case exit_code is set
                // instead; so a test can tell a returned error from an exit.
                setup_result = setup(app);
            } catch (const TestExit& e) {
                exit_code = e.code;
            }
            // Set after both results are written, so the constructor's wait also makes them
            // readable on the test's thread. The hook then reports success even if setup failed or
            // exited, which leaves the shell running for the test to inspect.
            setup_done.set_value();
            return {};
        };
        hooks.command = options.command;
        hooks.window_event = options.window_event;
        application = std::make_unique<shell::Application>(std::move(options.context), std::move(engine_owned),
                                                           nullptr, std::move(hooks));
        // Taken before the thread starts. A shared future can be read more than once, unlike a
        // plain one.
        loop_end = loop_promise.get_future().share();
        loop = std::thread([this] {
            // A run that ends in an error gives -1, so wait_loop_end still gets a value.
            auto code = application->run();
            loop_promise.set_value(code ? *code : -1);
        });
        // The limit turns a hanging start-up into a test failure; the object is still built and
        // the destructor still ends the loop.
        if (setup_done.get_future().wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "setup did not run";
        }
    }
    ~TestApp() {
        // The watcher holds the application; it is joined while the loop still answers.
        if (application && services->desktop.stop_phone_window_watcher) {
            services->desktop.stop_phone_window_watcher(app());
        }
        // Not joinable when wait_loop_end has already joined the thread; the loop is over then and
        // there is nothing to ask for an exit.
        if (loop.joinable()) {
            app().request_exit(0);
            loop.join();
        }
    }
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
        // Each empty task waits behind what was queued before it: the first round covers the tasks
        // posted so far, the second those they posted, and the third one step more.
        for (int i = 0; i < 3; ++i) on_main([] {});
    }
    // Waits for the event loop to end and gives its code; none after the timeout.
    std::optional<int> wait_loop_end(std::chrono::milliseconds timeout = 10s) {
        // Does not ask the loop to end, only waits for it. Once it has given a code the thread is
        // joined and must not be joined again, so repeat the call only after an empty result.
        if (loop_end.wait_for(timeout) != std::future_status::ready) return std::nullopt;
        loop.join();
        return loop_end.get();
    }

    // Declared first and so destroyed last, after the application and the services that use files
    // in it.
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
inline DirectCall invoke_direct(TestApp& t, const shell::CommandHook& hook, const std::string& command,
                                const shell::Json& args = shell::Json::object(),
                                std::chrono::milliseconds wait = 2s) {
    // A session made by hand and not attached to the router, so the one source of frames for it is
    // the responder below. The responder shares it, which keeps it alive for an answer that comes
    // late.
    auto page = std::make_shared<shell::PageSession>("phone", 4242);
    DirectCall out;
    t.on_main([&] {
        shell::CommandCall call;
        call.core = t.app().core();
        call.command = command;
        call.args = args;
        call.label = "phone";
        call.page = page;
        call.responder = shell::Responder(page, 7, command);
        out.handled = hook(call);
        // What the shell does when a hook declines: the call must still be unanswered.
        if (!out.handled && !call.responder.answered()) (void)call.responder.reject("declined");
    });
    // The wait comes after the main thread is released, so a hook may answer later from another
    // thread. A hook that took the call but did not answer in time leaves answer_frame empty.
    if (auto f = page->pop_wait(wait)) out.answer_frame = shell::Json::parse(f->text);
    return out;
}

}  // namespace orvane::testing
