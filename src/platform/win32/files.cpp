// Files and folders on Windows.
#include "platform/win32/win32_util.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvane::os {

using win32::last_win32_error;
using win32::narrow;

namespace {

// Closes a handle when it goes out of scope.
struct HandleGuard {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit HandleGuard(HANDLE handle) : h(handle) {}
    ~HandleGuard() {
        // Both values count as no handle, since Win32 calls report failure with either
        // INVALID_HANDLE_VALUE or null.
        if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
};

// Each test stops at the first mismatch, so nothing past the terminator is read. "." and ".."
// match; ".git" and "..." do not.
bool is_dot_name(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// A file deleted while another process still has it open (share-delete: a
// tool's log, a scanner's read) is only marked, and leaves its folder when
// the last handle closes, which for a tool that has just ended or is being
// ended is a moment later. Until then the folder reads as not empty.
OsResult<void> remove_dir(const std::wstring& dir) {
    using namespace std::chrono_literals;
    // The deadline is checked only after a failed attempt, so removal is tried at least once.
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    auto pause = 5ms;
    while (!::RemoveDirectoryW(dir.c_str())) {
        auto e = last_win32_error();
        // Only a folder that reads as not empty is worth waiting for; any other error is returned
        // at once.
        if (e.code != ERROR_DIR_NOT_EMPTY || std::chrono::steady_clock::now() >= give_up) return err(std::move(e));
        std::this_thread::sleep_for(pause);
        // The pause doubles up to a ceiling: 5, 10, 20, 40, 80, then 100 ms each time.
        pause = std::min<std::chrono::milliseconds>(pause * 2, 100ms);
    }
    return {};
}

// Empties dir but leaves dir itself to the caller, which follows up with remove_dir. The search
// handle is closed on every way out, because an open search keeps the folder in use and would hold
// up its removal.
OsResult<void> remove_tree_inner(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) return err(win32::error_from_code(code));
    } else {
        do {
            if (is_dot_name(fd.cFileName)) continue;
            std::wstring child = dir + L"\\" + fd.cFileName;
            // Windows refuses to delete read-only entries, so the attribute is cleared first. The
            // result is ignored: if clearing fails, the deletion below reports the error.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                ::SetFileAttributesW(child.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // A junction or folder link is removed as a link; its target stays.
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    if (auto r = remove_tree_inner(child); !r) {
                        ::FindClose(find);
                        return r;
                    }
                }
                if (auto r = remove_dir(child); !r) {
                    ::FindClose(find);
                    return r;
                }
            } else if (!::DeleteFileW(child.c_str())) {
                // The error is captured before FindClose, which may overwrite the thread's last
                // error.
                auto e = last_win32_error();
                ::FindClose(find);
                return err(std::move(e));
            }
        } while (::FindNextFileW(find, &fd));
        ::FindClose(find);
    }
    return {};
}

}  // namespace

OsResult<std::string> read_file(const Path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(last_win32_error());
    HandleGuard guard(h);
    std::string out;
    LARGE_INTEGER size;
    // The size is only a hint that saves reallocations. The loop reads until the end of the file,
    // so a file that grows or shrinks meanwhile is still read correctly.
    if (::GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        // The error value is built before guard's destructor runs, so CloseHandle cannot disturb
        // the code it reads.
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) return err(last_win32_error());
        if (got == 0) break;
        out.append(buf, got);
    }
    return out;
}

// Unlike read_file, this accepts only disk files and bounds the memory used.
OsResult<std::string> read_record_file(const Path& path, std::size_t max_bytes) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(last_win32_error());
    HandleGuard guard(h);
    BY_HANDLE_FILE_INFORMATION info{};
    // The checks run on the open handle, not on the path, so they describe the very object that is
    // read below. Pipes, consoles and other devices fail the file type test.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return err(make_error(ErrorKind::invalid_input, narrow(path.wstring()) + " is not a regular file"));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) return err(last_win32_error());
        if (got == 0) break;
        // Counts the bytes actually read, so a file that grows during the read is bounded too.
        // Exactly max_bytes passes: with a limit of 100000, reads of 65536 and 34464 bytes are
        // accepted, and one byte more is an error.
        if (out.size() + got > max_bytes) {
            return err(make_error(ErrorKind::invalid_input, narrow(path.wstring()) + " is larger than " +
                                                                std::to_string(max_bytes) + " bytes"));
        }
        out.append(buf, got);
    }
    return out;
}

