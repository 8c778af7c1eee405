#include "apk/apk_install.hpp"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "android/adb.hpp"
#include "android/process_helpers.hpp"
#include "apk/compiled_manifest.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"

namespace orvane {

namespace {

// The zip reader the host carries: Windows' own tar is bsdtar; elsewhere
// bsdtar goes by its own name (GNU tar cannot read zip archives).
os::Path unpack_tool() {
    if (auto tar = os::system_tool("tar")) return *tar;
    return os::system_tool("bsdtar").value_or(os::Path("bsdtar"));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void emit_text(const shell::App& app, std::string text) {
    (void)emit_install_status(app, shell::Json{{"text", std::move(text)}});
}

// The checks before a file's install: the serial and the package name, or
// the failure message.
struct Checked {
    std::string serial;
    std::string package;
};
Result<Checked> check_file(Shared& shared, const os::Path& path) {
    auto serial = shared.device_serial.get();
    if (!serial) return err("请等手机启动后再拖入 APK。");
    if (!is_apk_file(path)) return err("请选择单个 .apk 安装包。");
    auto package = read_apk_package_with(unpack_tool(), path, &shared.quitting_flag);
    if (!package) return err(std::move(package).error());
    return Checked{std::move(*serial), std::move(*package)};
}

// adb install -r: a line "Success" or the failure message.
Status install_file(Shared& shared, const std::string& serial, const os::Path& path) {
    // adb reads an argument that starts with "-" as an option; dropped paths
    // are absolute, and any other is made so.
    std::error_code ec;
    const os::Path target = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    // Its limit grows with the file; the quit that waits for this drop's
    // device_lock ends it instead of waiting out that limit.
    auto installed = adb_install(shared.sdk_root, serial, target, install_limits(target, &shared.quitting_flag));
    if (!installed) return err(std::move(installed).error());
    if (!has_success_line(*installed)) return err(std::move(*installed));
    return {};
}

}  // namespace

std::string file_label(const os::Path& path) {
    if (!path.has_filename()) return {};
    return os::path_text(path.filename());
}

bool is_apk_file(const os::Path& path) {
    if (!os::is_regular_file(path)) return false;
    const std::string name = file_label(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_iequals(std::string_view(name).substr(dot + 1), "apk");
}

Result<std::string> read_apk_package_with(const os::Path& tool, const os::Path& apk, const std::atomic<bool>* stop) {
    os::ProcessSpec spec;
    spec.program = tool;
    // The archive is the argument of -f, so a name that starts with "-" is
    // never read as an option.
    spec.args = {"-xOf", os::path_text(apk), "AndroidManifest.xml"};
    ToolLimits limits = kManifestReadLimits;
    limits.stop = stop;
    auto ran = capture_tool(spec, limits);
    if (!ran) {
        // Past the time or size limit the file is no manifest we could read.
        const auto kind = ran.error().kind;
        if (kind == os::ErrorKind::timed_out || kind == os::ErrorKind::too_much_output)
            return err(std::string(kNoPackageText));
        return err(ran.error().text);
    }
    // The exit code is not looked at: no manifest means no output.
    auto package = manifest_package(ran->out);
    if (!package || !is_package_name(*package)) return err(std::string(kNoPackageText));
    return std::move(*package);
}

Result<std::string> read_apk_package(const os::Path& apk) { return read_apk_package_with(unpack_tool(), apk); }

void install_dropped_apks(const shell::App& app, const std::vector<os::Path>& paths) {
    Shared& shared = managed_state(app);
    std::lock_guard device(shared.device_lock);
    for (const auto& path : paths) {
        if (shared.quitting()) return;
        const std::string label = file_label(path);
        emit_text(app, "正在安装 " + label + "…");
        auto checked = check_file(shared, path);
        if (shared.quitting()) return;  // what failed was ended by the quit
        if (!checked) {
            emit_text(app, "安装失败 · " + checked.error());
            continue;
        }
        // A quit waits for this drop; it should not wait for an install too.
        if (shared.quitting()) return;
        if (auto installed = install_file(shared, checked->serial, path); !installed) {
            if (shared.quitting()) return;
            emit_text(app, "安装失败 · " + installed.error());
            continue;
        }
        shared.last_installed_package.set(checked->package);
        (void)emit_install_status(app, shell::Json{{"text", "已安装 " + label}, {"package", checked->package}});
    }
}

Status DropInstalls::start(shell::App app, std::vector<os::Path> paths) {
    std::lock_guard lock(mutex_);
    for (auto it = drops_.begin(); it != drops_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = drops_.erase(it);
        } else {
            ++it;
        }
    }
    Drop drop{{}, std::make_shared<std::atomic<bool>>(false)};
    try {
        drop.thread = std::thread([app = std::move(app), paths = std::move(paths), ended = drop.ended,
                                   on_ended = on_ended_]() mutable {
            install_dropped_apks(app, paths);
            if (on_ended) on_ended({});
            ended->store(true);
        });
    } catch (const std::system_error& e) {
        return err(std::string("the install thread could not be started: ") + e.what());
    }
    drops_.push_back(std::move(drop));
    return {};
}

void DropInstalls::join() {
    std::vector<Drop> drops;
    {
        std::lock_guard lock(mutex_);
        drops.swap(drops_);
    }
    for (auto& d : drops) d.thread.join();
}

DropInstalls& drop_installs() {
    static DropInstalls installs;
    return installs;
}

Status start_drop_install(const shell::App& app, const std::vector<std::string>& utf8_paths) {
    std::vector<os::Path> paths;
    paths.reserve(utf8_paths.size());
    for (const auto& p : utf8_paths) paths.push_back(os::path_from_utf8(p));
    return drop_installs().start(app, std::move(paths));
}

}  // namespace orvane
