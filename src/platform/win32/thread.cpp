// Threads with a chosen stack on Windows.
#include <functional>

#include "platform/win32/win32_util.hpp"

namespace orvane::os {

// Runs fn on a new thread and blocks until it returns, so the caller's fn is passed by address,
// uncopied.
OsResult<void> run_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    auto entry = [](LPVOID arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
    };
    // Without the flag, stack_bytes would size the initial commit, not the reserve; 0 takes the
    // executable's default.
    HANDLE thread = ::CreateThread(nullptr, stack_bytes, entry, const_cast<std::function<void()>*>(&fn),
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return err(win32::last_win32_error());
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return {};
}

}  // namespace orvane::os
