// Child processes on POSIX hosts: posix_spawn with every descriptor of ours
// close-on-exec, so pipes and the instance lock never leak into other children.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/posix/posix_util.hpp"
#include "platform/process_limits.hpp"

// Starts child processes, collects their output and ends them. spawn sets up the standard streams
// and the environment, then keeps the pid and the read ends of the pipes in Impl. wait_with_output
// drains the pipes, polls for the exit and, past a limit, kills and reaps. The exit status is
// stored once, under a mutex, so try_wait, wait and kill agree across threads on whether the pid
// is still ours.
extern char** environ;

namespace orvane::os {

// The pid and own_group are fixed after spawn. A descriptor of -1 means there is no pipe, or that
// it has been closed.
struct Child::Impl {
    pid_t pid = -1;
    bool own_group = false;
    std::string name;  // for the errors past a run limit
    int out_fd = -1;
    int err_fd = -1;
    std::optional<ExitStatus> status;  // set once reaped
    // Guards status and the reaping that sets it, so that kill never signals between the two.
    std::mutex mu;

    // Releases the pipe ends only: dropping a Child neither kills nor reaps its process.
    ~Impl() {
        close_fd(out_fd);
        close_fd(err_fd);
    }
};

namespace {

// Fills in the exit code or the signal number, depending on how the child ended, never both.
ExitStatus decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
    return s;
}

// Copies our environment without the names that spec.env sets, then appends those. Filtering first
// matters because a name listed twice would leave it to the child which value counts.
std::vector<std::string> build_env(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        // For an entry without '=' find gives npos, and the whole text is taken as the name.
        std::string_view name = kv.substr(0, eq);
        bool overridden = false;
        for (const auto& [k, v] : spec.env) {
            if (k == name) { overridden = true; break; }
        }
        if (!overridden) env.emplace_back(kv);
    }
    for (const auto& [k, v] : spec.env) env.push_back(k + "=" + v);
    return env;
}

enum class Drained { done, timed_out, over_cap };

// Drains both pipes at once so a child that fills one while we wait on the
// other cannot deadlock. Stops at the deadline or once the two streams
// together pass the cap.
OsResult<Drained> drain(int& out_fd, int& err_fd, std::string& out, std::string& err_text,
                        std::chrono::steady_clock::time_point deadline, std::size_t cap) {
    char buf[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        int idx_out = -1, idx_err = -1;
        if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; idx_out = n++; }
        if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; idx_err = n++; }
        auto left = time_left(deadline);
        // Checked before each poll, so a time-out of zero ends here without reading anything.
        if (left.count() == 0) return Drained::timed_out;
        // A far deadline would not fit in an int, so one poll waits at most a minute. If it ends
        // with nothing ready, the loop checks the deadline again.
        int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(last_error());
        }
        auto pump = [&](int idx, int& fd, std::string& sink) -> OsResult<void> {
            // Any event leads to a read, not just POLLIN: a hang-up must reach the read that
            // returns 0 and closes our end.
            if (idx < 0 || fds[idx].revents == 0) return {};
            ssize_t got = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
            if (got < 0) return err(last_error());
            if (got == 0) {
                ::close(fd);
                fd = -1;
            } else {
                sink.append(buf, static_cast<std::size_t>(got));
            }
            return {};
        };
        if (auto e = pump(idx_out, out_fd, out); !e) return err(std::move(e).error());
        if (auto e = pump(idx_err, err_fd, err_text); !e) return err(std::move(e).error());
        // Exactly cap bytes are allowed. Each round adds at most 64 KiB per stream, so memory use
        // passes the cap by no more than 128 KiB.
        if (out.size() + err_text.size() > cap) return Drained::over_cap;
    }
    return Drained::done;
}

}  // namespace

Child::Child() = default;
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

OsResult<Child> Child::spawn(const ProcessSpec& spec) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int file_fd = -1;
    // Entries still at -1 are skipped by close_fd, so this works at whichever step the setup
    // failed.
    auto cleanup = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], file_fd}) close_fd(fd);
    };

    if (spec.output == Stdio::capture) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
            // Taken before cleanup, since closing descriptors can change errno.
            Error e = last_error();
            cleanup();
            return err(std::move(e));
        }
    } else if (spec.output == Stdio::file) {
        // One open file description for both streams: they share one position.
        file_fd = ::open(spec.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (file_fd < 0) {
            Error e = last_error();
            cleanup();
            return err(std::move(e));
        }
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child gets an empty standard input, so it can't wait for ours.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    switch (spec.output) {
        case Stdio::capture:
            // The duplicates made by dup2 don't carry close-on-exec. They survive into the new
            // program, while the original pipe ends vanish there.
            posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
            posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
            break;
        case Stdio::file:
            posix_spawn_file_actions_adddup2(&fa, file_fd, 1);
            posix_spawn_file_actions_adddup2(&fa, file_fd, 2);
            break;
        case Stdio::discard:
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            break;
    }
    // The child changes folder before it starts the program, so a relative program path is looked
    // up from cwd.
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // Blocked and ignored signals both survive exec. The empty mask and the default actions keep
    // our own settings from making the child deaf to SIGINT or SIGTERM.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    if (spec.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child the leader of a new group whose id is its pid, which is what
        // kill relies on when it signals -pid.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    // argv needs writable char pointers, so the arguments are copied. Neither args nor env may
    // change once their pointers are taken, until posix_spawn returns.
    std::vector<std::string> args = spec.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error code directly instead of through errno.
    if (rc != 0) {
        cleanup();
        return err(error_from_code(rc));
    }

    Child c;
    c.impl_ = std::make_unique<Impl>();
    c.impl_->pid = pid;
    c.impl_->own_group = spec.own_group;
    c.impl_->name = program_name(spec.program);
    // Our copies of the write ends have to go: while one stays open, drain would never see the end
    // of the stream.
    if (spec.output == Stdio::capture) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
        c.impl_->out_fd = out_pipe[0];
        c.impl_->err_fd = err_pipe[0];
    } else {
        close_fd(file_fd);
    }
    return c;
}

