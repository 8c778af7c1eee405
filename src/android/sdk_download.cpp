#include "android/sdk_download.hpp"

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "android/download_meter.hpp"
#include "android/process_helpers.hpp"
#include "state/page_events.hpp"
#include "state/shared_state.hpp"

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQuitText = "已退出";
constexpr std::string_view kVerifyFailedText = "Android 组件校验失败，请重新准备。";
constexpr std::string_view kNotReadyText = "Android 组件解压后未找到预期文件。";

// curl's "server does not support byte ranges, cannot resume".
constexpr int kCurlRangeError = 33;
// curl's "maximum file size exceeded" (--max-filesize).
constexpr int kCurlFileTooLarge = 63;

std::string seconds_text(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999)).count());
}

std::string oversize_text(const Archive& component) {
    return "下载的 " + component.label + " 超出应有的大小（" + std::to_string(component.size) + " 字节），已停止下载。";
}

// curl's standard error once it has exited: a few lines at most.
os::OsResult<os::Captured> read_curl_output(os::Child& child) {
    // Called after try_wait has reported the exit, so the 10 s and 1 MiB limits only bound the
    // reading of what is left in the pipes.
    return child.wait_with_output(os::RunLimits{std::chrono::seconds(10), std::size_t{1} << 20});
}

// unverified: the hash could not be taken (time-out, tool failure); unlike a
// mismatch it says nothing against the zip, which is kept, and the
// preparation ends instead of fetching it again.
enum class Outcome { ok, failed, quit, unverified };

struct Step {
    Outcome outcome = Outcome::ok;
    std::string text;  // the error of a failed step
    // Set when curl refused to resume a partial zip; download_from_sources then deletes the zip
    // and repeats the same source.
    bool range_ignored = false;

    static Step ok() { return {}; }
    static Step quit() { return {Outcome::quit, std::string(kQuitText)}; }
    static Step failed(std::string text) { return {Outcome::failed, std::move(text)}; }
    static Step unverified(std::string text) { return {Outcome::unverified, std::move(text)}; }
};

// A quit becomes an error as well, recognisable only by its text.
Status to_status(const Step& step) {
    if (step.outcome == Outcome::ok) return {};
    return err(step.text);
}

// A missing file has length 0 here, just like an empty one; where the difference matters, ask
// os::exists too.
std::uint64_t file_length(const os::Path& path) {
    auto attrs = os::file_attributes(path);
    return attrs ? attrs->size : 0;
}

void remove_quietly(const os::Path& path) { (void)os::remove_file(path); }

// An empty `quitting` means no quit, which lets verify_download work with an environment that sets
// only the tools.
bool quit_requested(const DownloadEnv& env) { return env.quitting && env.quitting(); }

// The suffix is appended to the file name, not joined as a folder: "a.zip" with ".hash.log" gives
// "a.zip.hash.log".
os::Path sibling_with_suffix(const os::Path& path, std::string_view suffix) {
    os::Path p = path;
    p += os::path_from_utf8(suffix);
    return p;
}

// A "/"-separated relative text joined to a folder; "." is the folder itself.
os::Path join_relative(const os::Path& root, std::string_view rel) {
    if (rel.empty() || rel == ".") return root;
    return root / os::path_from_utf8(rel);
}

std::chrono::milliseconds size_scaled_limit(std::chrono::milliseconds base, std::uint64_t bytes_per_second,
                                            std::uint64_t size) {
    // Capped at a year: far past any real run, and no overflow below.
    constexpr std::uint64_t cap_ms = 365ull * 24 * 3600 * 1000;
    std::uint64_t rate = std::max<std::uint64_t>(bytes_per_second, 1);
    std::uint64_t ms = size / rate * 1000 + size % rate * 1000 / rate;
    return base + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, cap_ms)));
}

