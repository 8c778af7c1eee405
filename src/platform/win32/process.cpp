// Child processes on Windows: CreateProcessW without a console window, stdin
// from NUL, exactly the three standard handles inherited, every child in the
// program's job (ended when the program ends), and a job of its own nested in
// it for a child that owns its tree.
#include "platform/win32/win32_util.hpp"

#include "platform/process_limits.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::os {

using win32::last_win32_error;
using win32::widen;

namespace {

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

// A pipe for one captured stream: the read end is ours, overlapped, so that
// both streams and the time limit can be waited on together; the write end is
// the child's, inheritable and synchronous. Anonymous pipes cannot do
// overlapped reads, hence a named pipe with a name nobody can guess.
bool create_capture_pipe(HANDLE& read_end, HANDLE& write_end, SECURITY_ATTRIBUTES* inherit) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::uint8_t r[8] = {};
        (void)random_bytes(r);
        std::wstring name = L"\\\\.\\pipe\\orvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(serial++) + L"-";
        for (auto b : r) name += std::to_wstring(b);
        read_end = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                      65536, 65536, 0, nullptr);
        if (read_end == INVALID_HANDLE_VALUE) {
            read_end = nullptr;
            // Taken by someone else: try another name.
            if (::GetLastError() == ERROR_ACCESS_DENIED || ::GetLastError() == ERROR_PIPE_BUSY) continue;
            return false;
        }
        write_end = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (write_end == INVALID_HANDLE_VALUE) {
            write_end = nullptr;
            DWORD code = ::GetLastError();
            ::CloseHandle(read_end);
            read_end = nullptr;
            ::SetLastError(code);
            return false;
        }
        return true;
    }
    return false;
}

// One captured stream being read with overlapped reads.
struct PipeReader {
    HANDLE pipe = nullptr;
    std::string* sink = nullptr;
    HANDLE event = nullptr;
    OVERLAPPED ov{};
    bool pending = false;
    std::vector<char> buf = std::vector<char>(65536);

    ~PipeReader() {
        cancel();
        close_handle(pipe);
        if (event) ::CloseHandle(event);
    }
    bool open() const { return pipe != nullptr; }
    void finish() { close_handle(pipe); }
    // Starts the next read; a closed writer ends the stream.
    OsResult<void> start() {
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ::ResetEvent(event);
        if (::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING) {
            pending = true;  // the event is set on completion either way
            return {};
        }
        DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE) {
            finish();
            return {};
        }
        return err(win32::error_from_code(code));
    }
    // Takes a completed read; then starts the next one.
    OsResult<void> take() {
        pending = false;
        DWORD got = 0;
        if (!::GetOverlappedResult(pipe, &ov, &got, FALSE)) {
            DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE) {
                finish();
                return {};
            }
            return err(win32::error_from_code(code));
        }
        sink->append(buf.data(), got);
        return start();
    }
    // Ends a read in flight; the buffer stays ours until it has.
    void cancel() {
        if (!pending) return;
        DWORD got = 0;
        ::CancelIoEx(pipe, &ov);
        ::GetOverlappedResult(pipe, &ov, &got, TRUE);
        pending = false;
    }
};

enum class Drained { done, timed_out, over_cap };

// Reads both pipes at once until they close (a child that fills one while we
// wait on the other would otherwise block for ever), the deadline passes or
// the two streams together pass the cap.
OsResult<Drained> drain(HANDLE& out, HANDLE& err_pipe, Captured& c, std::chrono::steady_clock::time_point deadline,
                        std::size_t cap) {
    PipeReader readers[2];
    readers[0].pipe = out;
    readers[0].sink = &c.out;
    readers[1].pipe = err_pipe;
    readers[1].sink = &c.err;
    out = err_pipe = nullptr;  // owned by the readers from here on
    for (auto& r : readers) {
        if (!r.open()) continue;
        r.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!r.event) return err(last_win32_error());
        if (auto s = r.start(); !s) return err(std::move(s).error());
    }
    for (;;) {
        HANDLE waits[2];
        PipeReader* owners[2];
        DWORD n = 0;
        for (auto& r : readers) {
            if (r.open()) {
                waits[n] = r.event;
                owners[n++] = &r;
            }
        }
        if (n == 0) return Drained::done;
        auto left = time_left(deadline);
        if (left.count() == 0) return Drained::timed_out;
        DWORD w = ::WaitForMultipleObjects(
            n, waits, FALSE, static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000)));
        if (w == WAIT_TIMEOUT) continue;
        if (w >= WAIT_OBJECT_0 + n) return err(last_win32_error());
        if (auto s = owners[w - WAIT_OBJECT_0]->take(); !s) return err(std::move(s).error());
        if (c.out.size() + c.err.size() > cap) return Drained::over_cap;
    }
}

