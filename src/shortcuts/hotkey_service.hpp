// The hot-key service: two threads, one per application.
//
//   hot-key thread  opens the OS layer's registrar (so the keys belong to it),
//                   owns the HotkeyTable, executes commands when woken and
//                   turns presses into actions; it takes no lock and never
//                   waits for another thread.
//   action thread   hands each action to its sink (queue_shortcut_action,
//                   which only posts to the main thread).
//
// Life: start() starts both and returns once the hot-key thread has published
// its waker. request_stop() closes the registrar's wait; the hot-key thread
// then releases every key and ends, which closes the action queue and ends
// the action thread. join() waits for both; the destructor does both. After
// the end every command is dropped: its sender sees a closed reply.
// on_ended is called once from the hot-key thread as it ends.
//
// Requesters block until the reply, at most kHotkeyReplyWait; a reply that
// does not come in time counts as a closed one. A binding whose requester gave
// up must not take effect later (the caller answered a failure and kept the
// preferences as they were): a queued one is skipped, one already running is
// undone once it finishes. Restoring bindings always run, since they move the
// keys back to what the preferences hold.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/hotkeys.hpp"
#include "shell/shell.hpp"
#include "shortcuts/hotkey_table.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

inline constexpr std::chrono::milliseconds kHotkeyReplyWait{2000};

struct RegisterAllCommand {
    HotkeyRegistrations table;
    std::promise<void> reply;
};
// Who settles a binding's outcome first: the hot-key thread by taking and
// finishing it, or its requester by giving up on it.
struct BindingTicket {
    enum Phase : int { queued, running, finished, abandoned };
    std::atomic<int> phase{queued};
};
struct SetBindingCommand {
    ShortcutAction action{};
    std::optional<HotkeyRegistration> registration;  // none: switch the hot key off
    std::string key_text;                            // for messages only
    bool restoring = false;                          // see apply_set_binding
    std::promise<Status> reply;
    std::shared_ptr<BindingTicket> ticket = std::make_shared<BindingTicket>();
};
struct SuspendCommand {
    bool suspended = false;
    std::promise<void> reply;
};
struct QueryStatusCommand {
    std::promise<HotkeyStatus> reply;
};
using HotkeyCommand = std::variant<RegisterAllCommand, SetBindingCommand, SuspendCommand, QueryStatusCommand>;

class HotkeyService {
public:
    using RegistrarFactory = std::function<os::OsResult<std::unique_ptr<os::HotkeyRegistrar>>()>;
    using ActionSink = std::function<void(ShortcutAction)>;
    using OnEnded = std::function<void()>;

    // Starts both threads and waits for the hot-key thread to report. Fails
    // with "failed to spawn thread" or "hotkey thread failed to start". A
    // registrar that cannot be opened leaves a service whose every
    // registration fails with the reason.
    static Result<std::unique_ptr<HotkeyService>> start(RegistrarFactory open_registrar, ActionSink sink,
                                                        OnEnded on_ended = {});
    ~HotkeyService();
    HotkeyService(const HotkeyService&) = delete;
    HotkeyService& operator=(const HotkeyService&) = delete;

    void request_stop();
    void join();
    // Whether the caller is the action thread (which must not destroy the service).
    bool on_action_thread() const { return action_thread_.get_id() == std::this_thread::get_id(); }

    // Pushes the command and wakes the hot-key thread; after the end the
    // command is dropped, which closes its reply.
    void send_hotkey_command(HotkeyCommand command);

    // The four exchanges, each waiting for its reply.
    Status set_binding(ShortcutAction action, std::optional<HotkeyRegistration> r, std::string_view key_text,
                       bool restoring = false);
    void suspend(bool suspended);
    void register_all(HotkeyRegistrations table);
    std::optional<HotkeyStatus> query_status();  // none: no reply

private:
    HotkeyService() = default;
    void hotkey_thread_main(std::promise<std::shared_ptr<os::HotkeyWaker>> started,
                            RegistrarFactory open_registrar);
    void hotkey_event_thread(ActionSink sink);
    void execute(HotkeyTable& table, os::HotkeyRegistrar& registrar, HotkeyCommand& command);
    void execute_binding(HotkeyTable& table, os::HotkeyRegistrar& registrar, SetBindingCommand& c);
    void push_action(ShortcutAction action);

    std::mutex mutex_;
    std::deque<HotkeyCommand> commands_;
    bool commands_closed_ = false;
    std::deque<ShortcutAction> actions_;
    bool actions_closed_ = false;
    std::condition_variable actions_cv_;
    std::shared_ptr<os::HotkeyWaker> waker_;
    OnEnded on_ended_;
    std::thread hotkey_thread_;
    std::thread action_thread_;
};

// ---------------------------------------------------------------- per application

// The operations the rest of the program uses. The service is made once per
// application by the first register_all_bindings or request_set_binding;
// set_hotkeys_suspended and query_hotkey_status never make it.
void register_all_bindings(const shell::App& app, const ShortcutMap& shortcuts);
Status request_set_binding(const shell::App& app, ShortcutAction action, std::optional<HotkeyRegistration> r,
                           std::string_view key_text, bool restoring = false);
void set_hotkeys_suspended(const shell::App& app, bool suspended);
// none without a service or without a reply.
std::optional<HotkeyStatus> query_hotkey_status(const shell::App& app);

// The application's service, made now when `make` and absent; null otherwise.
HotkeyService* hotkey_service(const shell::App& app, bool make);

// How the application's service opens its registrar (tests put a fake here
// before the first use); the OS layer's by default.
struct HotkeyRegistrarSource {
    HotkeyService::RegistrarFactory open;
};

// The registrations of the bindings that are on and translate; the rest is
// skipped without a message.
HotkeyRegistrations registrations_of(const ShortcutMap& shortcuts);

}  // namespace orvane
