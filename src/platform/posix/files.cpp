// Files and folders on POSIX hosts.
#include <cstdint>
#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"

namespace orvane::os {

namespace {

// Reads the open descriptor to its end (closing it), failing past max_bytes.
OsResult<std::string> read_to_end(int fd, const Path& path, std::size_t max_bytes) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
        if (n < 0) {
            // The error is taken before close, which may change errno.
            Error e = last_error();
            ::close(fd);
            return err(std::move(e));
        }
        if (n == 0) break;
        // Counts the bytes really read, so a file that grows meanwhile is still caught. Exactly
        // max_bytes passes; one byte more fails, and the excess is never appended.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return err(make_error(ErrorKind::invalid_input,
                                  path.string() + " is larger than " + std::to_string(max_bytes) + " bytes"));
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

OsResult<std::string> read_file(const Path& path) {
    int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return err(last_error());
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX, so it is turned away here with EISDIR before
    // any read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return err(error_from_code(EISDIR));
    }
    // With SIZE_MAX the size check in read_to_end never takes effect.
    return read_to_end(fd, path, SIZE_MAX);
}

OsResult<std::string> read_record_file(const Path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return err(last_error());
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the very one read even if the
    // path is replaced in between.
    if (::fstat(fd, &st) != 0) {
        Error e = last_error();
        ::close(fd);
        return err(std::move(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(make_error(ErrorKind::invalid_input, path.string() + " is not a regular file"));
    }
    return read_to_end(fd, path, max_bytes);
}

// The old content is gone as soon as the open succeeds, so a later failure leaves an empty or
// partial file. write_file_atomic avoids that for the target.
OsResult<void> write_file(const Path& path, std::string_view bytes, bool flush) {
    int fd = retry_eintr([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (fd < 0) return err(last_error());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = retry_eintr([&] { return ::write(fd, p, left); });
        if (n < 0) {
            Error e = last_error();
            ::close(fd);
            return err(std::move(e));
        }
        // write may take fewer bytes than asked; the loop goes on from the first byte not yet
        // written.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flush && ::fsync(fd) != 0) {
        Error e = last_error();
        ::close(fd);
        return err(std::move(e));
    }
    // close can be the first call to report a delayed write error, so its result counts as part of
    // the write.
    if (::close(fd) != 0) return err(last_error());
    return {};
}

OsResult<void> rename_file(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return err(last_error());
    return {};
}

OsResult<void> write_file_atomic(const Path& path, std::string_view bytes, const Path& tmp) {
    // The data must be on disk before the rename; otherwise a crash could leave the new name on
    // incomplete content. `tmp` has to be on the same file system as `path`, because rename can't
    // cross between them.
    if (auto r = write_file(tmp, bytes, true); !r) return r;
    if (auto r = rename_file(tmp, path); !r) {
        ::unlink(tmp.c_str());
        return r;
    }
    // Make the rename itself durable.
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new content is already in place under `path`, so a folder that can't be
    // opened or synced doesn't fail the call.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

OsResult<void> copy_file(const Path& from, const Path& to) {
    // Holds the whole file in memory. Permission bits are not carried over: a newly created target
    // gets 0666 less the umask.
    auto data = read_file(from);
    if (!data) return err(std::move(data).error());
    return write_file(to, *data, false);
}

OsResult<void> remove_file(const Path& path) {
    if (::unlink(path.c_str()) != 0) return err(last_error());
    return {};
}

OsResult<void> remove_tree(const Path& path) {
    std::error_code ec;
    // A path that doesn't exist is no error for remove_all, so removing a missing tree succeeds.
    // Symbolic links are removed, not followed.
    std::filesystem::remove_all(path, ec);
    if (ec) return err(error_from_code(ec.value()));
    return {};
}

OsResult<FileAttributes> file_attributes(const Path& path) {
    struct stat st {};
    // stat follows symbolic links, so the answer describes the link's target.
    if (::stat(path.c_str(), &st) != 0) return err(last_error());
    FileAttributes a;
    a.is_dir = S_ISDIR(st.st_mode);
    a.is_regular = S_ISREG(st.st_mode);
    a.size = static_cast<std::uint64_t>(st.st_size);
    return a;
}

bool is_regular_file(const Path& path) {
    auto a = file_attributes(path);
    return a && a->is_regular;
}

bool exists(const Path& path) {
    struct stat st {};
    // False for a dangling link, and for any other stat failure, such as a parent folder that may
    // not be searched.
    return ::stat(path.c_str(), &st) == 0;
}

OsResult<void> create_dirs(const Path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return err(error_from_code(ec.value()));
    struct stat st {};
    // Success has to mean that a folder is there, whatever create_directories reported. A regular
    // file at `path` ends in ENOTDIR.
    if (::stat(path.c_str(), &st) != 0) return err(last_error());
    if (!S_ISDIR(st.st_mode)) return err(error_from_code(ENOTDIR));
    return {};
}

OsResult<std::vector<std::string>> list_dir(const Path& path) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return err(last_error());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // Copies the name, since the next readdir may reuse the entry. The order is the file
        // system's own, not sorted.
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

}  // namespace orvane::os
