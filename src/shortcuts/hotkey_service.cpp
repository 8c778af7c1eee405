/*
 * Carries hot-key commands from requesters to the thread that holds the registrations, and key
 * presses back to the application. A request packs its data and a promise into a command, queues
 * it, wakes the hot-key thread and blocks for a limited time on the reply. The hot-key thread
 * alone touches the table and registrar; a press becomes an action in a second queue, which the
 * action thread empties into the sink. One mutex guards both queues and their closed flags, and is
 * released before a command is executed or the sink called. The functions at the end tie one
 * lazily made service to each application.
 */
#include "shortcuts/hotkey_service.hpp"

#include <cstdio>

#include "platform/os.hpp"
#include "shortcuts/shortcut_actions.hpp"

namespace orvane {

namespace {

// A waker for registrars that wait on a condition variable.
class CondWaker final : public os::HotkeyWaker {
public:
    void wake() override {
        std::lock_guard lock(mutex_);
        ++wakes_;
        cv_.notify_all();
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }
    os::HotkeyEvent wait() {
        std::unique_lock lock(mutex_);
        // The predicate also catches a wake or close that came before the wait began, so no signal
        // is lost.
        cv_.wait(lock, [&] { return closed_ || wakes_ > 0; });
        // Closing wins over pending wakes and is never reset, so every later wait returns closed
        // at once.
        if (closed_) return {os::HotkeyEvent::Kind::closed, 0};
        // Wakes collapse: three calls before this point give one woken event. The receiver must
        // therefore empty its whole command queue per event, not take one command.
        wakes_ = 0;
        return {os::HotkeyEvent::Kind::woken, 0};
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int wakes_ = 0;
    bool closed_ = false;
};

// Stands in when the host's registrar cannot be opened (no X display): the
// commands still run, and every registration fails with the reason.
class UnavailableRegistrar final : public os::HotkeyRegistrar {
public:
    explicit UnavailableRegistrar(os::Error why) : why_(std::move(why)) {}
    os::OsResult<void> register_hotkey(int, os::HotkeyCombo) override { return err(why_); }
    void unregister_hotkey(int) override {}
    os::HotkeyEvent wait() override { return waker_->wait(); }
    std::shared_ptr<os::HotkeyWaker> waker() override { return waker_; }

private:
    os::Error why_;
    // Shared, so a sender that copied the pointer can still call it after the registrar is
    // destroyed.
    std::shared_ptr<CondWaker> waker_ = std::make_shared<CondWaker>();
};

template <class T>
std::optional<T> wait_reply(std::future<T>& reply) {
    if (reply.wait_for(kHotkeyReplyWait) != std::future_status::ready) return std::nullopt;
    try {
        return reply.get();
    } catch (const std::future_error&) {  // dropped without an answer
        return std::nullopt;
    }
}

bool wait_done(std::future<void>& reply) {
    if (reply.wait_for(kHotkeyReplyWait) != std::future_status::ready) return false;
    try {
        reply.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace

Result<std::unique_ptr<HotkeyService>> HotkeyService::start(RegistrarFactory open_registrar, ActionSink sink,
                                                            OnEnded on_ended) {
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<HotkeyService> s(new HotkeyService());
    // Set before the threads exist, since the hot-key thread reads it without the lock.
    s->on_ended_ = std::move(on_ended);
    std::promise<std::shared_ptr<os::HotkeyWaker>> started;
    auto published = started.get_future();
    try {
        // The threads hold a plain pointer to the service, so it must outlive them; the destructor
        // joins them for that reason.
        s->action_thread_ = std::thread([svc = s.get(), sink = std::move(sink)] { svc->hotkey_event_thread(sink); });
        s->hotkey_thread_ = std::thread([svc = s.get(), started = std::move(started),
                                         open = std::move(open_registrar)]() mutable {
            svc->hotkey_thread_main(std::move(started), std::move(open));
        });
    } catch (const std::system_error&) {
        // If only the action thread was started, no waker exists, so request_stop() closes the
        // action queue directly and join() can return.
        s->request_stop();
        s->join();
        return err("failed to spawn thread");
    }
    try {
        s->waker_ = published.get();
    } catch (const std::future_error&) {
        return err("hotkey thread failed to start");  // the destructor joins what was started
    }
    return s;
}

HotkeyService::~HotkeyService() {
    request_stop();
    join();
}

void HotkeyService::request_stop() {
    std::shared_ptr<os::HotkeyWaker> waker;
    {
        std::lock_guard lock(mutex_);
        waker = waker_;
        if (!waker) {
            // Not published yet (or never): nothing can be stopped through it.
            actions_closed_ = true;
            actions_cv_.notify_all();
        }
    }
    // Called on a copy outside the lock, so the service's mutex is never held while the waker
    // takes its own.
    if (waker) waker->close();
}

void HotkeyService::join() {
    // A thread that joins itself gets an exception from std::thread, so a call from either worker
    // skips its own join.
    if (hotkey_thread_.joinable() && hotkey_thread_.get_id() != std::this_thread::get_id()) hotkey_thread_.join();
    if (action_thread_.joinable() && action_thread_.get_id() != std::this_thread::get_id()) action_thread_.join();
}

void HotkeyService::send_hotkey_command(HotkeyCommand command) {
    std::shared_ptr<os::HotkeyWaker> waker;
    {
        std::lock_guard lock(mutex_);
        if (commands_closed_) return;  // dropping the command closes its reply
        commands_.push_back(std::move(command));
        waker = waker_;
    }
    if (waker) waker->wake();
}

Status HotkeyService::set_binding(ShortcutAction action, std::optional<HotkeyRegistration> r,
                                  std::string_view key_text, bool restoring) {
    SetBindingCommand c{action, r, std::string(key_text), restoring, {}};
    auto reply = c.reply.get_future();
    // Copied before the command is moved away; both sides need the ticket to agree on the outcome.
    auto ticket = c.ticket;
    send_hotkey_command(std::move(c));
    if (auto answer = wait_reply(reply)) return std::move(*answer);
    if (!restoring) {
        int phase = BindingTicket::queued;
        // On failure compare_exchange_strong loads the actual phase. Say the wait runs out while
        // the binding runs: the first exchange fails and sets phase to running, the second then
        // marks it abandoned, and the hot-key thread undoes the change. If the second fails too,
        // phase now reads finished.
        if (!ticket->phase.compare_exchange_strong(phase, BindingTicket::abandoned) &&
            phase == BindingTicket::running) {
            ticket->phase.compare_exchange_strong(phase, BindingTicket::abandoned);
        }
        // Finished between the wait and the give-up: its answer stands.
        if (phase == BindingTicket::finished) {
            // The phase turns finished just before the reply is set, so a short second wait may
            // still be needed.
            if (auto answer = wait_reply(reply)) return std::move(*answer);
        }
    }
    return err(std::string(kHotkeyServiceSilentText));
}

void HotkeyService::suspend(bool suspended) {
    SuspendCommand c{suspended, {}};
    auto reply = c.reply.get_future();
    send_hotkey_command(std::move(c));
    (void)wait_done(reply);
}

void HotkeyService::register_all(HotkeyRegistrations table) {
    RegisterAllCommand c{std::move(table), {}};
    auto reply = c.reply.get_future();
    // A reply that times out is ignored; the command stays queued and still takes effect later.
    send_hotkey_command(std::move(c));
    (void)wait_done(reply);
}

std::optional<HotkeyStatus> HotkeyService::query_status() {
    QueryStatusCommand c;
    auto reply = c.reply.get_future();
    send_hotkey_command(std::move(c));
    return wait_reply(reply);
}

void HotkeyService::push_action(ShortcutAction action) {
    std::lock_guard lock(mutex_);
    actions_.push_back(action);
    actions_cv_.notify_one();
}

void HotkeyService::hotkey_thread_main(std::promise<std::shared_ptr<os::HotkeyWaker>> started,
                                       RegistrarFactory open_registrar) {
    std::unique_ptr<os::HotkeyRegistrar> registrar;
    // An empty factory selects the operating system's registrar.
    auto opened = open_registrar ? open_registrar() : os::open_hotkey_registrar();
    if (opened) {
        registrar = std::move(*opened);
    } else {
        registrar = std::make_unique<UnavailableRegistrar>(std::move(opened).error());
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before the promise is fulfilled, so commands sent once start() has returned find
        // a waker.
        waker_ = registrar->waker();
    }
    started.set_value(registrar->waker());

    HotkeyTable table;
    for (;;) {
        const os::HotkeyEvent event = registrar->wait();
        if (event.kind == os::HotkeyEvent::Kind::closed) break;
        if (event.kind == os::HotkeyEvent::Kind::pressed) {
            // A press that maps to no action is dropped. Otherwise it is only queued, so a slow
            // sink does not delay the next event.
            if (auto action = action_of_press(table, event.id)) push_action(*action);
            continue;
        }
        for (;;) {
            std::optional<HotkeyCommand> next;
            {
                std::lock_guard lock(mutex_);
                // Leaves only the inner loop; the thread goes back to waiting for events. The lock
                // is held just to take one command, so requesters can queue more while it
                // executes.
                if (commands_.empty()) break;
                next.emplace(std::move(commands_.front()));
                commands_.pop_front();
            }
            execute(table, *registrar, *next);
        }
    }
    unregister_all_hotkeys(table, *registrar);
    // Destroyed here so that the registrar is closed on the same thread that opened it.
    registrar.reset();
    {
        std::lock_guard lock(mutex_);
        commands_closed_ = true;
        commands_.clear();  // their senders see closed replies
        actions_closed_ = true;
        actions_cv_.notify_all();
    }
    if (on_ended_) on_ended_();
}

void HotkeyService::execute(HotkeyTable& table, os::HotkeyRegistrar& registrar, HotkeyCommand& command) {
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The last branch takes whatever the others do not, so a new command type needs its
            // own branch before it. Replies are set after the table has changed, so a requester
            // that gets one sees the finished effect.
            if constexpr (std::is_same_v<C, RegisterAllCommand>) {
                apply_register_all(table, registrar, std::move(c.table));
                c.reply.set_value();
            } else if constexpr (std::is_same_v<C, SetBindingCommand>) {
                execute_binding(table, registrar, c);
            } else if constexpr (std::is_same_v<C, SuspendCommand>) {
                apply_suspend(table, registrar, c.suspended);
                c.reply.set_value();
            } else {
                c.reply.set_value(apply_query_status(table, registrar));
            }
        },
        command);
}

void HotkeyService::execute_binding(HotkeyTable& table, os::HotkeyRegistrar& registrar, SetBindingCommand& c) {
    BindingTicket& ticket = *c.ticket;
    int phase = BindingTicket::queued;
    // Returning without an answer leaves the promise to be destroyed with the command, which
    // closes the reply.
    if (!ticket.phase.compare_exchange_strong(phase, BindingTicket::running)) return;  // its requester gave up
    // Taken before the change, because applying it may overwrite the entry. None means the action
    // had no wanted key, so undoing switches it off again.
    std::optional<HotkeyRegistration> before;
    if (auto it = table.wanted.find(c.action); it != table.wanted.end()) before = it->second;
    Status answer = apply_set_binding(table, registrar, c.action, c.registration, c.key_text, c.restoring);
    phase = BindingTicket::running;
    if (!ticket.phase.compare_exchange_strong(phase, BindingTicket::finished)) {
        // Given up while it ran: put back what the table wanted before.
        (void)apply_set_binding(table, registrar, c.action, before, c.key_text, /*restoring=*/true);
        return;
    }
    c.reply.set_value(std::move(answer));
}

void HotkeyService::hotkey_event_thread(ActionSink sink) {
    for (;;) {
        ShortcutAction action;
        {
            std::unique_lock lock(mutex_);
            actions_cv_.wait(lock, [&] { return actions_closed_ || !actions_.empty(); });
            // Checks for an empty queue rather than the closed flag, so actions queued before
            // closing are still delivered, oldest first.
            if (actions_.empty()) return;
            action = actions_.front();
            actions_.pop_front();
        }
        if (sink) sink(action);
    }
}

// ---------------------------------------------------------------- per application

namespace {

// The application's one service, made under a once-only initialisation.
struct HotkeyServiceSlot {
    std::once_flag once;
    std::unique_ptr<HotkeyService> owned;
    // Atomic because callers that must not create the service read it without passing through the
    // once flag.
    std::atomic<HotkeyService*> service{nullptr};

