// Host data and well-known locations on POSIX hosts.
#include <string>

#include <unistd.h>

#include "platform/os.hpp"

namespace orvane::os {

// Answers where tools, data and temporary files live on a POSIX host. Environment variables win
// where one applies, and fixed paths are the fallback; an empty variable counts as unset. Apart
// from the access check in system_tool, nothing here tests that a path exists, so callers get
// candidates.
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
            // A listed tool found in neither folder still gets a path, so nullopt means only that
            // the name is not on the list.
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
    // With XDG_RUNTIME_DIR=/run/user/1000 and uid 1000 both paths are equal, and the folder is
    // listed once.
    if (dirs.empty() || dirs.front() != run_user) dirs.push_back(run_user);
    return dirs;
}

OsResult<Path> local_data_dir() {
    // A relative XDG_DATA_HOME is passed over in favour of HOME.
    if (auto x = env_var("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/') return Path(*x);
    auto home = env_var("HOME");
    if (!home || home->empty()) return err(make_error(ErrorKind::not_found, "the home folder is not set (HOME)"));
    return Path(*home) / ".local" / "share";
}

std::optional<Path> short_path_name(const Path&) { return std::nullopt; }

Path temp_dir() {
    if (auto t = env_var("TMPDIR"); t && !t->empty()) return Path(*t);
    return Path("/tmp");
}

}  // namespace orvane::os
