#include "shell/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane::shell {

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<Task> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closed = false;
    std::chrono::milliseconds idle_timeout;
};

namespace {

void worker(std::shared_ptr<BlockingPool::State> s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        while (!s->queue.empty()) {
            Task task = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A task's failure is its own; the worker goes on.
            }
            task = Task();
            lock.lock();
        }
        if (s->closed) break;
        ++s->idle;
        bool woke = s->work.wait_for(lock, s->idle_timeout, [&] { return s->closed || !s->queue.empty(); });
        --s->idle;
        if (!woke) break;
    }
    --s->threads;
    s->ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : state_(std::make_shared<State>()) {
    state_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::spawn(Task task) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(task));
    if (state_->idle >= state_->queue.size()) {
        lock.unlock();
        state_->work.notify_one();
        return true;
    }
    ++state_->threads;
    lock.unlock();
    try {
        std::thread(worker, state_).detach();
    } catch (...) {
        std::lock_guard relock(state_->mutex);
        --state_->threads;
        throw;
    }
    return true;
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

std::size_t BlockingPool::busy() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads - state_->idle;
}

void BlockingPool::shutdown(std::chrono::milliseconds grace) {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->work.notify_all();
    state_->ended.wait_for(lock, grace, [&] { return state_->threads == 0; });
}

}  // namespace orvane::shell