    ~HotkeyServiceSlot() {
        // The last handle of the application can go away inside the action
        // thread's sink; that thread cannot join itself, so the service is
        // stopped and left to end on its own.
        if (owned && owned->on_action_thread()) {
            owned->request_stop();
            (void)owned.release();
        }
    }
};

std::shared_ptr<HotkeyServiceSlot> slot_of(const shell::App& app) {
    if (auto slot = app.state<HotkeyServiceSlot>()) return slot;
    (void)app.manage<HotkeyServiceSlot>(std::make_shared<HotkeyServiceSlot>());
    return app.state<HotkeyServiceSlot>();
}

std::unique_ptr<HotkeyService> start_hotkey_thread(const shell::App& app) {
    HotkeyService::RegistrarFactory open;
    if (auto source = app.state<HotkeyRegistrarSource>()) open = source->open;
    // The action thread holds the application weakly: the service lives in
    // the application's state store and must not keep it alive.
    std::weak_ptr<shell::AppCore> weak = app.core();
    auto service = HotkeyService::start(std::move(open), [weak](ShortcutAction action) {
        if (auto core = weak.lock()) queue_shortcut_action(shell::App(core), action);
    });
    if (!service) {
        std::fprintf(stderr, "orvane: %s\n", service.error().c_str());
        // Callers use the made service without a null check, so a failed start must not return
        // here.
        os::exit_process(101);
    }
    return std::move(*service);
}

}  // namespace

HotkeyService* hotkey_service(const shell::App& app, bool make) {
    if (!make) {
        auto slot = app.state<HotkeyServiceSlot>();
        return slot ? slot->service.load() : nullptr;
    }
    auto slot = slot_of(app);
    // Concurrent first callers block until one of them has started the service, then all load the
    // same pointer.
    std::call_once(slot->once, [&] {
        slot->owned = start_hotkey_thread(app);
        slot->service.store(slot->owned.get());
    });
    return slot->service.load();
}

HotkeyRegistrations registrations_of(const ShortcutMap& shortcuts) {
    HotkeyRegistrations table;
    for (const auto& [action, binding] : shortcuts) {
        // Three bindings, one switched off and one whose key text does not parse, give a table
        // with a single entry.
        if (!binding.enabled) continue;
        auto hotkey = parse_hotkey(binding.key);
        if (!hotkey) continue;
        if (auto r = hotkey_to_win32(action, *hotkey)) table[action] = *r;
    }
    return table;
}

void register_all_bindings(const shell::App& app, const ShortcutMap& shortcuts) {
    auto table = registrations_of(shortcuts);
    hotkey_service(app, true)->register_all(std::move(table));
}

Status request_set_binding(const shell::App& app, ShortcutAction action, std::optional<HotkeyRegistration> r,
                           std::string_view key_text, bool restoring) {
    return hotkey_service(app, true)->set_binding(action, r, key_text, restoring);
}

void set_hotkeys_suspended(const shell::App& app, bool suspended) {
    // Without a service no key has been registered through it, so there is nothing to suspend and
    // none is made.
    if (HotkeyService* service = hotkey_service(app, false)) service->suspend(suspended);
}

std::optional<HotkeyStatus> query_hotkey_status(const shell::App& app) {
    HotkeyService* service = hotkey_service(app, false);
    if (!service) return std::nullopt;
    return service->query_status();
}

}  // namespace orvane