bool same_env_name(std::wstring_view entry, std::wstring_view name) {
    // "=C:=C:\dir" style entries have a name that starts with '='.
    std::size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring_view::npos) return false;
    return ::CompareStringOrdinal(entry.data(), static_cast<int>(eq), name.data(), static_cast<int>(name.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The inherited environment with the process description's variables set on top, as a sorted
// UTF-16 block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) {
        std::wstring wname = widen(name);
        std::erase_if(entries, [&](const std::wstring& e) { return same_env_name(e, wname); });
        entries.push_back(wname + L"=" + widen(value));
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& e : entries) {
        out += e;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// The job every child joins. Its one handle is ours and never closed: when the
// program ends, however it ends, the system closes it, and the job's limit
// ends every process still in it. none when the job cannot be made; children
// then simply outlive the program, as before.
HANDLE program_job() {
    static HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (!j) return HANDLE{nullptr};
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // A tool that starts a daemon of its own on purpose (CREATE_BREAKAWAY_FROM_JOB)
        // may still do so; without the permission its start would fail.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            ::CloseHandle(j);
            return HANDLE{nullptr};
        }
        return j;
    }();
    return job;
}

// Serialises the moment in which the standard handles of a new child are
// inheritable, so a child started at the same time by another thread cannot
// pick them up (also where PROC_THREAD_ATTRIBUTE_HANDLE_LIST is not honoured).
std::mutex& spawn_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

struct Child::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    std::string name;      // for the errors past a run limit
    HANDLE out = nullptr;  // read ends of the capture pipes
    HANDLE err = nullptr;
    std::optional<ExitStatus> status;  // set once the child has ended
    std::mutex mu;                     // guards status

    ~Impl() {
        close_handle(out);
        close_handle(err);
        close_handle(job);
        close_handle(process);
    }
};

Child::Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

OsResult<Child> Child::spawn(const ProcessSpec& spec) {
    std::wstring app = spec.program.wstring();
    std::wstring cmd = L"\"" + app + L"\"";
    for (const auto& a : spec.args) cmd += L" " + widen(quote_windows_arg(a));
    std::wstring env;
    if (!spec.env.empty()) env = environment_block(spec.env);
    std::wstring cwd = spec.cwd ? spec.cwd->wstring() : std::wstring();

    auto impl = std::make_unique<Impl>();
    std::lock_guard lock(spawn_mutex());

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return err(last_win32_error());
    HANDLE out_w = nullptr;
    HANDLE err_w = nullptr;
    auto close_child_ends = [&] {
        close_handle(in);
        if (err_w == out_w) err_w = nullptr;
        close_handle(out_w);
        close_handle(err_w);
    };

    switch (spec.output) {
        case Stdio::capture:
            if (!create_capture_pipe(impl->out, out_w, &inherit) || !create_capture_pipe(impl->err, err_w, &inherit)) {
                auto e = last_win32_error();
                close_child_ends();
                return err(std::move(e));
            }
            break;
        case Stdio::discard:
        case Stdio::file: {
            // One handle serves both streams. A log file is created or
            // truncated, and its two streams share one file position, so they
            // never overwrite each other.
            bool to_file = spec.output == Stdio::file;
            out_w = ::CreateFileW(to_file ? spec.output_file.c_str() : L"NUL", GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | (to_file ? FILE_SHARE_DELETE : 0), &inherit,
                                  to_file ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (out_w == INVALID_HANDLE_VALUE) {
                out_w = nullptr;
                auto e = last_win32_error();
                close_child_ends();
                return err(std::move(e));
            }
            err_w = out_w;
            break;
        }
    }

    HANDLE handles[3] = {in, out_w, err_w};
    DWORD handle_count = err_w == out_w ? 2 : 3;
    std::vector<char> attr_buf;
    LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    if (attr_size > 0) {
        attr_buf.resize(attr_size);
        attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
        if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
            attrs = nullptr;
        } else if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                handle_count * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(attrs);
            attrs = nullptr;
        }
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = attrs ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    si.lpAttributeList = attrs;

    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
    // Suspended until it is in its jobs, so nothing it starts escapes them.
    const bool joins_program_job = !spec.outlives_program && program_job() != nullptr;
    if (joins_program_job || spec.own_group) flags |= CREATE_SUSPENDED;
    if (spec.own_group) flags |= CREATE_NEW_PROCESS_GROUP;

    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                               env.empty() ? nullptr : env.data(), cwd.empty() ? nullptr : cwd.c_str(),
                               &si.StartupInfo, &pi);
    DWORD spawn_error = ok ? 0 : ::GetLastError();
    if (attrs) ::DeleteProcThreadAttributeList(attrs);
    close_child_ends();
    if (!ok) return err(win32::error_from_code(spawn_error));

    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    impl->name = program_name(spec.program);
    // The program's job first: the child's own job then nests inside it.
    if (joins_program_job) (void)::AssignProcessToJobObject(program_job(), pi.hProcess);
    if (spec.own_group) {
        impl->job = ::CreateJobObjectW(nullptr, nullptr);
        if (impl->job && !::AssignProcessToJobObject(impl->job, pi.hProcess)) close_handle(impl->job);
    }
    if (flags & CREATE_SUSPENDED) ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);

    Child child;
    child.impl_ = std::move(impl);
    return child;
}

