// Host data and well-known locations on Windows.
#include "platform/win32/win32_util.hpp"

#include <shlobj.h>

#include <string>
#include <vector>

namespace orvane::os {

namespace {

std::optional<Path> known_local_app_data() {
    PWSTR raw = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw))) return std::nullopt;
    // Path copies the text, so the shell's buffer can be freed right after.
    Path p(raw);
    ::CoTaskMemFree(raw);
    return p;
}

}  // namespace

using win32::widen;

const Host& host() {
    // The values are matched to Host's fields by position, so a change in field order must be
    // repeated here. The static is built once, on first use, and the reference stays valid.
    static const Host h{"windows-x64", ".exe", '\\', true, true, true, "curl", "certutil", "tar"};
    return h;
}

namespace {

// GetSystemDirectoryW returns the length without the terminator on success, 0 on failure, and the
// needed size if the buffer is too small. The last two lead to the fixed path.
Path system_folder() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = ::GetSystemDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return Path(L"C:\\Windows\\System32");
    return Path(std::wstring(buf, n));
}

}  // namespace

// Tools come from the System32 folder by absolute path, never through PATH, so
// a program folder or a writable PATH entry cannot supply a look-alike.
std::optional<Path> system_tool(std::string_view name) {
    Path sys = system_folder();
    // Only these exact names pass, so a name with separators or ".." cannot form a path outside
    // the folder.
    if (name == "curl" || name == "tar" || name == "certutil" || name == "optionalfeatures" || name == "dism")
        return sys / (widen(name) + L".exe");
    if (name == "powershell") return sys / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    return std::nullopt;
}

// Builds the usual location only; whether the folder exists is not checked.
std::optional<Path> default_sdk_candidate() {
    auto profile = env_var("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return path_from_utf8(*profile) / L"AppData" / L"Local" / L"Android" / L"Sdk";
}

std::vector<Path> emulator_discovery_dirs() {
    std::vector<Path> dirs;
    if (auto local = env_var("LOCALAPPDATA"); local && !local->empty())
        dirs.push_back(path_from_utf8(*local) / L"Temp" / L"avd" / L"running");
    Path temp = temp_dir() / L"avd" / L"running";
    bool seen = false;
    for (const auto& d : dirs) seen = seen || ::CompareStringOrdinal(d.c_str(), -1, temp.c_str(), -1, TRUE) == CSTR_EQUAL;
    if (!seen) dirs.push_back(temp);
    return dirs;
}

// The environment variable wins over the shell's answer, and an empty one counts as unset.
OsResult<Path> local_data_dir() {
    if (auto v = env_var("LOCALAPPDATA"); v && !v->empty()) return path_from_utf8(*v);
    if (auto known = known_local_app_data()) return *known;
    return err(make_error(ErrorKind::not_found, "the local application-data folder is unknown (LOCALAPPDATA)"));
}

std::optional<Path> short_path_name(const Path& path) {
    std::wstring wide = path.wstring();
    DWORD need = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (need == 0) return std::nullopt;
    // need includes the terminator while got excludes it, so success means got < need. A larger
    // value means the name grew between the two calls.
    std::wstring buf(need, L'\0');
    DWORD got = ::GetShortPathNameW(wide.c_str(), buf.data(), need);
    if (got == 0 || got >= need) return std::nullopt;
    buf.resize(got);
    return Path(buf);
}

Path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return Path(L"C:\\Windows\\Temp");
    std::wstring s(buf, n);
    // The trailing separator is dropped, except on a root of three characters: "C:" without it
    // would mean the current folder on that drive.
    if (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return Path(s);
}

}  // namespace orvane::os
