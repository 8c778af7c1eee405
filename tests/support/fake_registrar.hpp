// A registrar behind the OS layer's interface for the hot-key tests: a
// keyboard that other programs can hold keys of, a journal of every call, and
// presses the test makes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/hotkeys.hpp"

namespace orvane::testing {

// Simulates one keyboard that the test and the registrar's thread share under a single mutex. The
// registrar and the waker only forward their calls here: a registration or release first passes
// the stall gate, is then written to the journal, and after that changes the table of held keys.
// Presses and wakes join one queue that the waiting thread empties in order, while closing drops
// what is queued and lets the wait return a closed event. The keyboard must already be owned by a
// shared_ptr when it is opened, because registrar and waker share that ownership.
class FakeKeyboard : public std::enable_shared_from_this<FakeKeyboard> {
public:
    using Combo = std::pair<std::uint32_t, std::uint32_t>;  // vk, modifiers

    // Held by another program: registering it fails with 1409.
    void hold_elsewhere(std::uint32_t vk, std::uint32_t mods) {
        std::lock_guard lock(mutex_);
        // Give the modifiers without bit 0x4000, since do_register removes it before it looks
        // here: {0x78, 0x3} blocks a registration of 0x78/0x4003.
        others_.insert({vk, mods});
    }
    void release_elsewhere(std::uint32_t vk, std::uint32_t mods) {
        std::lock_guard lock(mutex_);
        others_.erase({vk, mods});
    }
    // Every registration fails with another system error.
    void fail_everything(bool on) {
        std::lock_guard lock(mutex_);
        fail_all_ = on;
    }
    void press(int id) {
        std::lock_guard lock(mutex_);
        // The identifier is not looked up in held_, so a test can also deliver a press for a key
        // that was released meanwhile.
        events_.push_back({os::HotkeyEvent::Kind::pressed, id});
        cv_.notify_all();
    }
    // Waits until the registrar's thread has taken every event so far.
    bool wait_events_taken(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // An empty queue means the events were taken, not that the thread has finished acting on
        // them. False means the time ran out.
        return cv_.wait_for(lock, timeout, [&] { return events_.empty(); });
    }
    // Calls in order: "register 1 0x78/0x4003", "unregister 1".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::map<int, Combo> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Blocks the registrar's next call until released (a hung system call).
    void stall(bool on) {
        std::lock_guard lock(mutex_);
        stalled_ = on;
        cv_.notify_all();
    }
    // Waits until a call hangs in a stall.
    bool wait_call_stalled(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // A call released by stall(false) stays counted until it gets the mutex back, so the
        // counter alone could report a hang that is already over.
        return cv_.wait_for(lock, timeout, [&] { return stalled_ && stalled_calls_ > 0; });
    }
    // Runs after each release of an identifier (outside the keyboard's lock):
    // another program that grabs a key the moment it is free.
    void on_unregister(std::function<void(int id)> hook) {
        std::lock_guard lock(mutex_);
        on_unregister_ = std::move(hook);
    }
    int opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    std::unique_ptr<os::HotkeyRegistrar> open();

private:
    friend class FakeRegistrar;
    friend class FakeWaker;

    static std::string text(const Combo& c) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x/0x%x", c.first, c.second);
        return buf;
    }
    // Needs the caller's lock. The wait gives the mutex up, so the test can still read the journal
    // or end the stall while a call hangs, and the hung call is not in the journal yet.
    void wait_unstalled(std::unique_lock<std::mutex>& lock) {
        ++stalled_calls_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !stalled_; });
        --stalled_calls_;
    }

    os::OsResult<void> do_register(int id, os::HotkeyCombo combo) {
        std::unique_lock lock(mutex_);
        wait_unstalled(lock);
        // Bit 0x4000 does not tell combinations apart: 0x78/0x4003 is held as 0x78/0x3, while the
        // journal keeps the modifiers as passed.
        const Combo c{combo.vk, combo.modifiers & ~std::uint32_t{0x4000}};
        calls_.push_back("register " + std::to_string(id) + " " + text({combo.vk, combo.modifiers}));
        if (fail_all_) return err(os::Error{os::ErrorKind::other, 5, "Access is denied. (os error 5)"});
        bool taken = others_.count(c) > 0;
        for (const auto& [other, held] : held_) {
            // An identifier does not collide with itself, so registering it again succeeds and
            // replaces its old combination.
            if (other != id && held == c) taken = true;
        }
        if (taken) {
            return err(os::Error{os::ErrorKind::already_exists, 1409, "Hot key is already registered. (os error 1409)"});
        }
        held_[id] = c;
        return {};
    }
    void do_unregister(int id) {
        std::function<void(int)> hook;
        {
            std::unique_lock lock(mutex_);
            wait_unstalled(lock);
            calls_.push_back("unregister " + std::to_string(id));
            held_.erase(id);
            hook = on_unregister_;
        }
        // Runs after the block has released the mutex: a hook that calls hold_elsewhere locks it
        // again and would otherwise deadlock.
        if (hook) hook(id);
    }
    os::HotkeyEvent do_wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !events_.empty(); });
        // Queued events go first, so closed is reported only once the queue is empty.
        if (events_.empty()) return {os::HotkeyEvent::Kind::closed, 0};
        auto e = events_.front();
        events_.pop_front();
        cv_.notify_all();
        return e;
    }
    void wake() {
        std::lock_guard lock(mutex_);
        events_.push_back({os::HotkeyEvent::Kind::woken, 0});
        cv_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        events_.clear();
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    // Serves four different conditions, so notifiers use notify_all; waking a single thread could
    // pick one whose condition does not hold.
    std::condition_variable cv_;
    std::set<Combo> others_;
    std::map<int, Combo> held_;
    std::vector<std::string> calls_;
    std::deque<os::HotkeyEvent> events_;
    std::function<void(int)> on_unregister_;
    bool fail_all_ = false;
    int stalled_calls_ = 0;
    bool stalled_ = false;
    bool closed_ = false;
    int opened_ = 0;
};

class FakeWaker final : public os::HotkeyWaker {
public:
    explicit FakeWaker(std::shared_ptr<FakeKeyboard> k) : k_(std::move(k)) {}
    void wake() override { k_->wake(); }
    void close() override { k_->close(); }

private:
    std::shared_ptr<FakeKeyboard> k_;
};

class FakeRegistrar final : public os::HotkeyRegistrar {
public:
    explicit FakeRegistrar(std::shared_ptr<FakeKeyboard> k) : k_(std::move(k)), waker_(std::make_shared<FakeWaker>(k_)) {}
    os::OsResult<void> register_hotkey(int id, os::HotkeyCombo combo) override { return k_->do_register(id, combo); }
    void unregister_hotkey(int id) override { k_->do_unregister(id); }
    os::HotkeyEvent wait() override { return k_->do_wait(); }
    std::shared_ptr<os::HotkeyWaker> waker() override { return waker_; }

private:
    // Must stay declared before waker_, because the constructor builds the waker from k_ after
    // moving the parameter away.
    std::shared_ptr<FakeKeyboard> k_;
    std::shared_ptr<FakeWaker> waker_;
};

inline std::unique_ptr<os::HotkeyRegistrar> FakeKeyboard::open() {
    {
        std::lock_guard lock(mutex_);
        ++opened_;
    }
    return std::make_unique<FakeRegistrar>(shared_from_this());
}

}  // namespace orvane::testing