// An existing file is truncated on opening, so a failure further on leaves it empty or partly
// written; write_file_atomic avoids that for the final path. Empty input leaves an empty file.
OsResult<void> write_file(const Path& path, std::string_view bytes, bool flush) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(last_win32_error());
    HandleGuard guard(h);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so large input goes out in pieces of at most 1 GiB; 2.5
        // GiB takes three writes.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) return err(last_win32_error());
        done += wrote;
    }
    if (flush && !::FlushFileBuffers(h)) return err(last_win32_error());
    return {};
}

// Replaces an existing target file. Without MOVEFILE_COPY_ALLOWED a move to another volume fails
// instead of turning into a copy.
OsResult<void> rename_file(const Path& from, const Path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return err(last_win32_error());
    return {};
}

// The bytes are flushed and tmp is closed before the rename, so path never names half-written
// content. tmp must be on the same volume as path, and it stays behind if the rename fails.
OsResult<void> write_file_atomic(const Path& path, std::string_view bytes, const Path& tmp) {
    if (auto r = write_file(tmp, bytes, true); !r) return r;
    return rename_file(tmp, path);
}

OsResult<void> copy_file(const Path& from, const Path& to) {
    // FALSE lets the copy overwrite an existing target.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return err(last_win32_error());
    return {};
}

OsResult<void> remove_file(const Path& path) {
    if (!::DeleteFileW(path.c_str())) return err(last_win32_error());
    return {};
}

OsResult<void> remove_tree(const Path& path) {
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        // A path that is already gone counts as removed.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return err(win32::error_from_code(code));
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return remove_file(path);
    // A folder link is not descended into; remove_dir below then deletes just the link.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto r = remove_tree_inner(path.wstring()); !r) return r;
    }
    return remove_dir(path.wstring());
}

OsResult<FileAttributes> file_attributes(const Path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return err(last_win32_error());
    FileAttributes a;
    a.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    a.is_regular = !a.is_dir && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    a.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return a;
}

// Any failure to read the attributes, not just a missing file, gives false.
bool is_regular_file(const Path& path) {
    auto a = file_attributes(path);
    return a && a->is_regular;
}

bool exists(const Path& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

OsResult<void> create_dirs(const Path& path) {
    if (path.empty()) return err(win32::error_from_code(ERROR_PATH_NOT_FOUND));
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
        return err(win32::error_from_code(ERROR_ALREADY_EXISTS));
    }
    Path parent = path.parent_path();
    if (!parent.empty() && parent != path && parent != path.root_path()) {
        if (auto r = create_dirs(parent); !r) return r;
    }
    if (!::CreateDirectoryW(path.c_str(), nullptr)) {
        // The code is saved before the next call can overwrite it. If someone else created the
        // folder since the first check, that is success; a file of that name is still an error.
        DWORD code = ::GetLastError();
        DWORD now = ::GetFileAttributesW(path.c_str());
        if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
        return err(win32::error_from_code(code));
    }
    return {};
}

// Returns bare names, folders included, in the order the file system gives them; nothing is sorted
// here.
OsResult<std::vector<std::string>> list_dir(const Path& path) {
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW((path.wstring() + L"\\*").c_str(), &fd);
    std::vector<std::string> names;
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return names;  // an empty root has no entries at all
        return err(win32::error_from_code(code));
    }
    do {
        if (!is_dot_name(fd.cFileName)) names.push_back(narrow(fd.cFileName));
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
    return names;
}

}  // namespace orvane::os