std::string tool_name(const os::Path& program) { return os::path_text(program.stem()); }

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Lower case is required because check_zip lowers the hasher's output and then searches it for
// this text unchanged. The length test also rejects an empty text, which a search would find in
// every output.
bool is_sha1_text(std::string_view sha1) {
    return sha1.size() == 40 &&
           std::all_of(sha1.begin(), sha1.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A tool whose work may take long (hashing or unpacking a large zip): its
// output goes to a file beside the zip (a pipe nobody reads while polling
// would stall it), it is polled with a growing interval up to the poll
// interval, ended at once on a quit, and ended past its time limit.
struct WatchedRun {
    Outcome outcome = Outcome::ok;
    std::string output;  // trimmed, lossy UTF-8: standard output and error together
    std::string error;   // why it failed
    bool timed_out = false;
};

WatchedRun run_watched(const DownloadEnv& env, Command command, const os::Path& output_file,
                       std::chrono::milliseconds limit) {
    command.output = os::Stdio::file;
    command.output_file = output_file;
    command.own_group = true;
    const std::string name = tool_name(command.program);
    auto child = os::Child::spawn(command);
    if (!child) return {Outcome::failed, {}, child.error().text};

    auto started = std::chrono::steady_clock::now();
    auto pause = 5ms;
    std::optional<os::ExitStatus> status;
    while (!status) {
        if (quit_requested(env)) {
            kill_child(*child);
            remove_quietly(output_file);
            return {Outcome::quit, {}, std::string(kQuitText)};
        }
        auto polled = child->try_wait();
        if (!polled) {
            kill_child(*child);
            remove_quietly(output_file);
            return {Outcome::failed, {}, polled.error().text};
        }
        status = *polled;
        if (status) break;
        if (std::chrono::steady_clock::now() - started >= limit) {
            kill_child(*child);
            remove_quietly(output_file);
            return {Outcome::failed, {}, name + " timed out after " + seconds_text(limit) + " s", true};
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::milliseconds>(pause * 2, env.poll_interval);
    }
    auto bytes = os::read_file(output_file);
    remove_quietly(output_file);
    std::string output(trim_white_space(lossy_utf8(bytes ? *bytes : std::string())));
    if (status->success()) return {Outcome::ok, std::move(output), {}};
    if (output.empty()) {
        output = status->code ? name + " failed with exit code " + std::to_string(*status->code)
                              : name + " ended by signal " + std::to_string(status->signal);
    }
    return {Outcome::failed, {}, std::move(output)};
}

Command hash_command(const os::Path& hasher, const os::Path& zip) {
    Command cmd(hasher);
    // certutil names the algorithm after the file; sha1sum knows only SHA-1.
    if (lower_ascii(tool_name(hasher)) == "certutil") {
        cmd.arg("-hashfile").arg(os::path_text(zip)).arg("SHA1");
    } else {
        cmd.arg(os::path_text(zip));
    }
    return cmd;
}

// verify_download, with a quit and a hash that could not be taken told apart
// from a mismatch.
Step check_zip(const DownloadEnv& env, const os::Path& zip, std::string_view sha1, std::uint64_t size,
               std::string_view label) {
    if (file_length(zip) != size || !is_sha1_text(sha1)) return Step::failed(std::string(kVerifyFailedText));
    const auto limit = verify_time_limit(env, size);
    auto run = run_watched(env, hash_command(env.tools.hasher, zip), sibling_with_suffix(zip, ".hash.log"), limit);
    if (run.outcome == Outcome::quit) return Step::quit();
    if (run.timed_out) {
        return Step::unverified("校验 " + std::string(label) + " 超时（超过 " + seconds_text(limit) +
                                " 秒），已保留下载的文件，请重新准备。");
    }
    if (run.outcome != Outcome::ok) return Step::unverified("无法校验 " + std::string(label) + "：" + run.error);
    if (lower_ascii(std::move(run.output)).find(sha1) == std::string::npos)
        return Step::failed(std::string(kVerifyFailedText));
    return Step::ok();
}

// The record of a component whose bytes are all there; `have_bytes` counts it.
DownloadProgress finished_progress(const Archive& component, std::string_view phase, std::uint64_t have_bytes,
                                   std::uint64_t total_bytes) {
    // The callers must add the component's size to `have_bytes` beforehand: attempt does so in the
    // call, prepare_components by raising `done_bytes` first.
    return DownloadProgress{component.label, std::string(phase), 100, component.size, component.size,
                            finished_overall_percent(have_bytes, total_bytes), 0};
}

// One attempt on one source.
Step attempt(const DownloadEnv& env, const os::Path& zip, const Archive& component, const std::string& source,
             std::uint64_t done_bytes, std::uint64_t total_bytes) {
    std::uint64_t on_disk = file_length(zip);
    if (os::exists(zip) && on_disk >= component.size) {
        remove_quietly(zip);
        on_disk = 0;
    }

    Command curl(env.tools.curl);
    for (std::string_view a : {"-fsSL", "--retry", "2", "--connect-timeout", "15", "-C", "-"}) curl.arg(a);
    // curl refuses an announced length past the component's size; the loop
    // below stops one that sends more than it announced.
    curl.arg("--max-filesize").arg(std::to_string(component.size));
    curl.arg("-o").arg(os::path_text(zip)).arg(source);
    curl.output = os::Stdio::capture;
    curl.own_group = true;
    auto child = os::Child::spawn(curl);
    if (!child) return Step::failed(child.error().text);

    SpeedMeter meter;
    meter.start(on_disk, env.now());
    std::optional<os::ExitStatus> status;
    for (;;) {
        if (quit_requested(env)) {
            kill_child(*child);
            env.progress(std::nullopt);
            return Step::quit();
        }
        const std::uint64_t on_disk_now = file_length(zip);
        if (on_disk_now > component.size) {
            kill_child(*child);
            remove_quietly(zip);
            return Step::failed(oversize_text(component));
        }
        std::uint64_t n = on_disk_now;
        std::uint64_t speed = meter.update(n, env.now());
        std::uint8_t percent = component_percent(n, component.size);
        env.progress(DownloadProgress{component.label, "downloading", percent, n, component.size,
                                      overall_percent(done_bytes, n, total_bytes, percent), speed});
        auto polled = child->try_wait();
        if (!polled) {
            kill_child(*child);
            return Step::failed(polled.error().text);
        }
        if (*polled) {
            status = *polled;
            break;
        }
        env.sleep(env.poll_interval);
    }

    if (!status->success()) {
        auto captured = read_curl_output(*child);
        if (status->code == kCurlFileTooLarge) {
            if (file_length(zip) > component.size) remove_quietly(zip);
            return Step::failed(oversize_text(component));
        }
        std::string err_bytes = captured ? captured->err : std::string();
        Step failed = Step::failed(download_failure_text(status->code, status->signal, err_bytes));
        failed.range_ignored = status->code == kCurlRangeError && on_disk > 0;
        return failed;
    }
    (void)read_curl_output(*child);

    env.stage("正在校验 " + component.label + "…");
    env.progress(finished_progress(component, "verifying", saturating_add(done_bytes, component.size), total_bytes));
    Step verified = check_zip(env, zip, component.sha1, component.size, component.label);
    if (verified.outcome == Outcome::quit) env.progress(std::nullopt);
    if (verified.outcome == Outcome::failed) remove_quietly(zip);
    return verified;
}

// Tries the sources in order and stops at the first verified zip or at a quit. When all fail, only
// the last source's error is reported, and there is one, since component_sources returns at least
// one entry.
Step download_from_sources(const DownloadEnv& env, const os::Path& sdk_root, const Archive& component,
                           std::uint64_t done_bytes, std::uint64_t total_bytes) {
    const os::Path zip = component_zip_path(sdk_root, component);
    std::string last_error;
    auto sources = component_sources(component, env.official_base, env.mirror_base);
    for (std::size_t n = 0; n < sources.size(); ++n) {
        if (n > 0) env.stage("正在切换备用源下载 " + component.label + "…");
        Step step = attempt(env, zip, component, sources[n], done_bytes, total_bytes);
        if (step.range_ignored) {
            // This source cannot resume: the partial zip would make every
            // later attempt fail the same way. Start it over from nothing.
            remove_quietly(zip);
            // The second result is taken as it is, whatever its `range_ignored` says, so one
            // source gets at most two attempts and the loop cannot hang on it.
            step = attempt(env, zip, component, sources[n], done_bytes, total_bytes);
        }
        // A zip whose hash could not be taken ends the preparation: the next
        // source would start by deleting it.
        if (step.outcome != Outcome::failed) return step;
        last_error = std::move(step.text);
    }
    return Step::failed(std::move(last_error));
}

// The top-level entry of the unpacked zip that holds the component's check
// file; it is moved into place last, so the check file never appears before
// the rest of the component.
std::string check_entry(const Archive& component) {
    std::string_view check = component.check;
    std::string_view dest = component.dest;
    if (!dest.empty() && dest != ".") {
        std::string prefix = std::string(dest) + "/";
        // A check file outside `dest` gives an empty name, which matches no entry, so
        // unpack_component then keeps the listed order.
        if (check.substr(0, prefix.size()) != prefix) return {};
        check.remove_prefix(prefix.size());
    }
    // With dest "a/b" and check "a/b/c/d.txt" the prefix "a/b/" is cut off and "c" remains. A
    // check without a further "/" is returned whole.
    return std::string(check.substr(0, check.find('/')));
}

bool move_may_pass(const os::Error& error) {
    // An antivirus scanner that holds a file for a moment makes Windows refuse
    // the move with "access denied", a sharing or a lock violation.
    return error.kind == os::ErrorKind::permission_denied || error.kind == os::ErrorKind::lock_held;
}

// Moves an unpacked entry into place, trying a refused move again after each
// of the env's pauses.
Step move_into_place(const DownloadEnv& env, const os::Path& from, const os::Path& to, const Archive& component) {
    for (std::size_t tried = 0;; ++tried) {
        auto moved = env.rename(from, to);
        if (moved) return Step::ok();
        if (!move_may_pass(moved.error()) || tried >= env.move_retry_pauses.size())
            return Step::failed("无法将 " + component.label + " 移入 SDK 文件夹：" + moved.error().text);
        env.sleep(env.move_retry_pauses[tried]);
        if (quit_requested(env)) return Step::quit();
    }
}

// Unpacks into a staging folder beside the destination, then moves each
// top-level entry into place (replacing what was there), so an interrupted
// unpack never leaves a component that looks installed but is not whole.
Step unpack_component(const DownloadEnv& env, const os::Path& sdk_root, const Archive& component,
                      const os::Path& zip) {
    const os::Path dest = join_relative(sdk_root, component.dest);
    if (auto made = os::create_dirs(dest); !made) return Step::failed(made.error().text);
    const os::Path staging = dest / os::path_from_utf8(".unpacking-" + os::path_text(zip.filename()));
    if (os::exists(staging)) {
        if (auto removed = os::remove_tree(staging); !removed) return Step::failed(removed.error().text);
    }
    if (auto made = os::create_dirs(staging); !made) return Step::failed(made.error().text);
    auto cleanup = [&] { (void)os::remove_tree(staging); };

    Command tar(env.tools.unpacker);
    tar.arg("-xf").arg(os::path_text(zip)).arg("-C").arg(os::path_text(staging));
    const auto limit = unpack_time_limit(env, component.size);
    auto run = run_watched(env, std::move(tar), sibling_with_suffix(zip, ".unpack.log"), limit);
    if (run.outcome != Outcome::ok) {
        cleanup();
        if (run.outcome == Outcome::quit) return Step::quit();
        if (run.timed_out)
            return Step::failed("解压 " + component.label + " 超时（超过 " + seconds_text(limit) + " 秒），请重新准备。");
        return Step::failed(std::move(run.error));
    }

    auto entries = os::list_dir(staging);
    if (!entries) {
        cleanup();
        return Step::failed(entries.error().text);
    }
    std::string last = check_entry(component);
    std::stable_partition(entries->begin(), entries->end(), [&](const std::string& e) { return e != last; });
    for (const auto& entry : *entries) {
        os::Path from = staging / os::path_from_utf8(entry);
        os::Path to = dest / os::path_from_utf8(entry);
        if (os::exists(to)) {
            auto removed = os::is_regular_file(to) ? os::remove_file(to) : os::remove_tree(to);
            if (!removed) {
                cleanup();
                return Step::failed(removed.error().text);
            }
        }
        if (Step moved = move_into_place(env, from, to, component); moved.outcome != Outcome::ok) {
            cleanup();
            return moved;
        }
    }
    cleanup();
    return Step::ok();
}

}  // namespace

// ---------------------------------------------------------------- progress

std::string download_progress_json(const std::optional<DownloadProgress>& progress) {
    // No progress is the JSON literal null, which is how env.progress(std::nullopt) reaches the
    // page.
    if (!progress) return "null";
    // Built by hand: the page reads the keys in this order, and a Json object
    // would sort them.
    std::string out = "{\"label\":";
    // The `replace` handler matters: by default dump throws on text that is not valid UTF-8.
    out += shell::Json(progress->label).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    out += ",\"phase\":";
    out += shell::Json(progress->phase).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
    out += ",\"percent\":" + std::to_string(progress->percent);
    out += ",\"downloaded\":" + std::to_string(progress->downloaded);
    out += ",\"total\":" + std::to_string(progress->total);
    out += ",\"overall_percent\":" + std::to_string(progress->overall_percent);
    out += ",\"speed_bps\":" + std::to_string(progress->speed_bps);
    out += "}";
    return out;
}

void emit_download_progress(const shell::App& app, const std::optional<DownloadProgress>& progress) {
    (void)emit_download_progress_json(app, download_progress_json(progress));
}

// ---------------------------------------------------------------- seams

DownloadTools host_download_tools() {
    const auto& h = os::host();
    // A tool that is not found becomes an empty path; nothing is reported at this point.
    auto tool = [](std::string_view name) { return os::system_tool(name).value_or(os::Path()); };
    return DownloadTools{tool(h.download_tool), tool(h.hash_tool), tool(h.unpack_tool)};
}

DownloadEnv app_download_env(const shell::App& app) {
    // The poll interval and the time limits keep the defaults of DownloadEnv. The callbacks
    // capture `app` by value, so they do not depend on the caller's reference staying alive.
    DownloadEnv env;
    env.tools = host_download_tools();
    env.official_base = std::string(sdk_official_base());
    env.mirror_base = std::string(sdk_mirror_base());
    env.stage = [app](std::string_view text) { (void)emit_stage(app, text); };
    env.progress = [app](const std::optional<DownloadProgress>& p) { emit_download_progress(app, p); };
    env.quitting = [app] {
        // Before setup stores Shared there is nothing to quit.
        auto shared = app.state<Shared>();
        // A null `shared` has to be tested before it is used, and it counts as no quit.
        return shared && shared->quitting();
    };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return env;
}

// Uses the last piece of the component's own URL, or the whole URL when it has no "/". The name
// does not depend on the source in use, so a second source resumes the file that the first one
// began.
os::Path component_zip_path(const os::Path& sdk_root, const Archive& component) {
    std::string_view url = component.url;
    auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return sdk_root / os::path_from_utf8(name);
}

std::vector<std::string> component_sources(const Archive& component, std::string_view official_base,
                                           std::string_view mirror_base) {
    std::string_view url = component.url;
    // The mirror is tried first and the official URL second. With the base "B/", the URL
    // "B/r/a.zip" becomes the mirror base plus "r/a.zip", so the mirror must keep the same layout
    // below its base. An empty base is ruled out because it would be a prefix of every URL.
    if (!official_base.empty() && url.substr(0, official_base.size()) == official_base)
        return {std::string(mirror_base) + std::string(url.substr(official_base.size())), component.url};
    return {component.url};
}

// ---------------------------------------------------------------- the work

std::chrono::milliseconds verify_time_limit(const DownloadEnv& env, std::uint64_t size) {
    return size_scaled_limit(env.verify_limit_base, env.verify_bytes_per_second, size);
}

std::chrono::milliseconds unpack_time_limit(const DownloadEnv& env, std::uint64_t size) {
    return size_scaled_limit(env.unpack_limit_base, env.unpack_bytes_per_second, size);
}

bool verify_download(const DownloadEnv& env, const os::Path& zip, std::string_view sha1, std::uint64_t size) {
    return check_zip(env, zip, sha1, size, os::path_text(zip.filename())).outcome == Outcome::ok;
}

bool verify_download(const os::Path& zip, std::string_view sha1, std::uint64_t size) {
    // Only the tools are set; the limits are the defaults, and no quit can interrupt the check.
    DownloadEnv env;
    env.tools = host_download_tools();
    return verify_download(env, zip, sha1, size);
}

Status download_component(const DownloadEnv& env, const os::Path& sdk_root, const Archive& component,
                          std::uint64_t done_bytes, std::uint64_t total_bytes) {
    return to_status(download_from_sources(env, sdk_root, component, done_bytes, total_bytes));
}

Status download_component(const shell::App& app, const os::Path& sdk_root, const Archive& component,
                          std::uint64_t done_bytes, std::uint64_t total_bytes) {
    return download_component(app_download_env(app), sdk_root, component, done_bytes, total_bytes);
}

Status prepare_components(const DownloadEnv& env, const os::Path& sdk_root, const std::vector<Archive>& missing,
                          const std::function<bool()>& ready) {
    if (auto made = os::create_dirs(sdk_root); !made) return err(made.error().text);
    const std::uint64_t total_bytes = total_download_bytes(missing);
    std::uint64_t done_bytes = 0;

    // Every end after this point hides the progress; a quit inside a download
    // attempt has hidden it already.
    auto fail = [&](const Step& step) -> Status {
        env.progress(std::nullopt);
        return err(step.text);
    };

    for (const Archive& component : missing) {
        env.stage("正在下载 " + component.label);
        const os::Path zip = component_zip_path(sdk_root, component);
        Step have = check_zip(env, zip, component.sha1, component.size, component.label);
        if (have.outcome == Outcome::quit || have.outcome == Outcome::unverified) return fail(have);
        if (have.outcome == Outcome::failed) {
            Step got = download_from_sources(env, sdk_root, component, done_bytes, total_bytes);
            if (got.outcome == Outcome::quit) return err(std::string(kQuitText));
            if (got.outcome != Outcome::ok) return fail(got);
        }

        done_bytes = saturating_add(done_bytes, component.size);
        env.stage("正在解压 " + component.label + "…");
        env.progress(finished_progress(component, "extracting", done_bytes, total_bytes));
        if (Step unpacked = unpack_component(env, sdk_root, component, zip); unpacked.outcome != Outcome::ok)
            return fail(unpacked);
        remove_quietly(zip);
    }
    env.progress(std::nullopt);
    if (!ready()) return err(std::string(kNotReadyText));
    return {};
}

Status prepare_sdk(const shell::App& app, const os::Path& sdk_root, AndroidImage image) {
    // The lambda may hold references to the parameters because prepare_components calls it before
    // it returns.
    return prepare_components(app_download_env(app), sdk_root, missing_components(sdk_root, image),
                              [&] { return sdk_ready(sdk_root, image); });
}

}  // namespace orvane
