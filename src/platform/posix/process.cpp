// Child processes on POSIX hosts: fork and exec with every descriptor of ours
// close-on-exec, so pipes and the instance lock never leak into other
// children; on Linux each child asks the kernel to end it when the program
// ends.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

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

namespace {

// Everything the forked child needs, prepared before the fork: between fork
// and exec the child of a threaded program may only make async-signal-safe
// calls (no allocation, no locks).
struct ExecPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio[3] = {-1, -1, -1};  // descriptors that become 0, 1 and 2
    bool own_group = false;
    bool die_with_parent = true;
    pid_t parent = 0;
    int report_fd = -1;  // close-on-exec: an errno is written here when the exec cannot happen
};

[[noreturn]] void fail_in_child(int report_fd, int code) {
    (void)!::write(report_fd, &code, sizeof code);
    ::_exit(127);
}

[[noreturn]] void exec_in_child(const ExecPlan& p) {
    if (p.die_with_parent) {
#ifdef __linux__
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(p.report_fd, errno);
#endif
        // The parent may have ended before the request took hold: then the
        // kernel has nobody left to watch, and the child must not run.
        if (::getppid() != p.parent) ::_exit(127);
    }
    if (p.own_group && ::setpgid(0, 0) != 0) fail_in_child(p.report_fd, errno);
    for (int target = 0; target < 3; ++target) {
        int source = p.stdio[target];
        if (source == target) {
            // Already in place: only its close-on-exec flag must go.
            int flags = ::fcntl(source, F_GETFD);
            if (flags < 0 || ::fcntl(source, F_SETFD, flags & ~FD_CLOEXEC) != 0) fail_in_child(p.report_fd, errno);
        } else if (::dup2(source, target) < 0) {
            fail_in_child(p.report_fd, errno);
        }
    }
    if (p.cwd && ::chdir(p.cwd) != 0) fail_in_child(p.report_fd, errno);
    // Handlers of ours mean nothing in the new program; the signals the
    // program ignores (SIGPIPE among them) and interrupts are the tool's to
    // decide. Everything else keeps its disposition, and no signal stays
    // blocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        bool handled = (old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        if (handled || sig == SIGPIPE || sig == SIGINT || sig == SIGTERM) (void)::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(p.path, p.argv, p.envp);
    fail_in_child(p.report_fd, errno);
}

// PR_SET_PDEATHSIG fires when the thread that forked the child ends, not the
// whole program. Every child is therefore forked by one thread that lives as
// long as the program: a pool thread that ends after its task must not take
// the emulator it started with it. The thread keeps every signal blocked, so
// a child starts with no handler of ours able to run before its exec.
class Forker {
public:
    // Never destroyed: its thread waits for work until the process ends.
    static OsResult<Forker*> instance() {
        static OsResult<Forker*> made = [] () -> OsResult<Forker*> {
            auto* f = new Forker;
            try {
                std::thread(&Forker::run, f).detach();
            } catch (const std::system_error& e) {
                delete f;
                return err(error_from_code(e.code().value()));
            }
            return f;
        }();
        return made;
    }

    // Forks on the forker thread; the pid, or the fork's errno.
    OsResult<pid_t> fork_child(const ExecPlan& plan) {
        Request r{&plan};
        std::unique_lock lock(mu_);
        queue_.push_back(&r);
        work_.notify_one();
        done_.wait(lock, [&] { return r.done; });
        if (r.pid < 0) return err(error_from_code(r.error));
        return r.pid;
    }

private:
    struct Request {
        const ExecPlan* plan;
        pid_t pid = -1;
        int error = 0;
        bool done = false;
    };

    void run() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::unique_lock lock(mu_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            Request* r = queue_.front();
            queue_.pop_front();
            pid_t pid = ::fork();
            if (pid == 0) exec_in_child(*r->plan);
            r->error = pid < 0 ? errno : 0;
            r->pid = pid;
            // The child has its copy: the next child must not get one.
            ::close(r->plan->report_fd);
            r->done = true;
            done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
};

}  // namespace

OsResult<Child> Child::spawn(const ProcessSpec& spec) {
    auto forker = Forker::instance();
    if (!forker) return err(forker.error());

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int report[2] = {-1, -1};
    int file_fd = -1;
    int null_in = -1;
    int null_out = -1;
    auto cleanup = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], report[0], report[1], file_fd, null_in,
                       null_out})
            close_fd(fd);
    };
    auto fail = [&]() -> OsResult<Child> {
        Error e = last_error();
        cleanup();
        return err(std::move(e));
    };

    ExecPlan plan;
    null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return fail();
    plan.stdio[0] = null_in;
    switch (spec.output) {
        case Stdio::capture:
            if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return fail();
            plan.stdio[1] = out_pipe[1];
            plan.stdio[2] = err_pipe[1];
            break;
        case Stdio::file:
            // One open file description for both streams: they share one position.
            file_fd = ::open(spec.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (file_fd < 0) return fail();
            plan.stdio[1] = plan.stdio[2] = file_fd;
            break;
        case Stdio::discard:
            null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null_out < 0) return fail();
            plan.stdio[1] = plan.stdio[2] = null_out;
            break;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) return fail();

    std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = spec.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

    plan.path = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = spec.cwd ? cwd.c_str() : nullptr;
    plan.own_group = spec.own_group;
    plan.die_with_parent = !spec.outlives_program;
    plan.parent = ::getpid();
    plan.report_fd = report[1];

    auto forked = (*forker)->fork_child(plan);
    report[1] = -1;  // closed by the forker
    if (!forked) {
        cleanup();
        return err(std::move(forked).error());
    }
    const pid_t pid = *forked;

    // The report pipe closes at the exec; an errno arrives instead when the
    // child could not get there.
    int code = 0;
    ssize_t got = retry_eintr([&] { return ::read(report[0], &code, sizeof code); });
    if (got == static_cast<ssize_t>(sizeof code)) {
        int raw = 0;
        (void)retry_eintr([&] { return ::waitpid(pid, &raw, 0); });
        cleanup();
        return err(error_from_code(code));
    }

    Child c;
    c.impl_ = std::make_unique<Impl>();
    c.impl_->pid = pid;
    c.impl_->own_group = spec.own_group;
    c.impl_->name = program_name(spec.program);
    if (spec.output == Stdio::capture) {
        c.impl_->out_fd = out_pipe[0];
        c.impl_->err_fd = err_pipe[0];
        out_pipe[0] = err_pipe[0] = -1;
    }
    cleanup();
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
