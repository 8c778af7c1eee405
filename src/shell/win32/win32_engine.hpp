// The Win32 backend of the window shell: real windows (frameless, layered,
// topmost, tool windows as configured), a notification-area icon, file drops
// through WM_DROPFILES, and the pages in WebView2 through COM declarations of
// our own (webview2_api.hpp). Public side: the factory, the runtime search and
// the program entry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "shell/engine.hpp"

namespace orvane::shell {

// Where the pages' WebView2 environment comes from.
struct WebView2Runtime {
    enum class Kind {
        // WebView2Loader.dll (its CreateCoreWebView2EnvironmentWithOptions).
        loader,
        // EmbeddedBrowserWebView.dll of an installed Evergreen runtime (its
        // CreateWebViewEnvironmentWithOptionsInternal), as the loader itself
        // would call it.
        installed,
    };
    Kind kind = Kind::loader;
    os::Path library;
};

// WebView2Loader.dll beside the program when it is there; otherwise the
// installed Evergreen runtime: the EdgeUpdate client key of the stable
// WebView2 runtime (HKLM 32-bit view, then HKCU) names its folder and
// version, else the newest version folder under
// %ProgramFiles(x86)%\Microsoft\EdgeWebView\Application. None when neither
// has a library that exists.
std::optional<WebView2Runtime> find_webview2_runtime();

struct Win32EngineOptions {
    // The pages' runtime; none: windows without a web view (the windows alone).
    std::optional<WebView2Runtime> runtime;
    // The WebView2 user-data folder (UTF-8); empty: the runtime's default.
    std::string user_data_dir;
    // Developer tools and the default context menu in the web views.
    bool developer_tools = false;
    // Called on the main thread when the runtime fails to make the
    // environment or a page's web view, with its HRESULT; none: a line on
    // standard error only.
    std::function<void(std::uint32_t hresult)> on_runtime_failure;
};

// Initialises COM (single-threaded apartment) on the calling thread, which
// becomes the main thread, and makes the process per-monitor DPI aware.
Result<std::unique_ptr<Engine>> make_win32_engine(Win32EngineOptions options = {});

// The Chinese text shown when no WebView2 runtime can be found, naming what
// is missing and where it is looked for.
std::wstring missing_runtime_message();
// The Chinese text shown when the runtime is there but fails to make the pages.
std::wstring runtime_failure_message(std::uint32_t hresult);

}  // namespace orvane::shell
