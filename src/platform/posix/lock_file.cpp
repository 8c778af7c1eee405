// The instance lock on POSIX hosts: flock on a descriptor that no child
// inherits.
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

LockFile::LockFile(LockFile&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
LockFile& LockFile::operator=(LockFile&& o) noexcept {
    if (this != &o) {
        close();
        handle_ = o.handle_;
        o.handle_ = -1;
    }
    return *this;
}
LockFile::~LockFile() { close(); }

OsResult<LockFile> LockFile::open(const Path& path) {
    // O_CLOEXEC: a child started while we hold the lock must not keep it.
    int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); });
    if (fd < 0) return err(last_error());
    LockFile f;
    f.handle_ = fd;
    return f;
}

OsResult<void> LockFile::try_lock() {
    if (handle_ < 0) return err(error_from_code(EBADF));
    int r = retry_eintr([&] { return ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB); });
    if (r == 0) return {};
    int code = errno;
    if (code == EWOULDBLOCK) {
        return err(Error{ErrorKind::lock_held, code, error_text(code)});
    }
    return err(error_from_code(code));
}

void LockFile::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

bool LockFile::is_open() const { return handle_ >= 0; }

}  // namespace orvane::os
