// The OS layer: everything the program needs of the operating system, as plain
// C++. posix/ and win32/ implement it; nothing above this layer includes a
// system header. Host differences are data returned from here (host()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace orvane::os {

using Path = std::filesystem::path;

// ---------------------------------------------------------------- errors

enum class ErrorKind {
    other,
    not_found,         // ENOENT / ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
    already_exists,
    permission_denied,
    lock_held,         // the instance lock is held by another process
    timed_out,         // also: a captured child run past its time limit
    too_much_output,   // a captured child wrote past its output cap
    connection_refused,
    closed,            // the peer or the page is gone
    invalid_input,
    unsupported,       // this host has no such facility
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    int code = 0;       // errno or GetLastError / WSAGetLastError value; 0 when none
    std::string text;   // the system's text followed by " (os error N)"
};

template <class T>
using OsResult = Result<T, Error>;

// The system's message for an error code, followed by " (os error N)".
std::string error_text(int code);
// An Error from the last system error of this thread (errno / GetLastError).
Error last_error();
Error make_error(ErrorKind kind, std::string text);

// ---------------------------------------------------------------- host data

struct Host {
    std::string_view manifest_platform;  // "windows-x64" | "linux-x64"
    std::string_view exe_suffix;         // ".exe" | ""
    char path_separator;                 // '\\' | '/'
    bool has_short_paths;                // 8.3 names exist (Windows)
    bool has_drive_letters;
    bool has_features_dialog;            // optionalfeatures.exe (Windows)
    // The SDK download's tools, by their system_tool names.
    std::string_view download_tool;      // "curl"
    std::string_view hash_tool;          // "certutil" | "sha1sum"
    std::string_view unpack_tool;        // "tar" | "bsdtar"
};
const Host& host();

// Absolute path of a system tool the program runs ("curl", "tar", "certutil",
// "powershell", "optionalfeatures" on Windows; "curl", "bsdtar", "sha1sum" on
// Linux). Tools are never found through PATH. none: the host has no such tool.
std::optional<Path> system_tool(std::string_view name);

// Default candidate for an existing Android SDK, from the user's home
// (USERPROFILE / HOME). none when that variable is unset or empty.
std::optional<Path> default_sdk_candidate();

// Folders where a running emulator leaves its discovery files, in search order.
std::vector<Path> emulator_discovery_dirs();

// ---------------------------------------------------------------- files

struct FileAttributes {
    bool is_dir = false;
    bool is_regular = false;
    std::uint64_t size = 0;
};

OsResult<std::string> read_file(const Path& path);
// A small record file (preferences, runtime.json, discovery files): only a
// regular file of at most `max_bytes`, opened without blocking. A FIFO, a
// device or anything larger fails with ErrorKind::invalid_input instead of
// hanging or filling memory.
inline constexpr std::size_t kRecordFileLimit = 1u << 20;
OsResult<std::string> read_record_file(const Path& path, std::size_t max_bytes = kRecordFileLimit);
// Create or truncate, write all bytes; with flush the data reaches the disk
// (fsync / FlushFileBuffers) before the call returns.
OsResult<void> write_file(const Path& path, std::string_view bytes, bool flush = false);
// Rename that replaces an existing target (MoveFileExW MOVEFILE_REPLACE_EXISTING).
OsResult<void> rename_file(const Path& from, const Path& to);
// Write through `tmp` (flushed), then rename over `path`.
OsResult<void> write_file_atomic(const Path& path, std::string_view bytes, const Path& tmp);
OsResult<void> copy_file(const Path& from, const Path& to);
OsResult<void> remove_file(const Path& path);
OsResult<void> remove_tree(const Path& path);
OsResult<FileAttributes> file_attributes(const Path& path);
bool is_regular_file(const Path& path);
bool exists(const Path& path);
OsResult<void> create_dirs(const Path& path);
// Names of the entries of a folder (no "." or "..").
OsResult<std::vector<std::string>> list_dir(const Path& path);

// A path as UTF-8 text; invalid sequences become U+FFFD.
std::string path_text(const Path& path);
// A path from UTF-8 text.
Path path_from_utf8(std::string_view text);
bool is_ascii(const Path& path);

