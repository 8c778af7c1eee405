// win32_poke: what a user does to the Win32 program's windows, from another
// process (run under wine beside it), and what the test reads back:
//   style phone|settings   prints "visible style ex_style alpha" (hex; alpha -1 when not layered)
//   tray <message>         sends the tray icon's window a mouse message (decimal)
//   drop phone             drops the stand-in's file onto the phone page (ORVANE_WEBVIEW2_STANDIN_DROP)
//   message-box            prints the text of the program's message box, then presses OK
// Exit code 0 when it found what it was asked about, 1 when not.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// A top-level window of orvane.exe (test programs on the same desktop show
// windows of the same class and title).
HWND program_window(const wchar_t* window_class, const wchar_t* title) {
    struct Query {
        const wchar_t* window_class;
        const wchar_t* title;
        HWND found = nullptr;
    } query{window_class, title};
    ::EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* q = reinterpret_cast<Query*>(data);
            wchar_t cls[64] = {}, text[256] = {};
            ::GetClassNameW(w, cls, 64);
            ::GetWindowTextW(w, text, 256);
            if (std::wstring(cls) != q->window_class || std::wstring(text) != q->title) return TRUE;
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
            if (!process) return TRUE;
            wchar_t image[MAX_PATH] = {};
            DWORD size = MAX_PATH;
            const bool ok = ::QueryFullProcessImageNameW(process, 0, image, &size);
            ::CloseHandle(process);
            const std::wstring name(image, size);
            if (!ok || name.size() < 11 || _wcsicmp(name.c_str() + name.size() - 11, L"\\orvane.exe") != 0) return TRUE;
            q->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&query));
    return query.found;
}

const wchar_t* title_of(const char* label) {
    return std::string(label) == "settings" ? L"奥凡 · 设置" : L"奥凡";
}

std::string narrow(const std::wstring& w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string what = argv[1];
    if (what == "style" && argc == 3) {
        HWND w = program_window(L"OrvaneWindow", title_of(argv[2]));
        if (!w) return 1;
        BYTE alpha = 0;
        DWORD flags = 0;
        int a = ::GetLayeredWindowAttributes(w, nullptr, &alpha, &flags) && (flags & LWA_ALPHA) ? alpha : -1;
        std::printf("%d %lx %lx %d\n", ::IsWindowVisible(w) ? 1 : 0, static_cast<unsigned long>(::GetWindowLongW(w, GWL_STYLE)),
                    static_cast<unsigned long>(::GetWindowLongW(w, GWL_EXSTYLE)), a);
        return 0;
    }
    if (what == "tray" && argc == 3) {
        HWND w = program_window(L"OrvaneTray", L"main");
        if (!w) return 1;
        ::PostMessageW(w, WM_APP + 3, 1, static_cast<LPARAM>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (what == "drop" && argc == 3) {
        HWND view = ::FindWindowExW(program_window(L"OrvaneWindow", title_of(argv[2])), nullptr, L"OrvaneStandInView", nullptr);
        if (!view) return 1;
        ::PostMessageW(view, ::RegisterWindowMessageW(L"OrvaneStandInDrop"), 0, 0);
        return 0;
    }
    if (what == "message-box") {
        HWND box = program_window(L"#32770", L"奥凡");
        if (!box) return 1;
        std::wstring text;
        for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
            wchar_t cls[32] = {};
            ::GetClassNameW(c, cls, 32);
            if (std::wstring(cls) != L"Static") continue;
            wchar_t buf[1024] = {};
            DWORD_PTR got = 0;
            ::SendMessageTimeoutW(c, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 10000, &got);
            text += buf;
        }
        std::printf("%s\n", narrow(text).c_str());
        std::fflush(stdout);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        return 0;
    }
    return 2;
}
