// Finding the WebView2 runtime. WebView2Loader.dll beside the program wins;
// otherwise the installed Evergreen runtime is used directly, as public
// minimal loaders do: the EdgeUpdate client key of the stable runtime
// ({F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}) holds its folder ("location") and
// version ("pv"), and the library is
// <location>\<pv>\EBWebView\x64\EmbeddedBrowserWebView.dll. Without the key,
// the newest version folder of the default install folder is taken.
#include "shell/win32/win32_backend.hpp"  // windows.h first

#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <system_error>

namespace orvane::shell {

namespace {

constexpr wchar_t kClient[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring registry_string(HKEY root, const std::wstring& key, const wchar_t* name, DWORD flags) {
    DWORD size = 0;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size < sizeof(wchar_t)) {
        return {};
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | flags, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::filesystem::path client_library(const std::filesystem::path& version_folder) {
    return version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// "120.0.2210.91" as numbers, for ordering; empty when it is no version.
std::vector<unsigned long> version_numbers(const std::wstring& text) {
    std::vector<unsigned long> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(L'.', pos);
        if (end == std::wstring::npos) end = text.size();
        if (end == pos) return {};
        unsigned long n = 0;
        for (std::size_t i = pos; i < end; ++i) {
            if (text[i] < L'0' || text[i] > L'9') return {};
            n = n * 10 + static_cast<unsigned long>(text[i] - L'0');
        }
        out.push_back(n);
        pos = end + 1;
    }
    return out;
}

std::optional<std::filesystem::path> from_registry() {
    const std::wstring keys[][2] = {
        {L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\", L"machine"},
        {L"Software\\Microsoft\\EdgeUpdate\\Clients\\", L"user"},
    };
    for (const auto& k : keys) {
        const std::wstring key = k[0] + kClient;
        const bool machine = k[1] == L"machine";
        HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The updater is a 32-bit program: its machine key lives in the 32-bit view.
        const DWORD view = machine ? RRF_SUBKEY_WOW6432KEY : 0;
        const std::wstring location = registry_string(root, key, L"location", view);
        const std::wstring version = registry_string(root, key, L"pv", view);
        if (location.empty() || version_numbers(version).empty()) continue;
        auto lib = client_library(std::filesystem::path(location) / version);
        if (is_file(lib)) return lib;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> from_install_folder() {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &folder))) {
        ::CoTaskMemFree(folder);
        return std::nullopt;
    }
    std::filesystem::path app = std::filesystem::path(folder) / L"Microsoft" / L"EdgeWebView" / L"Application";
    ::CoTaskMemFree(folder);
    std::error_code ec;
    std::optional<std::filesystem::path> best;
    std::vector<unsigned long> best_version;
    for (const auto& entry : std::filesystem::directory_iterator(app, ec)) {
        auto v = version_numbers(entry.path().filename().wstring());
        if (v.empty() || !is_file(client_library(entry.path()))) continue;
        if (!best || v > best_version) {
            best = client_library(entry.path());
            best_version = v;
        }
    }
    return best;
}

}  // namespace

std::optional<WebView2Runtime> find_webview2_runtime() {
    if (auto exe = os::current_exe()) {
        auto loader = exe->parent_path() / L"WebView2Loader.dll";
        if (is_file(loader)) return WebView2Runtime{WebView2Runtime::Kind::loader, loader};
    }
    if (auto lib = from_registry()) return WebView2Runtime{WebView2Runtime::Kind::installed, *lib};
    if (auto lib = from_install_folder()) return WebView2Runtime{WebView2Runtime::Kind::installed, *lib};
    return std::nullopt;
}

std::wstring missing_runtime_message() {
    return L"未找到 Microsoft Edge WebView2 运行时，奥凡无法显示窗口。\n\n"
           L"请安装 WebView2 运行时（Evergreen 版），或把 WebView2Loader.dll 放在 orvane.exe 所在的文件夹中，"
           L"然后重新启动奥凡。";
}

std::wstring runtime_failure_message(std::uint32_t hresult) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08X", hresult);
    return std::wstring(L"WebView2 运行时未能创建奥凡的页面（错误 ") + code +
           L"）。\n\n请重新安装 WebView2 运行时（Evergreen 版），然后重新启动奥凡。";
}

}  // namespace orvane::shell