// ---------------------------------------------------------------- locations

// The per-user local application-data folder (LocalAppData; $XDG_DATA_HOME or
// ~/.local/share), without the application identifier.
OsResult<Path> local_data_dir();
OsResult<Path> current_exe();
// The 8.3 short form of an existing path (GetShortPathNameW); none where the
// host has none or the call fails.
std::optional<Path> short_path_name(const Path& path);
Path temp_dir();

// ---------------------------------------------------------------- environment

std::optional<std::string> env_var(std::string_view name);
void set_env_var(std::string_view name, std::string_view value);
void unset_env_var(std::string_view name);
// The program's arguments as UTF-8, the program itself first (Windows: read
// from the UTF-16 command line, since argv is in the ANSI code page).
std::vector<std::string> program_args(int argc, char** argv);

// Runs fn on a new thread with the given stack size and waits for it to end.
OsResult<void> run_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// ---------------------------------------------------------------- instance lock

// An open file that carries an exclusive, whole-file lock for the life of the
// process. Never inherited by child processes.
class LockFile {
public:
    LockFile() = default;
    LockFile(LockFile&&) noexcept;
    LockFile& operator=(LockFile&&) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Open for read/write, creating it when missing, never truncating.
    static OsResult<LockFile> open(const Path& path);
    // Exclusive, fail-immediately lock of the whole range. ErrorKind::lock_held
    // when another process holds it; any other kind is a real failure.
    OsResult<void> try_lock();
    void close();
    bool is_open() const;

private:
    std::intptr_t handle_ = -1;
};

// ---------------------------------------------------------------- processes

struct ExitStatus {
    std::optional<int> code;  // the exit code (Windows: the 32-bit code as int)
    int signal = 0;           // POSIX: the terminating signal, else 0
    bool success() const { return code && *code == 0; }
};

enum class Stdio { discard, capture, file };

struct ProcessSpec {
    Path program;                   // absolute, or relative to the current folder
    std::vector<std::string> args;  // UTF-8; quoted exactly for CreateProcessW on Windows
    std::vector<std::pair<std::string, std::string>> env;  // set on top of the inherited environment
    std::optional<Path> cwd;
    Stdio output = Stdio::capture;  // stdout and stderr alike
    Path output_file;               // Stdio::file: created or truncated; both streams share one file position
    bool own_group = false;         // own process group / job object: kill() ends the whole tree
    // A child ends with this program, however the program ends (a crash or
    // kill -9 included): Linux has the kernel signal it when its parent dies,
    // Windows puts it in a job that ends its processes once the program's
    // handle to it closes. true: it runs on by itself (a dialog the user works
    // in).
    bool outlives_program = false;
};

// Bounds of a captured run, so that no tool can hang or flood the caller.
struct RunLimits {
    // From the start of the wait until the child has exited and both pipes are
    // closed. Past it: ErrorKind::timed_out, "<program> timed out after <time>".
    std::chrono::milliseconds timeout = std::chrono::seconds(25);
    // Bytes of stdout and stderr together. Past it: ErrorKind::too_much_output,
    // "<program> wrote more than <size> of output".
    std::size_t output_cap = std::size_t{8} << 20;
};

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
};

class Child {
public:
    Child();
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // closes handles; does not kill

    // Start without a console window, stdin from the null device. A missing
    // program fails here with the system's error.
    static OsResult<Child> spawn(const ProcessSpec& spec);

