// Error texts, host data, environment and locations on POSIX hosts.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/os.hpp"

namespace orvane::os {

namespace {

ErrorKind kind_of(int code) {
    switch (code) {
        case ENOENT: case ENOTDIR: return ErrorKind::not_found;
        case EEXIST: return ErrorKind::already_exists;
        case EACCES: case EPERM: case EROFS: return ErrorKind::permission_denied;
        case EWOULDBLOCK: return ErrorKind::timed_out;
        case ETIMEDOUT: return ErrorKind::timed_out;
        case ECONNREFUSED: return ErrorKind::connection_refused;
        case EPIPE: case ECONNRESET: case ENOTCONN: return ErrorKind::closed;
        case EINVAL: return ErrorKind::invalid_input;
        default: return ErrorKind::other;
    }
}

// Environment reads and writes are serialised: getenv is not safe against a
// concurrent setenv.
std::mutex& env_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::string error_text(int code) {
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r returns the text (maybe a static string), not an int.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Error error_from_code(int code) { return Error{kind_of(code), code, error_text(code)}; }

Error last_error() { return error_from_code(errno); }

Error make_error(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }

const Host& host() {
    static const Host h{"linux-x64", "", '/', false, false, false, "curl", "sha1sum", "bsdtar"};
    return h;
}

std::optional<Path> system_tool(std::string_view name) {
    static constexpr std::string_view known[] = {"curl", "bsdtar", "sha1sum"};
    for (auto k : known) {
        if (k == name) {
            for (const char* dir : {"/usr/bin/", "/bin/"}) {
                Path p = Path(dir) / std::string(name);
                if (::access(p.c_str(), X_OK) == 0) return p;
            }
            return Path("/usr/bin") / std::string(name);
        }
    }
    return std::nullopt;
}

std::optional<Path> default_sdk_candidate() {
    auto home = env_var("HOME");
    if (!home || home->empty()) return std::nullopt;
    return Path(*home) / "Android" / "Sdk";
}

std::vector<Path> emulator_discovery_dirs() {
    std::vector<Path> dirs;
    if (auto rt = env_var("XDG_RUNTIME_DIR"); rt && !rt->empty()) dirs.push_back(Path(*rt) / "avd" / "running");
    Path run_user = Path("/run/user") / std::to_string(::getuid()) / "avd" / "running";
    if (dirs.empty() || dirs.front() != run_user) dirs.push_back(run_user);
    return dirs;
}

std::optional<std::string> env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env_var(std::string_view name, std::string_view value) {
    std::lock_guard lock(env_mutex());
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env_var(std::string_view name) {
    std::lock_guard lock(env_mutex());
    ::unsetenv(std::string(name).c_str());
}

OsResult<Path> local_data_dir() {
    if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') return Path(*x);
    auto home = env_var("HOME");
    if (!home || home->empty()) return err(make_error(ErrorKind::not_found, "the home folder is not set (HOME)"));
    return Path(*home) / ".local" / "share";
}

OsResult<Path> current_exe() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n < 0) return err(last_error());
    return Path(std::string(buf, static_cast<std::size_t>(n)));
}

std::optional<Path> short_path_name(const Path&) { return std::nullopt; }

Path temp_dir() {
    if (auto t = env_var("TMPDIR"); t && !t->empty()) return Path(*t);
    return Path("/tmp");
}

[[noreturn]] void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace orvane::os
