// orvane.exe: the program on Win32 windows with its pages in WebView2. Without
// a WebView2 runtime nothing starts: a message says what is missing and the
// program ends with the fatal-error code; a runtime that cannot make the
// pages ends it the same way, after its own message.
#include <windows.h>

#include <cstdio>

#include "main/data_root.hpp"
#include "main/program/program.hpp"
#include "pages/ui.hpp"
#include "shell/win32/win32_engine.hpp"

int main() {
    auto runtime = orvane::shell::find_webview2_runtime();
    if (!runtime) {
        std::fputs("orvane: no WebView2 runtime (WebView2Loader.dll beside the program, or an installed one)\n", stderr);
        std::fflush(stderr);
        ::MessageBoxW(nullptr, orvane::shell::missing_runtime_message().c_str(), L"奥凡", MB_OK | MB_ICONERROR);
        return 101;
    }
    return orvane::run_program(orvane::pages::ui(), [&runtime] {
        orvane::shell::Win32EngineOptions options;
        options.runtime = *runtime;
        // The web views keep their data in the program's data folder.
        if (auto root = orvane::choose_data_root()) options.user_data_dir = orvane::os::path_text(*root / "webview2");
        // Windows without pages are of no use: as fatal as a failed start.
        options.on_runtime_failure = [](std::uint32_t hresult) {
            ::MessageBoxW(nullptr, orvane::shell::runtime_failure_message(hresult).c_str(), L"奥凡", MB_OK | MB_ICONERROR);
            orvane::os::exit_process(101);
        };
        return orvane::shell::make_win32_engine(std::move(options));
    });
}
