// The instance lock on Windows: LockFileEx over the whole range on a handle
// that is never inheritable.
#include "platform/win32/win32_util.hpp"

namespace orvane::os {

LockFile::LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

LockFile::~LockFile() { close(); }

OsResult<LockFile> LockFile::open(const Path& path) {
    // No SECURITY_ATTRIBUTES: the handle is not inheritable, so no child keeps
    // the lock alive after this process ends.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(win32::last_win32_error());
    LockFile f;
    f.handle_ = win32::from_handle(h);
    return f;
}

OsResult<void> LockFile::try_lock() {
    if (handle_ == -1) return err(win32::error_from_code(ERROR_INVALID_HANDLE));
    OVERLAPPED ov{};
    if (::LockFileEx(win32::as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &ov))
        return {};
    // ERROR_LOCK_VIOLATION (another holder) maps to ErrorKind::lock_held;
    // every other code is a real failure.
    return err(win32::last_win32_error());
}

void LockFile::close() {
    if (handle_ != -1) {
        ::CloseHandle(win32::as_handle(handle_));
        handle_ = -1;
    }
}

bool LockFile::is_open() const { return handle_ != -1; }

}  // namespace orvane::os
