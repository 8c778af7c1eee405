// The hot-key service's two threads on a fake keyboard: commands in order,
// presses to the action sink, bounded waits, and the end of the service.
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shortcuts/hotkey_service.hpp"
#include "support/fake_registrar.hpp"

using namespace orvane;
using namespace orvane::testing;
using namespace std::chrono_literals;

namespace {

// Drives the hot-key service from the test thread while the service's own thread works on a fake
// keyboard. `Running` wires the two together: the service opens its registrar from the keyboard,
// and presses injected there come back as actions in the `Sink`. Commands are queued to the
// service thread and answered within a bound, so a `query_status` sent after other commands also
// shows that those have been dealt with. Several tests stall the keyboard to separate what the
// caller was told from what the thread does later.
const HotkeyRegistration kF1{0x70, kModControl | kModAlt | kModNoRepeat};
const HotkeyRegistration kF9{0x78, kModControl | kModAlt | kModNoRepeat};

// Collects actions on the service's thread while the test thread waits for them, so the mutex
// guards every access to the list.
class Sink {
public:
    void operator()(ShortcutAction a) {
        std::lock_guard lock(mutex_);
        seen_.push_back(a);
        cv_.notify_all();
    }
    // The condition is checked under the lock before sleeping, so actions that came before the
    // call count too. False means the time ran out with fewer than `n`.
    bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
    }
    // Returns a copy, so the caller can compare it while further actions arrive.
    std::vector<ShortcutAction> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ShortcutAction> seen_;
};

// The member order matters: the keyboard and the sink must exist before the service's initializer
// captures them, and the service is destroyed before they are. The lambdas hold shared pointers of
// their own.
struct Running {
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::unique_ptr<HotkeyService> service = started(HotkeyService::start(
        [k = keyboard]() -> os::OsResult<std::unique_ptr<os::HotkeyRegistrar>> { return k->open(); },
        [s = sink](ShortcutAction a) { (*s)(a); }));

    // A failed start becomes a null pointer.
    static std::unique_ptr<HotkeyService> started(Result<std::unique_ptr<HotkeyService>> r) {
        return r ? std::move(*r) : nullptr;
    }
};

}  // namespace

TEST(HotkeyService, PressesBecomeActionsInOrderAndSuspensionDropsThem) {
    Running r;
    ASSERT_TRUE(r.service);
    r.service->register_all({{ShortcutAction::visibility, kF1}, {ShortcutAction::quit, kF9}});
    // Presses carry the hot-key id, not a key code: 10 is quit and 1 is visibility. The ids 0 and
    // 11 lie just outside the range and must yield nothing.
    r.keyboard->press(10);
    r.keyboard->press(0);   // outside 1..10
    r.keyboard->press(11);
    r.keyboard->press(1);
    // Both actions must have arrived before the suspension, or it could drop presses meant to
    // count.
    ASSERT_TRUE(r.sink->wait_for_count(2));
    r.service->suspend(true);
    r.keyboard->press(1);  // ignored, and never replayed
    // (A resume sent before the thread took the press could run first: the
    // thread runs every queued command when woken.)
    ASSERT_TRUE(r.keyboard->wait_events_taken());
    r.service->suspend(false);
    r.keyboard->press(10);
    ASSERT_TRUE(r.sink->wait_for_count(3));
    EXPECT_EQ(r.sink->seen(),
              (std::vector<ShortcutAction>{ShortcutAction::quit, ShortcutAction::visibility, ShortcutAction::quit}));
}

TEST(HotkeyService, CommandsRunOneAtATimeInQueueOrder) {
    Running r;
    r.service->register_all({{ShortcutAction::quit, kF9}});
    std::vector<std::thread> senders;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            // Odd senders ask for F1 and even ones for F9, all for the same action, so each
            // binding may have to replace the one before it.
            auto reg = i % 2 ? kF1 : kF9;
            if (r.service->set_binding(ShortcutAction::quit, reg, "k")) ++ok;
            (void)r.service->query_status();
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(ok.load(), 8);
    auto status = r.service->query_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (HotkeyStatus{{ShortcutAction::quit, true}}));
    // Which key wins depends on the order the threads ran in, so only the count is checked. More
    // than one would mean that a replaced key was never released.
    EXPECT_EQ(r.keyboard->held().size(), 1u);
}

TEST(HotkeyService, AnEndedServiceAnswersEveryoneAtOnce) {
    Running r;
    r.service->register_all({{ShortcutAction::quit, kF9}});
    r.service->request_stop();
    r.service->join();
    EXPECT_TRUE(r.keyboard->held().empty()) << "the thread releases its keys as it ends";
    auto start = std::chrono::steady_clock::now();
    auto answer = r.service->set_binding(ShortcutAction::quit, kF1, "k");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "快捷键服务未响应。");
    EXPECT_FALSE(r.service->query_status());
    r.service->suspend(true);
    r.service->register_all({});
    // The four calls together must take less than the wait for a single reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHotkeyReplyWait) << "closed replies are not waited out";
}