std::uint32_t Child::pid() const { return impl_ ? static_cast<std::uint32_t>(impl_->pid) : 0; }

// An empty optional means the child is still running. Once it is reaped, later calls return the
// stored status without asking the kernel, which would answer ECHILD.
OsResult<std::optional<ExitStatus>> Child::try_wait() {
    if (!impl_) return err(error_from_code(ECHILD));
    std::lock_guard lock(impl_->mu);
    if (impl_->status) return std::optional<ExitStatus>(impl_->status);
    int raw = 0;
    pid_t r = retry_eintr([&] { return ::waitpid(impl_->pid, &raw, WNOHANG); });
    if (r < 0) return err(last_error());
    if (r == 0) return std::optional<ExitStatus>();
    impl_->status = decode(raw);
    return std::optional<ExitStatus>(impl_->status);
}

OsResult<ExitStatus> Child::wait() {
    if (!impl_) return err(error_from_code(ECHILD));
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->status) return *impl_->status;
    }
    // Block without the lock, so kill() from another thread is not held up,
    // and without reaping (WNOWAIT): until the reap below under the lock the
    // pid stays ours, and kill() can never signal a reused one.
    siginfo_t info{};
    const int waited = retry_eintr([&] { return ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT); });
    // Saved at once, as taking the lock may overwrite errno.
    const Error wait_error = waited < 0 ? last_error() : Error{};
    std::lock_guard lock(impl_->mu);
    // This comes before the check of waited: if another thread reaped first, waitid may fail
    // although the status is known.
    if (impl_->status) return *impl_->status;  // another waiter reaped it meanwhile
    if (waited < 0) return err(wait_error);
    int raw = 0;
    pid_t r = retry_eintr([&] { return ::waitpid(impl_->pid, &raw, WNOHANG); });
    if (r <= 0) return err(r < 0 ? last_error() : error_from_code(ECHILD));
    impl_->status = decode(raw);
    return *impl_->status;
}

// Needs a child spawned with captured output to return any text. Past a limit the text read so far
// is dropped and only the error is returned.
OsResult<Captured> Child::wait_with_output(const RunLimits& limits) {
    if (!impl_) return err(error_from_code(ECHILD));
    auto deadline = deadline_after(limits.timeout);
    Captured c;
    auto drained = drain(impl_->out_fd, impl_->err_fd, c.out, c.err, deadline, limits.output_cap);
    if (!drained) return err(std::move(drained).error());
    Drained outcome = *drained;
    // The pipes may close before the child ends; the time limit covers both.
    // No pidfd here: a short, growing poll interval is enough for a wait that
    // normally ends at once.
    auto pause = std::chrono::milliseconds(1);
    while (outcome == Drained::done) {
        auto st = try_wait();
        if (!st) return err(std::move(st).error());
        if (*st) {
            c.status = **st;
            return c;
        }
        auto left = time_left(deadline);
        if (left.count() == 0) {
            outcome = Drained::timed_out;
            break;
        }
        // Pauses grow 1, 2, 4, 8, 16, 32 and then 50 ms, and none lasts beyond the deadline.
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Past a limit: end the tree, stop reading (a process outside the tree may
    // still hold the pipes) and reap the child.
    (void)kill();
    close_fd(impl_->out_fd);
    close_fd(impl_->err_fd);
    // Marked closed so that ~Impl does not close the same numbers again, which by then may belong
    // to other files.
    impl_->out_fd = impl_->err_fd = -1;
    (void)wait();
    if (outcome == Drained::timed_out) return err(time_limit_error(impl_->name, limits.timeout));
    return err(output_cap_error(impl_->name, limits.output_cap));
}

OsResult<void> Child::kill() {
    if (!impl_) return err(error_from_code(ECHILD));
    std::lock_guard lock(impl_->mu);
    if (impl_->own_group) {
        // The group outlives a reaped leader; its members still get the signal.
        if (::kill(-impl_->pid, SIGKILL) != 0 && errno != ESRCH && errno != EPERM) return err(last_error());
    }
    // After reaping, the kernel may give the pid to another process, so it is not signalled any
    // more.
    if (impl_->status) return {};
    // ESRCH means there is nothing left to end, which counts as success.
    if (::kill(impl_->pid, SIGKILL) != 0 && errno != ESRCH) return err(last_error());
    return {};
}

}  // namespace orvane::os
