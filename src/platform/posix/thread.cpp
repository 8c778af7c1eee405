// Threads with a chosen stack on POSIX hosts.
#include <pthread.h>

#include <functional>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

// Runs fn on a new thread with the requested stack size and blocks until it has finished. If the
// size is refused or the thread can't start, the error is returned and fn never runs.
OsResult<void> run_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return err(error_from_code(rc));
    if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
        ::pthread_attr_destroy(&attr);
        // pthread calls return their code instead of setting errno.
        return err(error_from_code(rc));
    }
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    pthread_t thread;
    // Passing the address of fn is enough, because the join below keeps it alive until the thread
    // ends.
    int rc = ::pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&fn));
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return err(error_from_code(rc));
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace orvane::os