std::uint32_t Child::pid() const { return impl_ ? impl_->pid : 0; }

OsResult<std::optional<ExitStatus>> Child::try_wait() {
    if (!impl_) return err(make_error(ErrorKind::invalid_input, "no child process"));
    std::lock_guard lock(impl_->mu);
    if (impl_->status) return std::optional<ExitStatus>(impl_->status);
    DWORD r = ::WaitForSingleObject(impl_->process, 0);
    if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (r != WAIT_OBJECT_0) return err(last_win32_error());
    DWORD code = 0;
    if (!::GetExitCodeProcess(impl_->process, &code)) return err(last_win32_error());
    ExitStatus st;
    st.code = static_cast<int>(code);
    impl_->status = st;
    return std::optional<ExitStatus>(st);
}

OsResult<ExitStatus> Child::wait() {
    if (!impl_) return err(make_error(ErrorKind::invalid_input, "no child process"));
    if (::WaitForSingleObject(impl_->process, INFINITE) != WAIT_OBJECT_0) return err(last_win32_error());
    auto st = try_wait();
    if (!st) return err(std::move(st).error());
    return **st;
}

OsResult<Captured> Child::wait_with_output(const RunLimits& limits) {
    if (!impl_) return err(make_error(ErrorKind::invalid_input, "no child process"));
    auto deadline = deadline_after(limits.timeout);
    Captured c;
    auto drained = drain(impl_->out, impl_->err, c, deadline, limits.output_cap);
    if (!drained) return err(std::move(drained).error());
    Drained outcome = *drained;
    if (outcome == Drained::done) {
        // The pipes may close before the child ends; the time limit covers both.
        DWORD w = ::WaitForSingleObject(impl_->process, static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                                                            time_left(deadline).count(), INFINITE - 1)));
        if (w == WAIT_OBJECT_0) {
            auto st = wait();
            if (!st) return err(std::move(st).error());
            c.status = *st;
            return c;
        }
        if (w != WAIT_TIMEOUT) return err(last_win32_error());
        outcome = Drained::timed_out;
    }
    // Past a limit: end the tree and wait for the child; the pipes are closed
    // already, so a process outside the tree cannot hold us up.
    (void)kill();
    (void)wait();
    if (outcome == Drained::timed_out) return err(time_limit_error(impl_->name, limits.timeout));
    return err(output_cap_error(impl_->name, limits.output_cap));
}

OsResult<void> Child::kill() {
    if (!impl_) return err(make_error(ErrorKind::invalid_input, "no child process"));
    BOOL ok = impl_->job ? ::TerminateJobObject(impl_->job, 1) : ::TerminateProcess(impl_->process, 1);
    if (ok) return {};
    DWORD code = ::GetLastError();
    // Ending a child that has already exited is not an error.
    if (::WaitForSingleObject(impl_->process, 0) == WAIT_OBJECT_0) return {};
    return err(win32::error_from_code(code));
}

}  // namespace orvane::os
