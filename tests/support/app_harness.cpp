/*
 * Runs the program's shell application on a thread inside the test process and lets the test play
 * the part of a page. The engine and service wrappers write their entries to one shared journal,
 * in call order, and most then pass the call on to the real function. TestApp puts services,
 * engine and hooks together, starts the loop and waits for setup, so a test begins with setup
 * already over. TestPage then attaches to a window's label, sends frames through the router and
 * sorts what comes back into answers and events.
 */
#include "support/app_harness.hpp"

#include <nlohmann/json.hpp>

#include "shell/command_call.hpp"

namespace orvane::testing {

// The attempt is journalled before the refusal check, so a refused window still leaves an entry.
// The caller owns the returned wrapper.
Result<std::unique_ptr<shell::NativeWindow>> JournalEngine::create_window(const shell::WindowDefinition& def,
                                                                    const std::string& url,
                                                                    const shell::Icon& icon) {
    journal_->add("create_window " + def.label);
    if (refuse_windows.count(def.label)) return err("window refused");
    auto w = inner_.create_window(def, url, icon);
    if (!w) return w;
    auto wrapped = std::make_unique<JournalWindow>(std::move(*w), def.label, journal_);
    wrapped->journal_style = journal_style;
    // A plain pointer for the test to look at; it is valid only while the application keeps the
    // window. A second window with the same label replaces the entry.
    windows[def.label] = wrapped.get();
    return std::unique_ptr<shell::NativeWindow>(std::move(wrapped));
}
Result<std::unique_ptr<shell::NativeTray>> JournalEngine::create_tray(const shell::TrayDefinition& def) {
    journal_->add("create_tray");
    if (refuse_tray) return err("tray refused");
    return inner_.create_tray(def);
}

// Lambdas hold the journal and the real calls by value, because the returned services outlive this
// function.
AppServices test_services(const os::Path& data_root, std::shared_ptr<Journal> journal) {
    AppServices s;
    s.choose_data_root = [data_root, journal]() -> Result<os::Path> {
        journal->add("choose_data_root");
        if (auto made = os::create_dirs(data_root); !made) return err(made.error().text);
        return data_root;
    };
    s.claim_single_instance = [journal](const os::Path& root) -> Result<os::LockFile> {
        journal->add("claim_single_instance");
        auto file = os::LockFile::open(root / "instance.lock");
        if (!file) return err(file.error().text);
        // The locked file itself goes back to the caller. A lock that is already taken comes out
        // as an error, like a file that can't be opened.
        if (auto locked = file->try_lock(); !locked) return err(locked.error().text);
        return std::move(*file);
    };
    // Denies every folder, so an SDK installed on the test machine can't change the outcome of
    // this check.
    s.is_sdk_root = [](const os::Path&, AndroidImage) { return false; };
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
        // The casts cut towards zero: 10.9, -3.7 is journalled as "10,-3", while the real call
        // below still gets the full values.
        journal->add("place_settings_panel " + std::to_string(static_cast<int>(x)) + "," +
                     std::to_string(static_cast<int>(y)));
        real.place_settings_panel(app, x, y);
    };
    s.desktop.register_all_bindings = [journal, real](const shell::App& app, const ShortcutMap& map) {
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
    // Passed through without a journal entry; TestApp's destructor calls it too.
    s.desktop.stop_phone_window_watcher = real.stop_phone_window_watcher;
    const ShortcutCalls real_shortcuts = default_shortcut_calls();
    // Starts from the real set, so the shortcuts not replaced below keep their real effect.
    s.shortcuts = real_shortcuts;
    s.shortcuts.show_phone = [journal, real](const shell::App& app) {
        journal->add("show_phone");
        // Calls the real function directly. Going through s.desktop.show_phone would journal one
        // key press twice.
        real.show_phone(app);
    };
    // Recorded without any swipe being started. The direction is widened to int for the text, so
    // -1 gives "start_swipe -1".
    s.shortcuts.start_swipe = [journal](const shell::App&, std::int8_t direction) -> Status {
        journal->add("start_swipe " + std::to_string(direction));
        return {};
    };
    s.shortcuts.quit_app = [journal, real_shortcuts](const shell::App& app) {
        journal->add("quit_app");
        real_shortcuts.quit_app(app);
    };
    s.exit_process = [journal](int code) {
        journal->add("exit " + std::to_string(code));
        // Throwing keeps the promise that an exit does not return: the code after the call is
        // skipped. The setup hook in TestApp catches it and keeps the code.
        throw TestExit{code};
    };
    return s;
}

shell::AppContext test_context() {
    auto ctx = shell::build_app_context(shell::PageAssets{});
    prepare_program_context(ctx);
    return ctx;
}

// A missing window is recorded as a test failure but does not stop the constructor, so page_ may
// be null and the destructor checks it.
TestPage::TestPage(shell::PageRouter& router, const std::string& label) : router_(router) {
    page_ = router.attach(label);
    EXPECT_TRUE(page_) << "no window " << label;
}
TestPage::~TestPage() {
    if (page_) router_.detach(page_);
}

// Does not wait; the returned id is what wait_answer looks for. Ids come from the same counter as
// in listen, so no two requests of a page share one.
std::uint64_t TestPage::send(const std::string& command, const shell::Json& args) {
    std::uint64_t id = next_id_++;
    shell::Json msg = {{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}};
    EXPECT_TRUE(router_.on_text(page_, msg.dump()));
    return id;
}
// Looks through the frames already received before pulling more, and leaves those that don't match
// in place. If 1 and 2 are sent and 2 is answered first, waiting for 1 keeps the answer to 2 for a
// later call.
TestPage::Answer TestPage::wait_answer(std::uint64_t id, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if ((*it)["t"] == "answer" && (*it)["id"] == id) {
                Answer a = to_answer(*it, texts_[it - pending_.begin()]);
                // pending_ and texts_ run in step, one text per parsed frame. The text goes first
                // because its index is worked out from the iterator, which the next erase
                // invalidates.
                texts_.erase(texts_.begin() + (it - pending_.begin()));
                pending_.erase(it);
                return a;
            }
        }
        // Measured against one fixed deadline, so unrelated frames that keep arriving don't
        // prolong the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return {};
        if (!pull(left)) return {};
    }
}