    // Thread safety: try_wait, wait and kill may be called from different
    // threads at once (a waiter never holds up a kill); wait_with_output and
    // moving or destroying the Child belong to one owner.
    std::uint32_t pid() const;
    // none while running.
    OsResult<std::optional<ExitStatus>> try_wait();
    OsResult<ExitStatus> wait();
    // Reads both captured pipes at once until they close, then waits. Past a
    // limit the child (its whole tree with own_group) is killed and reaped,
    // and the error names the program; the output read so far is dropped.
    OsResult<Captured> wait_with_output(const RunLimits& limits = {});
    // Ends the child (its whole tree with own_group). Succeeds on a child that
    // has already exited.
    OsResult<void> kill();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Spawn, drain both pipes and wait, within the limits. The child always runs
// in its own group (job object on Windows), so past a limit its whole tree is
// ended; the `own_group` member of the ProcessSpec is ignored.
OsResult<Captured> run_captured(const ProcessSpec& spec, const RunLimits& limits = {});

// Windows command-line quoting of one argument (CommandLineToArgvW rules);
// exposed for tests on every host.
std::string quote_windows_arg(std::string_view arg);

// Ends this process at once with the code, flushing stdout/stderr first and
// running no destructors.
[[noreturn]] void exit_process(int code);

// ---------------------------------------------------------------- sockets

class Socket {
public:
    Socket() = default;
    Socket(Socket&&) noexcept;
    Socket& operator=(Socket&&) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // TCP connect to an IPv4 literal or "localhost" with a time-out.
    static OsResult<Socket> connect(std::string_view host, std::uint16_t port,
                                    std::chrono::milliseconds timeout);
    // A second handle to the same connection (shutdown on one wakes a receive on the other).
    OsResult<Socket> duplicate() const;

    OsResult<void> set_recv_timeout(std::optional<std::chrono::milliseconds> timeout);
    // A send that makes no progress for this long (a peer that stopped reading)
    // fails with ErrorKind::timed_out; the connection is then unusable and
    // should be closed. none: sends may block for ever (the default).
    OsResult<void> set_send_timeout(std::optional<std::chrono::milliseconds> timeout);
    OsResult<void> set_nodelay(bool on);
    // Shut down both directions; a receive blocked on any handle of this
    // connection returns.
    OsResult<void> shutdown();
    void close();
    bool is_open() const;

    // All bytes or an error; never raises SIGPIPE. Bounded by the send time-out.
    OsResult<void> send_all(std::span<const std::uint8_t> bytes);
    OsResult<void> send_all(std::string_view bytes);
    // Up to buf.size() bytes; 0 at end of stream; ErrorKind::timed_out on time-out.
    OsResult<std::size_t> recv(std::span<std::uint8_t> buf);
    // Exactly buf.size() bytes; ErrorKind::closed on early end of stream.
    OsResult<void> recv_exact(std::span<std::uint8_t> buf);

private:
    friend class Listener;
    explicit Socket(std::intptr_t h) : handle_(h) {}
    std::intptr_t handle_ = -1;
};

// What the program reports for a stream that ended inside an exact read (the
// scrcpy sockets and the screenshot stream alike).
inline constexpr const char* end_of_stream_text = "failed to fill whole buffer";

// Marks a socket that another library created (the page bridge's, through
// Asio, which opens them inheritable) so that no child process started later
// keeps a copy: a copy would hold the port or the connection open after the
// program has closed it, for as long as the child lives.
OsResult<void> keep_socket_from_children(std::intptr_t native_socket);

// A listening TCP socket on 127.0.0.1 (used by tests and local peers).
class Listener {
public:
    Listener() = default;
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // port 0: the OS picks one.
    static OsResult<Listener> bind_loopback(std::uint16_t port);
    std::uint16_t port() const;
    OsResult<Socket> accept(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void close();

private:
    std::intptr_t handle_ = -1;
    std::uint16_t port_ = 0;
};

// ---------------------------------------------------------------- machine

unsigned processor_count();                           // at least 1
std::uint32_t current_process_id();
std::optional<std::uint64_t> installed_memory_bytes();
bool firmware_virtualization_enabled();                // PF_VIRT_FIRMWARE_ENABLED; Linux: /dev/kvm usable
// How this host turns hardware virtualisation on for the emulator.
enum class VirtualizationRoute {
    windows_features,  // Windows: the optional features, through an elevated PowerShell
    kvm_ready,         // /dev/kvm exists and this user may use it
    kvm_no_access,     // /dev/kvm exists, but this user may not open it
    kvm_missing,       // no /dev/kvm: off in the firmware, or no kvm module loaded
};
VirtualizationRoute virtualization_route();
OsResult<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace orvane::os
