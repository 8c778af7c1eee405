/*
 * Finds a folder for the program's files and prefers one whose path is plain ASCII.
 * choose_data_root works out the per-user folder, then tries the one beside the program, and falls
 * back to the per-user one or a substitute for it. These decisions ask the system through the
 * DataRootSystem passed in. Probing creates folders, so a candidate is probed only when its turn
 * comes.
 */
#include "main/data_root.hpp"

#include <cctype>

namespace orvane {

DataRootSystem host_data_root_system() {
    DataRootSystem sys;
    sys.local_data_dir = [] { return os::local_data_dir(); };
    sys.current_exe = [] { return os::current_exe(); };
    sys.probe_writable_dir = [](const os::Path& dir) { return probe_writable_dir(dir); };
    sys.short_path_name = [](const os::Path& p) { return os::short_path_name(p); };
    sys.create_dirs = [](const os::Path& p) { return os::create_dirs(p); };
    sys.separator = os::host().path_separator;
    return sys;
}

bool probe_writable_dir(const os::Path& dir) {
    if (!os::create_dirs(dir)) return false;
    os::Path probe = dir / os::path_from_utf8(write_probe_name);
    if (!os::write_file(probe, "ok")) return false;
    (void)os::remove_file(probe);
    return true;
}

std::optional<os::Path> short_ascii_path(const os::Path& path, const DataRootSystem& sys) {
    auto s = sys.short_path_name(path);
    if (!s || !os::is_ascii(*s)) return std::nullopt;
    return s;
}

std::optional<os::Path> drive_root_data_dir(const os::Path& path, const DataRootSystem& sys) {
    std::string_view text;
    std::string full = os::path_text(path);
    text = full;
    if (text.substr(0, 4) == "\\\\?\\") text.remove_prefix(4);
    // `\\?\d:\Daten` has become `d:\Daten` here and leads to `D:\OrvaneData`, while
    // `\\server\share` has no colon in second place and gives none. isalpha follows the locale, so
    // bytes from 0x80 up are refused separately.
    if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])) ||
        static_cast<unsigned char>(text[0]) >= 0x80)
        return std::nullopt;
    std::string candidate;
    candidate += static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    candidate += ":\\";
    candidate += drive_root_dir_name;
    os::Path p = os::path_from_utf8(candidate);
    if (!sys.probe_writable_dir(p)) return std::nullopt;
    return p;
}

bool is_development_build_dir(std::string_view folder_text, char separator) {
    std::string t(folder_text);
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string s(1, separator);
    auto ends_with = [&](const std::string& suffix) {
        return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // With '/' as the separator, `/src/Target/Release` counts once lower-cased, but
    // `/src/mytarget/debug` does not, since the separator before `target` is part of the match.
    return ends_with(s + "target" + s + "debug") || ends_with(s + "target" + s + "release") ||
           t.find(s + "target" + s + "debug" + s + "deps") != std::string::npos;
}

Result<os::Path, std::string> app_local_data_dir(const DataRootSystem& sys) {
    auto base = sys.local_data_dir();
    if (!base) return err(base.error().text);
    return *base / os::path_from_utf8(app_identifier);
}

namespace {

// Steps 2 to 4: the "data" folder beside the program, when it qualifies.
std::optional<os::Path> program_data_dir(const DataRootSystem& sys) {
    auto exe = sys.current_exe();
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    os::Path folder = exe->parent_path();
    if (folder.empty() || folder == *exe) return std::nullopt;
    // Checked before the probe, which would otherwise create a data folder inside the build
    // output.
    if (is_development_build_dir(os::path_text(folder), sys.separator)) return std::nullopt;
    os::Path candidate = folder / os::path_from_utf8(data_dir_name);
    if (!sys.probe_writable_dir(candidate)) return std::nullopt;
    if (os::is_ascii(candidate)) return candidate;
    // The probe has created the folder by now, which matters because Windows gives a short name
    // only for an existing path. When neither substitute works, even a writable folder is passed
    // over for the per-user one.
    if (auto s = short_ascii_path(candidate, sys)) return s;
    if (auto d = drive_root_data_dir(candidate, sys)) return d;
    return std::nullopt;
}

// Step 5: the local folder, or what replaces it.
os::Path local_data_root(const os::Path& local, const DataRootSystem& sys) {
    // An ASCII path is taken without a probe; if it cannot be created, choose_data_root reports
    // that.
    if (os::is_ascii(local)) return local;
    if (sys.probe_writable_dir(local)) {
        if (auto s = short_ascii_path(local, sys)) return *s;
    }
    if (auto d = drive_root_data_dir(local, sys)) return *d;
    return local;
}

}  // namespace

Result<os::Path, std::string> choose_data_root(const DataRootSystem& sys) {
    auto local = app_local_data_dir(sys);
    // A failure here ends the choice even if the folder beside the program would have served.
    if (!local) return local;
    os::Path root;
    if (auto beside = program_data_dir(sys)) {
        root = *beside;
    } else {
        root = local_data_root(*local, sys);
    }
    // A probed folder exists already, but an ASCII per-user folder may not have been created yet.
    if (auto r = sys.create_dirs(root); !r) return err(r.error().text);
    return root;
}

Result<os::Path, std::string> choose_data_root() { return choose_data_root(host_data_root_system()); }

}  // namespace orvane
