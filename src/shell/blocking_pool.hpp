// Threads for work that blocks (processes, sockets, files). A task never waits
// behind another: when no worker is idle a new thread starts. Idle workers
// end after a while. Owned by the application; shutdown() ends the idle
// workers and waits a bounded time for busy ones, which are then left to end
// on their own (they hold only shared state).
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "shell/task.hpp"

namespace orvane::shell {

class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // false after shutdown (the task is dropped).
    bool spawn(Task task);

    // Runs fn on the pool; its result (or exception) through the future.
    template <class F>
    auto spawn_result(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        bool ok = spawn([promise, fn = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (!ok) promise->set_exception(std::make_exception_ptr(std::runtime_error("the blocking pool is shut down")));
        return future;
    }

    std::size_t threads() const;
    std::size_t busy() const;
    // Ends idle workers, waits up to `grace` for busy ones; no new tasks.
    void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::shell
