/*
 * Runs blocking tasks on threads that are started on demand and end after an idle period. spawn
 * queues a task and either wakes an idle worker or starts a new one; workers drain the queue, then
 * wait. A worker cannot join itself, so it leaves its id in `exited` for a later spawn or join.
 * Stopping takes two steps, request_stop and then join, and one mutex guards the queue, the
 * counters and the thread map throughout.
 */
#include "shell/blocking_pool.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::shell {

struct CancelToken::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool cancelled = false;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

bool CancelToken::cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool CancelToken::wait_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(state_->mutex);
    // Gives true as soon as the token is cancelled, at once if it already was, and false when the
    // full duration passes. The predicate keeps spurious wake-ups from ending the wait.
    return state_->cv.wait_for(lock, duration, [&] { return state_->cancelled; });
}

void CancelToken::cancel() const {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->cv.notify_all();
}

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<Task> queue;
    // Every worker, running or ending; an ended worker's id waits in `exited`
    // until a later spawn or join() joins it.
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread::id> exited;
    std::size_t threads = 0;  // workers not yet ending
    std::size_t idle = 0;
    bool closed = false;
    std::chrono::milliseconds idle_timeout;
    std::function<void(const std::string&)> on_task_failed;
    CancelToken token;
};

namespace {

// Called without the pool lock, on the worker's own thread, so several workers may be in
// on_task_failed at the same time.
void report_failure(BlockingPool::State& s, const std::string& text) {
    if (s.on_task_failed) {
        s.on_task_failed(text);
        return;
    }
    std::fprintf(stderr, "orvane: a blocking task failed: %s\n", text.c_str());
    std::fflush(stderr);
}

void worker(BlockingPool::State* s) {
    std::unique_lock lock(s->mutex);
    for (;;) {
        // The queue is emptied before `closed` is looked at, so tasks accepted before the stop
        // still run.
        while (!s->queue.empty()) {
            Task task = std::move(s->queue.front());
            s->queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                report_failure(*s, e.what());
            } catch (...) {
                report_failure(*s, "an exception that is not a std::exception");
            }
            // Destroys what the task captured while the lock is free; a captured destructor that
            // calls into the pool would otherwise block on the mutex this thread holds.
            task = Task();
            lock.lock();
        }
        if (s->closed) break;
        ++s->idle;
        bool woke = s->work.wait_for(lock, s->idle_timeout, [&] { return s->closed || !s->queue.empty(); });
        --s->idle;
        // False means the timeout passed with no task and no stop, so this worker ends.
        if (!woke) break;
    }
    // Still under the lock, so the lower count and the id in `exited` become visible together.
    --s->threads;
    s->exited.push_back(std::this_thread::get_id());
    s->ended.notify_all();
}

// The threads of workers that have ended, out of the map (caller holds the lock).
std::vector<std::thread> take_exited(BlockingPool::State& s) {
    std::vector<std::thread> out;
    for (auto id : s.exited) {
        auto it = s.workers.find(id);
        if (it == s.workers.end()) continue;
        out.push_back(std::move(it->second));
        s.workers.erase(it);
    }
    s.exited.clear();
    return out;
}

void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout,
                           std::function<void(const std::string&)> on_task_failed)
    : state_(std::make_shared<State>()) {
    state_->idle_timeout = idle_timeout;
    state_->on_task_failed = std::move(on_task_failed);
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::spawn(Task task) {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) return false;
        ended = take_exited(*state_);
        state_->queue.push_back(std::move(task));
        // `idle` still counts workers that were notified but have not woken, so it is compared
        // with the whole queue. With one idle worker, a first task makes 1 >= 1 and notifies; a
        // second arriving before it wakes makes 1 < 2 and starts a thread.
        if (state_->idle >= state_->queue.size()) {
            state_->work.notify_one();
        } else {
            // Started under the lock: the worker is in the map before it can end.
            std::thread t;
            try {
                t = std::thread(worker, state_.get());
            } catch (...) {
                // The lock is still held, so the last entry is this task; removing it means a
                // spawn that throws here leaves nothing queued.
                state_->queue.pop_back();
                throw;
            }
            auto id = t.get_id();
            state_->workers.emplace(id, std::move(t));
            ++state_->threads;
        }
    }
    // Joined outside the lock, so other callers need not wait for threads to finish exiting.
    join_all(ended);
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

const CancelToken& BlockingPool::cancel_token() const { return state_->token; }

void BlockingPool::request_stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->work.notify_all();
    }
    // Closing wakes idle workers, but a running task learns of the stop only by checking the
    // token.
    state_->token.cancel();
}

// Without an earlier request_stop this waits until the workers time out one by one. A task must
// not call it, since its own worker would keep `threads` above 0.
void BlockingPool::join() {
    std::vector<std::thread> all;
    {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [&] { return state_->threads == 0; });
        state_->exited.clear();
        // The map also holds workers listed in `exited`, so this takes them all. A second call
        // finds it empty and returns, which lets the destructor follow an explicit shutdown.
        for (auto& [id, t] : state_->workers) all.push_back(std::move(t));
        state_->workers.clear();
    }
    join_all(all);
}

void BlockingPool::shutdown() {
    request_stop();
    join();
}

}  // namespace orvane::shell