TEST(HotkeyService, AHungHotKeyThreadIsWaitedForAtMostTheBound) {
    Running r;
    r.keyboard->stall(true);
    r.service->register_all({{ShortcutAction::quit, kF9}});  // returns after the bound
    auto answer = r.service->set_binding(ShortcutAction::quit, kF1, "k");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "快捷键服务未响应。");
    // An empty result means that no answer came in time, not that no keys are registered.
    EXPECT_FALSE(r.service->query_status());
    r.keyboard->stall(false);
    // The caller was told the key did not change: once the thread recovers,
    // the binding it gave up on must not take effect behind its back.
    auto status = r.service->query_status();
    ASSERT_TRUE(status);
    // The two late commands end differently: the registration of F9 still takes effect after the
    // stall, while the abandoned change to F1 does not.
    EXPECT_EQ(*status, (HotkeyStatus{{ShortcutAction::quit, true}}));
    // The fake stores the key with its plain modifiers: Alt is 1 and Ctrl is 2, which makes 3. The
    // no-repeat flag is not part of the combination.
    EXPECT_EQ(r.keyboard->held(), (std::map<int, FakeKeyboard::Combo>{{hotkey_id(ShortcutAction::quit), {0x78, 3}}}));
}

// The thread takes the binding, then hangs inside the system call; the caller
// gives up. The binding finishes later and is undone, whichever step hung.
TEST(HotkeyService, ABindingGivenUpWhileItRunsIsUndoneOnceItFinishes) {
    struct Case {
        const char* name;
        std::optional<HotkeyRegistration> before;  // what the table wants for quit
        // No value asks for the action's key to be switched off.
        std::optional<HotkeyRegistration> asked;
    };
    const Case cases[] = {
        {"new key over a held one", kF9, kF1},
        {"first key for an action", std::nullopt, kF1},
        {"switched off", kF9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Running r;
        HotkeyRegistrations start;
        if (c.before) start[ShortcutAction::quit] = *c.before;
        r.service->register_all(start);
        const auto held_before = r.keyboard->held();
        r.keyboard->clear_calls();
        r.keyboard->stall(true);
        // `set_binding` blocks until its bound passes, so it runs on another thread while this one
        // watches the keyboard.
        auto asked = std::async(std::launch::async,
                                [&] { return r.service->set_binding(ShortcutAction::quit, c.asked, "k"); });
        // Makes sure that the thread is already inside the system call. Otherwise the binding
        // could expire in the queue, which is the case of the previous test.
        ASSERT_TRUE(r.keyboard->wait_call_stalled()) << "the thread takes the binding";
        auto answer = asked.get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "快捷键服务未响应。");
        r.keyboard->stall(false);
        // This query waits behind the stalled binding, so once it is answered the undo has been
        // done as well.
        auto status = r.service->query_status();
        ASSERT_TRUE(status);
        EXPECT_EQ(r.keyboard->held(), held_before);
        // An action without an entry counts as not registered, which is the expected state when it
        // had no key before.
        EXPECT_EQ(status->count(ShortcutAction::quit) ? (*status)[ShortcutAction::quit] : false, c.before.has_value());
    }
}

TEST(HotkeyService, WithoutARegistrarEveryKeyFailsWithTheReason) {
    // Starting succeeds even though the registrar cannot be opened; the failure surfaces in the
    // answers to later commands.
    auto service = *HotkeyService::start(
        []() -> os::OsResult<std::unique_ptr<os::HotkeyRegistrar>> {
            return err(os::Error{os::ErrorKind::unsupported, 0, "cannot open the X display"});
        },
        nullptr);
    ASSERT_TRUE(service);
    service->register_all({{ShortcutAction::quit, kF9}});
    // The action stays in the table as failed rather than vanishing from it.
    EXPECT_EQ(service->query_status(), (std::optional<HotkeyStatus>{{{ShortcutAction::quit, false}}}));
    auto answer = service->set_binding(ShortcutAction::quit, kF1, "Ctrl+Alt+F1");
    ASSERT_FALSE(answer);
    // The first line names the combination by the label passed in, and the second carries the
    // system's reason.
    EXPECT_EQ(answer.error(), "Windows 无法注册组合键 Ctrl+Alt+F1，请换一个。\ncannot open the X display");
}

TEST(HotkeyService, RegistrationsOfTheStoredBindings) {
    ShortcutMap map = {
        {ShortcutAction::visibility, {"Ctrl+Alt+F1", true}},
        {ShortcutAction::window_bars, {"Ctrl+Alt+F2", false}},  // off
        {ShortcutAction::volume_up, {"Ctrl+Alt+F5", true}},
        {ShortcutAction::rotate, {"Ctrl+", true}},              // does not parse
        {ShortcutAction::swipe_prev, {"Enter", true}},          // no virtual-key code
        {ShortcutAction::swipe_next, {"A", true}},              // no modifier: still registered
    };
    // Three of the six bindings remain. F5 is 0x74 with Alt and Ctrl, 1 + 2 = 3, and lacks the
    // no-repeat flag, so holding the volume key keeps stepping. The `A` key has that flag as its
    // only modifier bit.
    EXPECT_EQ(registrations_of(map), (HotkeyRegistrations{{ShortcutAction::visibility, kF1},
                                                           {ShortcutAction::volume_up, {0x74, 3}},
                                                           {ShortcutAction::swipe_next, {0x41, kModNoRepeat}}}));
}
