// Threads for work that blocks (processes, sockets, files). A task never waits
// behind another: when no worker is idle a new thread starts. Idle workers
// end after a while.
//
// Owned by the application, which owns every worker thread: request_stop()
// refuses new tasks, wakes the idle workers and cancels the pool's token, which
// long tasks watch to end early; join() waits until every worker has ended.
// No thread of the pool is ever detached.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/task.hpp"

namespace orvane::shell {

// Set once, when the pool is asked to stop; any thread may look at it.
class CancelToken {
public:
    CancelToken();
    bool cancelled() const;
    // Waits up to `duration`; true as soon as the token is cancelled.
    bool wait_for(std::chrono::milliseconds duration) const;
    void cancel() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class BlockingPool {
public:
    // on_task_failed hears the text of a task that threw (default: standard error).
    explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                          std::function<void(const std::string&)> on_task_failed = {});
    // request_stop() and join().
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // false after request_stop (the task is dropped).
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
    // Cancelled by request_stop.
    const CancelToken& cancel_token() const;

    // No new tasks; queued ones still run; idle workers end; the token is cancelled.
    void request_stop();
    // Waits until every worker has ended. Not from a task of this pool.
    void join();
    // request_stop() then join().
    void shutdown();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvane::shell