// Returns once the subscription is confirmed, so a test can trigger an event right afterwards
// without racing it. Other frames that arrive meanwhile stay queued.
void TestPage::listen(const std::string& event) {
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
        pull(100ms);
    }
    ADD_FAILURE() << "no listening frame for " << event;
}
// Takes the oldest queued event and leaves answers alone. Nothing is returned when the time runs
// out.
std::optional<std::pair<std::string, shell::Json>> TestPage::next_event(std::chrono::milliseconds timeout) {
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
// Gives the frame's text as it was received, not parsed again. It draws on the same queue as
// next_event, so an event goes to one of the two.
std::optional<std::string> TestPage::next_event_text(std::chrono::milliseconds timeout) {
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

// True means a frame came, not that one was queued: binary frames are dropped, and the callers go
// on waiting with the time they have left.
bool TestPage::pull(std::chrono::milliseconds timeout) {
    auto f = page_->pop_wait(timeout);
    if (!f) return false;
    if (!f->binary) {
        pending_.push_back(shell::Json::parse(f->text));
        texts_.push_back(f->text);
    }
    return true;
}
TestPage::Answer TestPage::to_answer(const shell::Json& j, const std::string& text) {
    Answer a;
    a.arrived = true;
    a.ok = j["ok"].get<bool>();
    // Holds the result or the error, depending on ok.
    a.value = a.ok ? j["value"] : j["error"];
    a.frame = text;
    return a;
}

TestApp::TestApp(Options options) {
    journal = std::make_shared<Journal>();
    services = std::make_shared<AppServices>(test_services(folder.path() / "data", journal));
    // Runs before the services are used, so a test can replace any of the calls, the journalled
    // ones included.
    if (options.adjust_services) options.adjust_services(*services);
    // The data folder is filled before the loop starts, so setup finds it as an earlier run would
    // have left it.
    if (options.prepare_data) {
        (void)os::create_dirs(folder.path() / "data");
        options.prepare_data(folder.path() / "data");
    }
    auto engine_owned = std::make_unique<JournalEngine>(journal, options.headless);
    // Ownership moves to the application below; this pointer stays for the test.
    engine = engine_owned.get();
    engine->refuse_windows = options.refuse_windows;
    engine->refuse_tray = options.refuse_tray;
    engine->journal_style = options.journal_style;

    shell::ShellHooks hooks;
    auto setup = options.setup ? options.setup : [](const shell::App& app) { return setup_app(app); };
    // Reports success to the shell whatever setup gave; the real outcome is kept in setup_result
    // for the test to check.
    hooks.setup = [this, setup](const shell::App& app) -> Status {
        app.manage<AppServices>(services);
        // Hot keys on a fake keyboard, never the desktop's.
        app.manage<HotkeyRegistrarSource>(std::make_shared<HotkeyRegistrarSource>(HotkeyRegistrarSource{
            [k = keyboard]() -> os::OsResult<std::unique_ptr<os::HotkeyRegistrar>> { return k->open(); }}));
        try {
            setup_result = setup(app);
        } catch (const TestExit& e) {
            exit_code = e.code;
        }
        // Set after a TestExit as well, so the constructor is not left waiting. The results are
        // written before it, which lets the test thread read them once the wait is over.
        setup_done.set_value();
        return {};
    };
    hooks.command = options.command;
    hooks.window_event = options.window_event;
    application = std::make_unique<shell::Application>(std::move(options.context), std::move(engine_owned),
                                                       nullptr, std::move(hooks));
    loop_end = loop_promise.get_future().share();
    loop = std::thread([this] {
        auto code = application->run();
        // An error from run becomes -1, so wait_loop_end has a number to return in either case.
        loop_promise.set_value(code ? *code : -1);
    });
    if (setup_done.get_future().wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "setup did not run";
    }
}
TestApp::~TestApp() {
    // The watcher holds the application; it is joined while the loop still answers.
    if (application && services->desktop.stop_phone_window_watcher) {
        services->desktop.stop_phone_window_watcher(app());
    }
    // No longer joinable when wait_loop_end has already seen the loop end; then there is nothing
    // left to stop.
    if (loop.joinable()) {
        app().request_exit(0);
        loop.join();
    }
}

// On a timeout the loop runs on and the destructor ends it. After a code has been returned it must
// not be called again, since joining a joined thread throws.
std::optional<int> TestApp::wait_loop_end(std::chrono::milliseconds timeout) {
    if (loop_end.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    loop.join();
    return loop_end.get();
}

// Calls the hook without the router, on a page session of its own. The lambda works on locals by
// reference, so on_main must have run it before returning.
DirectCall invoke_direct(TestApp& t, const shell::CommandHook& hook, const std::string& command,
                         const shell::Json& args, std::chrono::milliseconds wait) {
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
    // Popped outside the main-thread call, so a hook that answers later still has the wait time to
    // do so. Without an answer, answer_frame stays as it was.
    if (auto f = page->pop_wait(wait)) out.answer_frame = shell::Json::parse(f->text);
    return out;
}

}  // namespace orvane::testing
