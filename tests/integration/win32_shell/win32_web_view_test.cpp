// The backend's WebView2 flow against the stand-in runtime (standin/, built
// as WebView2Loader.dll): one environment with the user-data folder, each
// page's controller with a transparent background, the window's client area
// as bounds (following resizes), its visibility, the settings, the bridge URL
// navigated and everything else refused, drops taken by the window and not
// by the web view; and the search for the runtime.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/wait_until.hpp"
#include "win32_app.hpp"

using namespace orvane::shell;
using namespace orvane::shell::win32_test;
using orvane::testing::wait_until;

namespace {

// A Linux path as wine's Windows side names it.
std::wstring wine_path(const std::string& unix_path) {
    std::wstring out = L"Z:";
    for (char c : unix_path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
}

std::wstring temp_folder(const wchar_t* name) {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    std::wstring dir = std::wstring(base) + name + L"-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

// The stand-in's log: lines of who, what and detail, separated by tabs.
class StandInLog {
public:
    StandInLog() : path_(temp_folder(L"orvane-standin") + L"\\log.txt") {
        ::DeleteFileW(path_.c_str());
        ::SetEnvironmentVariableW(L"ORVANE_WEBVIEW2_STANDIN_LOG", path_.c_str());
    }
    ~StandInLog() { ::SetEnvironmentVariableW(L"ORVANE_WEBVIEW2_STANDIN_LOG", nullptr); }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        HANDLE f = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return out;
        std::string text;
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
        ::CloseHandle(f);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The details of `who`'s lines of one kind, in order.
    std::vector<std::string> of(const std::string& who, const std::string& what) const {
        std::vector<std::string> out;
        const std::string prefix = who + "\t" + what;
        for (const auto& l : lines()) {
            if (l == prefix) out.emplace_back();
            else if (l.starts_with(prefix + "\t")) out.push_back(l.substr(prefix.size() + 1));
        }
        return out;
    }
    bool has(const std::string& who, const std::string& what, const std::string& detail) const {
        auto v = of(who, what);
        return std::find(v.begin(), v.end(), detail) != v.end();
    }

private:
    std::wstring path_;
};

const std::string kPhone = "奥凡";
const std::string kSettings = "奥凡 · 设置";

Win32EngineOptions standin_options(const std::wstring& user_data) {
    Win32EngineOptions o;
    o.runtime = WebView2Runtime{WebView2Runtime::Kind::loader,
                                std::filesystem::path(wine_path(ORVANE_STANDIN_DIR)) / L"WebView2Loader.dll"};
    o.user_data_dir = orvane::os::win32::narrow(user_data);
    return o;
}

}  // namespace

TEST(Win32WebView, PagesAreMadeAndHeldToTheBridgeOrigin) {
    StandInLog log;
    Journal journal;
    const std::wstring data = temp_folder(L"orvane-webview-data");
    run_app(
        journal,
        [&](const App& app) {
            auto phone = app.window("phone");
            auto settings = app.window("settings");
            ASSERT_TRUE(phone && settings);
            ASSERT_TRUE(wait_until([&] { return !log.of(kPhone, "ready").empty() && !log.of(kSettings, "ready").empty(); }))
                << "pages not loaded";
            // One environment for every page, in the user-data folder.
            EXPECT_EQ(log.of("-", "environment"),
                      (std::vector<std::string>{"loader " + orvane::os::win32::narrow(data)}));
            for (const auto& [who, window] : {std::pair{kPhone, *phone}, std::pair{kSettings, *settings}}) {
                SCOPED_TRACE(who);
                EXPECT_EQ(log.of(who, "background"), (std::vector<std::string>{"0 0 0 0"}));
                EXPECT_EQ(log.of(who, "external-drop"), (std::vector<std::string>{"0"}));
                for (const char* s : {"context-menus 0", "dev-tools 0", "zoom-control 0", "status-bar 0", "scripts 1"}) {
                    EXPECT_TRUE(log.has(who, "setting", s)) << s;
                }
                // The bridge URL with the window's token, and nothing else.
                EXPECT_EQ(log.of(who, "navigate"), (std::vector<std::string>{window.url()}));
                EXPECT_TRUE(log.has(who, "navigation", "allowed " + window.url()));
                EXPECT_TRUE(log.has(who, "navigation", "refused https://example.com/"));
                EXPECT_TRUE(log.has(who, "navigation", "refused file:///C:/Users/me/app.apk"));
                EXPECT_EQ(log.of(who, "new-window"), (std::vector<std::string>{"refused"}));
                EXPECT_EQ(log.of(who, "permission"), (std::vector<std::string>{"denied"}));
                EXPECT_EQ(log.of(who, "download"), (std::vector<std::string>{"cancelled"}));
                EXPECT_EQ(log.of(who, "ready"), (std::vector<std::string>{window.url()}));
                // Bounds: the client area, now.
                const PhysicalSize inner = window.inner_size().value();
                ASSERT_FALSE(log.of(who, "bounds").empty());
                EXPECT_EQ(log.of(who, "bounds").back(),
                          "0 0 " + std::to_string(inner.width) + " " + std::to_string(inner.height));
            }
            // Visibility follows the window's.
            EXPECT_EQ(log.of(kPhone, "visible").back(), "1");
            EXPECT_EQ(log.of(kSettings, "visible").back(), "0");
            ASSERT_TRUE(settings->show());
            ASSERT_TRUE(wait_until([&] { return log.of(kSettings, "visible").back() == "1"; }));
            ASSERT_TRUE(settings->hide());
            ASSERT_TRUE(wait_until([&] { return log.of(kSettings, "visible").back() == "0"; }));

            // Bounds follow a resize.
            ASSERT_TRUE(phone->set_inner_size(PhysicalSize{300, 500}));
            ASSERT_TRUE(wait_until([&] { return log.of(kPhone, "bounds").back() == "0 0 300 500"; }))
                << log.of(kPhone, "bounds").back();

            // A file dropped on the page goes to the window, as a drop event.
            ::SetEnvironmentVariableW(L"ORVANE_WEBVIEW2_STANDIN_DROP", L"C:\\apps\\游戏.apk");
            HWND view = ::FindWindowExW(find_window(kPhoneTitle), nullptr, L"OrvaneStandInView", nullptr);
            ASSERT_NE(view, nullptr);
            ::PostMessageW(view, ::RegisterWindowMessageW(L"OrvaneStandInDrop"), 0, 0);
            ASSERT_TRUE(wait_until([&] { return journal.read([](Journal& j) { return j.drops.size() == 2; }); }));
            EXPECT_EQ(log.of(kPhone, "drop"), (std::vector<std::string>{"window"}));
            auto drops = journal.read([](Journal& j) { return j.drops; });
            EXPECT_EQ(drops[1].kind, DragDropKind::drop);
            EXPECT_EQ(drops[1].paths, (std::vector<std::string>{"C:\\apps\\游戏.apk"}));

            // The page's URL for the browser side of the test.
            std::printf("page phone %s\n", phone->url().c_str());
        },
        standin_options(data));
    // Closing the windows closed their web views.
    EXPECT_EQ(log.of(kPhone, "close").size(), 1u);
}

// WebView2Loader.dll beside the program wins; without it the installed
// runtime is found through the EdgeUpdate client key (here the current
// user's) at <location>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll.
TEST(Win32WebView, TheInstalledRuntimeIsFoundThroughItsClientKey) {
    const wchar_t* key = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    // No loader beside the test program, and no key: what the machine has
    // installed, if anything, but never a library that is not there.
    if (auto none = find_webview2_runtime()) {
        EXPECT_TRUE(std::filesystem::exists(none->library));
    }

    const std::wstring root = temp_folder(L"orvane-evergreen");
    const std::wstring version = L"120.0.2210.91";
    const std::wstring folder = root + L"\\" + version + L"\\EBWebView\\x64";
    std::filesystem::create_directories(folder);
    const std::wstring lib = folder + L"\\EmbeddedBrowserWebView.dll";
    ASSERT_TRUE(::CopyFileW((wine_path(ORVANE_STANDIN_DIR) + L"\\WebView2Loader.dll").c_str(), lib.c_str(), FALSE));
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    auto set = [&](const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"location", root);
    set(L"pv", version);
    ::RegCloseKey(k);
    auto found = find_webview2_runtime();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, WebView2Runtime::Kind::installed);
    EXPECT_TRUE(std::filesystem::equivalent(found->library, lib));

    // The environment comes from that library's own entry.
    StandInLog log;
    Win32EngineOptions options;
    options.runtime = *found;
    Journal journal;
    run_app(journal, [&](const App&) {
        ASSERT_TRUE(wait_until([&] { return !log.of(kPhone, "ready").empty(); }));
        ASSERT_EQ(log.of("-", "environment").size(), 1u);
        EXPECT_TRUE(log.of("-", "environment")[0].starts_with("installed ")) << log.of("-", "environment")[0];
    }, options);
}
