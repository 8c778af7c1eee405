// A stand-in WebView2 runtime for the tests: a loader library (built as
// WebView2Loader.dll, and exporting the installed runtime's entry too) that
// implements the interfaces the backend declares, in their declared slots.
// It paints a solid colour where the page would be (green for the phone
// page, blue for any other) and writes what it is asked to a log, one line
// each, for the test to read: the file named by ORVANE_WEBVIEW2_STANDIN_LOG.
// A page it has "loaded" is handed to the test on standard output as
// "page <label> <url>", for a real browser to open.
//
// After each Navigate it plays what a page and the user might ask of a real
// web view and logs the backend's answers: the navigation itself, one to
// another origin, one to a dropped file, a new window, a permission and a
// download. Posting the registered message "OrvaneStandInDrop" to its view
// window drops the file named by ORVANE_WEBVIEW2_STANDIN_DROP as the system
// would: onto the web view when it takes external drops, else onto the
// nearest ancestor window that accepts files (WM_DROPFILES).
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/win32/webview2_api.hpp"

namespace wv2 = orvane::shell::wv2;

namespace {

// The first call only measures. Because the length is passed explicitly, n counts no terminator
// and the string is exactly n bytes long. Empty input returns early, since the API treats a zero
// length as an error.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The measuring call counts the terminating null and the second call doesn't, so the resize trims
// it: for "abc", n is 4 and the second call returns 3. An unset variable gives an empty string,
// which callers treat as "not configured".
std::wstring env(const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (!n) return {};
    std::wstring v(n, L'\0');
    v.resize(::GetEnvironmentVariableW(name, v.data(), n));
    return v;
}

// Opens, appends and closes for each line, so the log is complete up to the last event even while
// the program still runs. The share flags let the test read or delete the file at the same time.
// Fields within a line are separated by tabs: the label, the event, then its details. Without a
// configured path nothing is logged.
void log_line(const std::string& line) {
    const std::wstring path = env(L"ORVANE_WEBVIEW2_STANDIN_LOG");
    if (path.empty()) return;
    HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(f);
}

// Strings handed out through COM are freed by the receiver with CoTaskMemFree, so they have to
// come from the COM allocator and not from new. The extra element holds the terminator.
LPWSTR co_string(const std::wstring& s) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    std::copy(s.begin(), s.end(), out);
    out[s.size()] = L'\0';
    return out;
}

// IUnknown for one interface chain.
template <class Base>
class Object : public Base {
public:
    // Only the GUIDs' addresses are kept, so they must outlive the object. An empty list, as the
    // event arguments pass, leaves IUnknown as the one interface answered.
    explicit Object(std::initializer_list<const GUID*> iids) : iids_(iids) {}
    // Release deletes through this class, so the destructor must be virtual for WebView and
    // Controller to let go of their handlers and windows.
    virtual ~Object() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<Base*>(this);
        } else {
            // Every listed interface gets the same pointer. That works only while the list names
            // Base and the interfaces it extends, whose slots are the leading part of Base's
            // table.
            for (const GUID* g : iids_) {
                if (IsEqualIID(riid, *g)) *out = static_cast<Base*>(this);
            }
        }
        if (!*out) return E_NOINTERFACE;
        // The reference taken here belongs to the caller, who must release it.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

private:
    // A new object starts with one reference, owned by whoever created it. That is why code below
    // calls Release after handing an object to a handler: the object then lives on only if the
    // handler added a reference.
    std::atomic<ULONG> refs_{1};
    std::vector<const GUID*> iids_;
};

// Fills a slot the tests don't need. It returns E_NOTIMPL and leaves out parameters untouched. The
// slot's position comes from the base interface's declaration, not from the order here, and a slot
// left out would make the class abstract.
#define UNUSED_SLOT(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// ------------------------------------------------------------------ posting work

UINT drop_message() {
    // Windows gives every process that registers this name the same number, so a test in another
    // process can post it. The value is known only at run time.
    static const UINT m = ::RegisterWindowMessageW(L"OrvaneStandInDrop");
    return m;
}
// Private to the helper window; its LPARAM carries a heap-allocated function.
constexpr UINT kRun = WM_APP + 40;

// Runs a function later on the thread of `window` (as WebView2 completes its
// calls asynchronously).
void post_to(HWND window, std::function<void()> fn) {
    ::PostMessageW(window, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// Takes ownership of the function that post_to allocated: the unique_ptr frees it once it has run.
// Each posted message must therefore be handled exactly once.
LRESULT CALLBACK helper_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRun) {
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        (*fn)();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Created on first use and owned by the thread that makes that call. Posted work runs on that
// thread and only while it pumps messages, so the first call has to come from the thread that runs
// the message loop.
HWND helper_window() {
    static HWND h = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = helper_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"OrvaneStandInHelper";
        ::RegisterClassW(&wc);
        // A message-only window is never shown and gets no broadcasts, so apart from what post_to
        // sends it stays quiet.
        return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    }();
    return h;
}

// ------------------------------------------------------------------ settings

class Settings final : public Object<wv2::Settings> {
public:
    // Setters only log the requested value and store nothing, so a separate Settings object per
    // request behaves the same as a shared one.
    explicit Settings(std::string who) : Object({&wv2::IID_Settings}), who_(std::move(who)) {}
    UNUSED_SLOT(get_IsScriptEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put("scripts", v); }
    UNUSED_SLOT(get_IsWebMessageEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put("web-messages", v); }
    UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override { return put("script-dialogs", v); }
    UNUSED_SLOT(get_IsStatusBarEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put("status-bar", v); }
    UNUSED_SLOT(get_AreDevToolsEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put("dev-tools", v); }
    UNUSED_SLOT(get_AreDefaultContextMenusEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override { return put("context-menus", v); }
    UNUSED_SLOT(get_AreHostObjectsAllowed, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return put("host-objects", v); }
    UNUSED_SLOT(get_IsZoomControlEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put("zoom-control", v); }
    UNUSED_SLOT(get_IsBuiltInErrorPageEnabled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override { return put("error-page", v); }

private:
    // With the label "Main", turning the developer tools off logs "Main", "setting" and "dev-tools
    // 0", separated by tabs.
    HRESULT put(const char* name, BOOL v) {
        log_line(who_ + "\tsetting\t" + name + " " + (v ? "1" : "0"));
        return S_OK;
    }
    std::string who_;
};

// ------------------------------------------------------------------ event args

class NavArgs final : public Object<wv2::NavigationStartingArgs> {
public:
    // Carries one navigation to the backend's handler and brings the verdict back in cancel.
    explicit NavArgs(std::wstring uri) : Object({}), uri_(std::move(uri)) {}
    // Each call allocates a new copy, which the caller has to free.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(uri_);
        return S_OK;
    }
    UNUSED_SLOT(get_IsUserInitiated, BOOL*)
    UNUSED_SLOT(get_IsRedirected, BOOL*)
    UNUSED_SLOT(get_RequestHeaders, IUnknown**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* c) override {
        *c = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
        cancel = c;
        return S_OK;
    }
    // Public so that WebView::navigation can read it after the handler returns. It starts as
    // FALSE, so a handler that does nothing lets the navigation go on.
    BOOL cancel = FALSE;

private:
    std::wstring uri_;
};

// Records how the handler answers a request for a new window; WebView::play turns the two flags
// into one log word.
class NewWindowArgs final : public Object<wv2::NewWindowRequestedArgs> {
public:
    NewWindowArgs() : Object({}) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_string(L"http://127.0.0.1:1/popup.html");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(wv2::WebView* w) override {
        // Only whether a window was supplied matters here, so no reference to it is taken.
        new_window = w != nullptr;
        return S_OK;
    }
    UNUSED_SLOT(get_NewWindow, wv2::WebView**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
        handled = h;
        return S_OK;
    }
    BOOL handled = FALSE;
    bool new_window = false;
};

// Asks for one fixed permission and keeps the state the handler chooses.
class PermissionArgs final : public Object<wv2::PermissionRequestedArgs> {
public:
    PermissionArgs() : Object({}) {}
    UNUSED_SLOT(get_Uri, LPWSTR*)
    HRESULT STDMETHODCALLTYPE get_PermissionKind(int* k) override {
        *k = 1;  // the microphone
        return S_OK;
    }
    UNUSED_SLOT(get_IsUserInitiated, BOOL*)
    UNUSED_SLOT(get_State, wv2::PermissionState*)
    HRESULT STDMETHODCALLTYPE put_State(wv2::PermissionState s) override {
        state = s;
        return S_OK;
    }
    // Stays at the default when the handler sets nothing, and play then logs "not denied". Only an
    // explicit deny counts as a refusal.
    wv2::PermissionState state = wv2::kPermissionDefault;
};

// Keeps the handler's decision on a download; play judges it by cancel.
class DownloadArgs final : public Object<wv2::DownloadStartingArgs> {
public:
    DownloadArgs() : Object({}) {}
    UNUSED_SLOT(get_DownloadOperation, IUnknown**)
    UNUSED_SLOT(get_Cancel, BOOL*)
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
        cancel = c;
        return S_OK;
    }
    UNUSED_SLOT(get_ResultFilePath, LPWSTR*)
    UNUSED_SLOT(put_ResultFilePath, LPCWSTR)
    UNUSED_SLOT(get_Handled, BOOL*)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
        handled = h;
        return S_OK;
    }
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
};

// ------------------------------------------------------------------ the view

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Holds the backend's event handlers and replays a fixed series of events to them after each
// Navigate. Handlers are called from posted work, never from inside Navigate itself, so the
// backend sees them arrive later, as with a real web view.
class WebView final : public Object<wv2::WebView_4> {
public:
    // The window is borrowed: Controller creates and destroys it, and this class only sets its
    // colour and invalidates it.
    WebView(std::string who, HWND view)
        : Object({&wv2::IID_WebView, &wv2::IID_WebView_2, &wv2::IID_WebView_3, &wv2::IID_WebView_4}),
          who_(std::move(who)), view_(view) {}
    ~WebView() override {
        // Gives back the reference keep took for each registered handler. Slots never registered
        // are null.
        for (IUnknown* h : {static_cast<IUnknown*>(nav_), static_cast<IUnknown*>(windows_),
                            static_cast<IUnknown*>(permissions_), static_cast<IUnknown*>(downloads_)}) {
            if (h) h->Release();
        }
    }

    // The new object's first reference passes straight to the caller, so there is no AddRef here.
    HRESULT STDMETHODCALLTYPE get_Settings(wv2::Settings** s) override {
        *s = new Settings(who_);
        return S_OK;
    }
    UNUSED_SLOT(get_Source, LPWSTR*)
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // Copied because the caller's buffer need not exist any more when the posted work runs.
        const std::wstring u = uri;
        log_line(who_ + "\tnavigate\t" + narrow(u));
        // Keeps this object alive until the posted work has run, even if the backend drops its
        // last reference in between. The Release after play balances it and may delete the object,
        // so nothing may follow it.
        AddRef();
        post_to(helper_window(), [this, u] {
            play(u);
            Release();
        });
        return S_OK;
    }
    UNUSED_SLOT(NavigateToString, LPCWSTR)
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::NavigationStartingHandler* h,
                                                     wv2::EventRegistrationToken* t) override {
        return keep(nav_, h, t);
    }
    UNUSED_SLOT(remove_NavigationStarting, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_ContentLoading, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_ContentLoading, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_SourceChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_SourceChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_HistoryChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_HistoryChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_NavigationCompleted, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_NavigationCompleted, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_FrameNavigationStarting, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_FrameNavigationStarting, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_FrameNavigationCompleted, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_FrameNavigationCompleted, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_ScriptDialogOpening, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_ScriptDialogOpening, wv2::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(wv2::PermissionRequestedHandler* h,
                                                      wv2::EventRegistrationToken* t) override {
        return keep(permissions_, h, t);
    }
    UNUSED_SLOT(remove_PermissionRequested, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_ProcessFailed, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_ProcessFailed, wv2::EventRegistrationToken)
    UNUSED_SLOT(AddScriptToExecuteOnDocumentCreated, LPCWSTR, IUnknown*)
    UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    UNUSED_SLOT(ExecuteScript, LPCWSTR, IUnknown*)
    UNUSED_SLOT(CapturePreview, int, IUnknown*, IUnknown*)
    HRESULT STDMETHODCALLTYPE Reload() override {
        log_line(who_ + "\treload");
        return S_OK;
    }
    UNUSED_SLOT(PostWebMessageAsJson, LPCWSTR)
    UNUSED_SLOT(PostWebMessageAsString, LPCWSTR)
    UNUSED_SLOT(add_WebMessageReceived, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_WebMessageReceived, wv2::EventRegistrationToken)
    UNUSED_SLOT(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
    UNUSED_SLOT(get_BrowserProcessId, UINT32*)
    UNUSED_SLOT(get_CanGoBack, BOOL*)
    UNUSED_SLOT(get_CanGoForward, BOOL*)
    UNUSED_SLOT(GoBack)
    UNUSED_SLOT(GoForward)
    UNUSED_SLOT(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
    UNUSED_SLOT(Stop)
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::NewWindowRequestedHandler* h,
                                                     wv2::EventRegistrationToken* t) override {
        return keep(windows_, h, t);
    }
    UNUSED_SLOT(remove_NewWindowRequested, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_DocumentTitleChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_DocumentTitleChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(get_DocumentTitle, LPWSTR*)
    UNUSED_SLOT(AddHostObjectToScript, LPCWSTR, VARIANT*)
    UNUSED_SLOT(RemoveHostObjectFromScript, LPCWSTR)
    UNUSED_SLOT(OpenDevToolsWindow)
    UNUSED_SLOT(add_ContainsFullScreenElementChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_ContainsFullScreenElementChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(get_ContainsFullScreenElement, BOOL*)
    UNUSED_SLOT(add_WebResourceRequested, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_WebResourceRequested, wv2::EventRegistrationToken)
    UNUSED_SLOT(AddWebResourceRequestedFilter, LPCWSTR, int)
    UNUSED_SLOT(RemoveWebResourceRequestedFilter, LPCWSTR, int)
    UNUSED_SLOT(add_WindowCloseRequested, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_WindowCloseRequested, wv2::EventRegistrationToken)
    // ICoreWebView2_2
    UNUSED_SLOT(add_WebResourceResponseReceived, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_WebResourceResponseReceived, wv2::EventRegistrationToken)
    UNUSED_SLOT(NavigateWithWebResourceRequest, IUnknown*)
    UNUSED_SLOT(add_DOMContentLoaded, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_DOMContentLoaded, wv2::EventRegistrationToken)
    UNUSED_SLOT(get_CookieManager, IUnknown**)
    UNUSED_SLOT(get_Environment, wv2::Environment**)
    // ICoreWebView2_3
    UNUSED_SLOT(TrySuspend, IUnknown*)
    UNUSED_SLOT(Resume)
    UNUSED_SLOT(get_IsSuspended, BOOL*)
    UNUSED_SLOT(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
    UNUSED_SLOT(ClearVirtualHostNameToFolderMapping, LPCWSTR)
    // ICoreWebView2_4
    UNUSED_SLOT(add_FrameCreated, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_FrameCreated, wv2::EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(wv2::DownloadStartingHandler* h,
                                                   wv2::EventRegistrationToken* t) override {
        return keep(downloads_, h, t);
    }
    UNUSED_SLOT(remove_DownloadStarting, wv2::EventRegistrationToken)

    // A navigation the page or the user starts; true when the backend let it go on.
    bool navigation(const std::wstring& uri) {
        // With no handler registered nobody can refuse, so the navigation counts as allowed.
        if (!nav_) return true;
        auto* args = new NavArgs(uri);
        nav_->Invoke(this, args);
        // Read before the Release below, which frees the arguments unless the handler kept a
        // reference.
        const bool allowed = !args->cancel;
        args->Release();
        return allowed;
    }

    // Called by Controller::Close before it destroys the window. The backend may still hold this
    // object, and posted work may still run, so play checks for null before it touches the window.
    void set_closed() { view_ = nullptr; }

private:
    // Shared by all the add_ methods. Each event has a single slot, so registering again replaces
    // the earlier handler.
    template <class H>
    HRESULT keep(H*& slot, H* handler, wv2::EventRegistrationToken* token) {
        if (!handler) return E_INVALIDARG;
        if (slot) slot->Release();
        // The slot owns this reference until the handler is replaced or the view is destroyed.
        handler->AddRef();
        slot = handler;
        // One counter serves all events, so no two registrations on this view share a token; the
        // first gets 1.
        if (token) *token = ++tokens_;
        return S_OK;
    }

    // Runs the whole series in a fixed order and writes the "ready" line after all the others, so
    // a reader that has seen "ready" knows the earlier answers are in the log. Events without a
    // registered handler leave no line, except navigations, which are logged as allowed.
    void play(const std::wstring& uri) {
        const bool allowed = navigation(uri);
        log_line(who_ + "\tnavigation\t" + (allowed ? "allowed " : "refused ") + narrow(uri));
        // A refused page leaves the old colour in place. The window may also be gone, if the
        // controller was closed after Navigate was called.
        if (allowed && view_) {
            // The page "loads": its colour.
            ::SetWindowLongPtrW(view_, 0, uri.find(L"settings") != std::wstring::npos ? RGB(40, 90, 220) : RGB(40, 180, 90));
            ::InvalidateRect(view_, nullptr, TRUE);
        }
        // These two only probe the backend's answer. Even if allowed, they neither repaint the
        // view nor print a page line.
        for (const wchar_t* other : {L"https://example.com/", L"file:///C:/Users/me/app.apk"}) {
            log_line(who_ + "\tnavigation\t" + (navigation(other) ? "allowed " : "refused ") + narrow(other));
        }
        if (windows_) {
            auto* a = new NewWindowArgs();
            windows_->Invoke(this, a);
            // A refusal needs both parts: the handler marks the request as handled and supplies no
            // window. Anything else is logged as opened.
            log_line(who_ + "\tnew-window\t" + (a->handled && !a->new_window ? "refused" : "opened"));
            a->Release();
        }
        if (permissions_) {
            auto* a = new PermissionArgs();
            permissions_->Invoke(this, a);
            log_line(who_ + "\tpermission\t" + (a->state == wv2::kPermissionDeny ? "denied" : "not denied"));
            a->Release();
        }
        if (downloads_) {
            auto* a = new DownloadArgs();
            downloads_->Invoke(this, a);
            log_line(who_ + "\tdownload\t" + (a->cancel ? "cancelled" : "started"));
            a->Release();
        }
        // Carries the address if the page was let through and "-" if it was refused, so the line
        // appears either way.
        log_line(who_ + "\tready\t" + (allowed ? narrow(uri) : std::string("-")));
        if (allowed) print_page(narrow(uri));
    }

    // "page <label> <url>" on standard output, as the headless program
    // prints it: the label is the page's file name without ".html".
    static void print_page(const std::string& url) {
        // The search starts past "://" so that its slashes aren't taken for the end of the host.
        const auto host_end = url.find('/', url.find("://") + 3);
        // Starting at host_end skips the dots within the host name. With host_end at 11 and the
        // next dot at 17, the label is 17 - 11 - 1 = 5 characters from position 12, such as
        // "phone".
        const auto name_end = url.find_first_of(".?#", host_end);
        // An address with no path, or with no dot, query or fragment after the host, prints
        // nothing.
        if (host_end == std::string::npos || name_end == std::string::npos) return;
        const std::string line = "page " + url.substr(host_end + 1, name_end - host_end - 1) + " " + url + "\n";
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD written = 0;
        // The handle is null or invalid when the process has no standard output. Writing to it
        // directly avoids the C runtime's buffer, so the line reaches the test at once, with its
        // "\n" unchanged.
        if (out && out != INVALID_HANDLE_VALUE) ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    std::string who_;
    HWND view_;
    // Each handler pointer is null until registered and then holds one reference, taken in keep.
    wv2::NavigationStartingHandler* nav_ = nullptr;
    wv2::NewWindowRequestedHandler* windows_ = nullptr;
    wv2::PermissionRequestedHandler* permissions_ = nullptr;
    wv2::DownloadStartingHandler* downloads_ = nullptr;
    wv2::EventRegistrationToken tokens_ = 0;
};

// ------------------------------------------------------------------ the controller

class Controller final : public Object<wv2::Controller4> {
public:
    // The parent's title at this moment becomes the label of every log line from this controller,
    // its view and its settings. Changing the title later doesn't change the label.
    explicit Controller(HWND parent)
        : Object({&wv2::IID_Controller, &wv2::IID_Controller2, &wv2::IID_Controller3, &wv2::IID_Controller4}) {
        wchar_t title[256] = {};
        ::GetWindowTextW(parent, title, 256);
        who_ = narrow(title);
        // The static makes registration happen once per process, however many controllers are
        // created.
        static const ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = view_proc;
            // Room for two values per window: the colour at offset 0 and the Controller pointer at
            // offset sizeof(LONG_PTR). Windows zeroes both, so view_proc finds a null pointer in
            // messages sent during creation.
            wc.cbWndExtra = 2 * sizeof(LONG_PTR);
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = L"OrvaneStandInView";
            return ::RegisterClassW(&wc);
        }();
        (void)cls;
        // Starts hidden and with no size. It shows only after the backend has called put_Bounds
        // and put_IsVisible, so forgetting either leaves nothing to see.
        view_ = ::CreateWindowExW(0, L"OrvaneStandInView", title, WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
        ::SetWindowLongPtrW(view_, 0, RGB(128, 128, 128));
        ::SetWindowLongPtrW(view_, sizeof(LONG_PTR), reinterpret_cast<LONG_PTR>(this));
        web_ = new WebView(who_, view_);
        log_line(who_ + "\tcontroller");
    }
    ~Controller() override {
        // The web view may live on if the backend still holds a reference. The window is destroyed
        // here only if Close hasn't done so already.
        if (web_) web_->Release();
        if (view_) ::DestroyWindow(view_);
    }

    UNUSED_SLOT(get_IsVisible, BOOL*)
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        log_line(who_ + "\tvisible\t" + (v ? "1" : "0"));
        // SW_SHOWNA shows the view without activating it, so the focus stays where it was.
        if (view_) ::ShowWindow(view_, v ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    UNUSED_SLOT(get_Bounds, RECT*)
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        log_line(who_ + "\tbounds\t" + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                 std::to_string(r.right) + " " + std::to_string(r.bottom));
        // The rectangle holds edges, while MoveWindow wants a size: left 10 and right 110 give a
        // width of 100.
        if (view_) ::MoveWindow(view_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        return S_OK;
    }
    UNUSED_SLOT(get_ZoomFactor, double*)
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
        log_line(who_ + "\tzoom\t" + std::to_string(z));
        return S_OK;
    }
    UNUSED_SLOT(add_ZoomFactorChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_ZoomFactorChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(SetBoundsAndZoomFactor, RECT, double)
    HRESULT STDMETHODCALLTYPE MoveFocus(wv2::MoveFocusReason) override {
        log_line(who_ + "\tfocus");
        return S_OK;
    }
    UNUSED_SLOT(add_MoveFocusRequested, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_MoveFocusRequested, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_GotFocus, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_GotFocus, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_LostFocus, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_LostFocus, wv2::EventRegistrationToken)
    UNUSED_SLOT(add_AcceleratorKeyPressed, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_AcceleratorKeyPressed, wv2::EventRegistrationToken)
    UNUSED_SLOT(get_ParentWindow, HWND*)
    UNUSED_SLOT(put_ParentWindow, HWND)
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // Ends the window but not the object, which lives until its last Release. The web view is told
    // first so that it can't use a destroyed window. Clearing view_ turns later calls on bounds,
    // visibility and drops into no-ops and keeps the destructor from destroying it twice.
    HRESULT STDMETHODCALLTYPE Close() override {
        log_line(who_ + "\tclose");
        if (web_) web_->set_closed();
        if (view_) ::DestroyWindow(view_);
        view_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::WebView** w) override {
        if (!web_) return E_FAIL;
        // This reference is the caller's; the controller keeps its own.
        web_->AddRef();
        *w = web_;
        return S_OK;
    }
    UNUSED_SLOT(get_DefaultBackgroundColor, wv2::Color*)
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color c) override {
        log_line(who_ + "\tbackground\t" + std::to_string(c.A) + " " + std::to_string(c.R) + " " +
                 std::to_string(c.G) + " " + std::to_string(c.B));
        return S_OK;
    }
    UNUSED_SLOT(get_RasterizationScale, double*)
    UNUSED_SLOT(put_RasterizationScale, double)
    UNUSED_SLOT(get_ShouldDetectMonitorScaleChanges, BOOL*)
    UNUSED_SLOT(put_ShouldDetectMonitorScaleChanges, BOOL)
    UNUSED_SLOT(add_RasterizationScaleChanged, IUnknown*, wv2::EventRegistrationToken*)
    UNUSED_SLOT(remove_RasterizationScaleChanged, wv2::EventRegistrationToken)
    UNUSED_SLOT(get_BoundsMode, int*)
    UNUSED_SLOT(put_BoundsMode, int)
    UNUSED_SLOT(get_AllowExternalDrop, BOOL*)
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
        log_line(who_ + "\texternal-drop\t" + (v ? "1" : "0"));
        external_drop_ = v;
        return S_OK;
    }

    // The system's drop of a file onto the view.
    void drop() {
        // Read at each drop, so the file can change between drops. Without a file, or after Close,
        // the drop does nothing and logs nothing.
        const std::wstring path = env(L"ORVANE_WEBVIEW2_STANDIN_DROP");
        if (path.empty() || !view_) return;
        if (external_drop_) {
            // A web view that takes drops opens the file as a page.
            const std::wstring uri = L"file:///" + path;
            // The backend's navigation handler decides, just as for a page's own link. Only the
            // answer is logged; the view isn't repainted.
            log_line(who_ + "\tdrop\tweb view " + (web_->navigation(uri) ? "opened it" : "refused it"));
            return;
        }
        // Starts at the view's parent and climbs until a window carries the accept-files style. It
        // ends as null when no ancestor does.
        HWND target = ::GetParent(view_);
        while (target && !(::GetWindowLongW(target, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) target = ::GetParent(target);
        if (!target) {
            log_line(who_ + "\tdrop\tnobody");
            return;
        }
        // The block is the header, the path and two nulls: one ends the path and the other ends
        // the list of files. GHND zeroes the memory, so both nulls are already there. A path of 10
        // characters needs 12 wide characters, 24 bytes, after the header.
        HGLOBAL mem = ::GlobalAlloc(GHND, sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t));
        auto* df = static_cast<DROPFILES*>(::GlobalLock(mem));
        // The offset from the start of the block to the file list, which follows the header
        // directly.
        df->pFiles = sizeof(DROPFILES);
        // Client coordinates of the target, since the zeroed fNC field says the point isn't in
        // screen coordinates.
        df->pt = POINT{30, 40};
        // Marks the names as wide characters; otherwise the receiver would read the path as ANSI
        // text.
        df->fWide = TRUE;
        auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
        std::copy(path.begin(), path.end(), out);
        ::GlobalUnlock(mem);
        // The memory isn't freed here: it passes to the receiving window with the message, and
        // that window frees it with DragFinish.
        log_line(who_ + "\tdrop\twindow");
        ::PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);
    }

private:
    std::string who_;
    HWND view_ = nullptr;
    // One owned reference, released in the destructor and not in Close, so get_CoreWebView2 still
    // answers after closing.
    WebView* web_ = nullptr;
    // On from the start, so drops go to the web view until the backend turns this off. Only then
    // do they reach the parent windows.
    BOOL external_drop_ = TRUE;
};

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT.
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(hwnd, &ps);
        // Reads the colour kept in the window's first extra slot, so setting that slot and
        // invalidating the window is enough to change the page.
        HBRUSH b = ::CreateSolidBrush(static_cast<COLORREF>(::GetWindowLongPtrW(hwnd, 0)));
        RECT r;
        ::GetClientRect(hwnd, &r);
        ::FillRect(dc, &r, b);
        ::DeleteObject(b);
        ::EndPaint(hwnd, &ps);
        return 0;
    }
    // Reports the background as erased, since painting fills the whole client area anyway. This
    // avoids a flash of another colour.
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == drop_message()) {
        // The pointer is null while the window is being created and after WM_DESTROY, and the
        // message is then ignored.
        if (auto* c = reinterpret_cast<Controller*>(::GetWindowLongPtrW(hwnd, sizeof(LONG_PTR)))) c->drop();
        return 0;
    }
    // Cuts the link to the controller, so no later message to this window can reach it.
    if (msg == WM_DESTROY) ::SetWindowLongPtrW(hwnd, sizeof(LONG_PTR), 0);
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// ------------------------------------------------------------------ the environment

class Environment final : public Object<wv2::Environment> {
public:
    Environment() : Object({&wv2::IID_Environment}) {}
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, wv2::ControllerCompletedHandler* h) override {
        // Bad arguments are reported by the return value and the handler is not called. Once S_OK
        // is returned, the posted work reports the result through the handler.
        if (!h || !::IsWindow(parent)) return E_INVALIDARG;
        // The caller may release its handler as soon as this call returns, so the posted work
        // holds its own reference and releases it after the last use.
        h->AddRef();
        post_to(helper_window(), [parent, h] {
            // Checked again because the parent may have been destroyed while the work was waiting
            // in the queue.
            if (::IsWindow(parent)) {
                auto* c = new Controller(parent);
                h->Invoke(S_OK, c);
                // Gives up the creator's reference. A handler that didn't add its own loses the
                // controller here, and the child window with it.
                c->Release();
            } else {
                // The handler is still called, with an error and no controller, so the backend
                // isn't left waiting.
                h->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
            }
            h->Release();
        });
        return S_OK;
    }
};

// Both exported entries end here and differ only in the word they log. A return of S_OK means only
// that the request was accepted; success or failure arrives later through the handler.
HRESULT create_environment(const char* entry, LPCWSTR user_data, wv2::EnvironmentCompletedHandler* h) {
    if (!h) return E_POINTER;
    // The label is "-" because no window, and so no title, is known yet.
    log_line(std::string("-\tenvironment\t") + entry + " " + (user_data ? narrow(user_data) : std::string("-")));
    // ORVANE_WEBVIEW2_STANDIN_FAIL=environment: a runtime that cannot start.
    const bool failing = env(L"ORVANE_WEBVIEW2_STANDIN_FAIL") == L"environment";
    // Held until the posted work has called the handler; both branches release it once.
    h->AddRef();
    post_to(helper_window(), [h, failing] {
        if (failing) {
            // The simulated failure comes through the handler, after the call itself has
            // succeeded.
            h->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
            h->Release();
            return;
        }
        auto* e = new Environment();
        h->Invoke(S_OK, e);
        e->Release();
        h->Release();
    });
    return S_OK;
}

}  // namespace

// Exported with C linkage so that it can be looked up by its plain name. Of the arguments, only
// the user data folder and the handler are used.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR, LPCWSTR user_data, IUnknown*, wv2::EnvironmentCompletedHandler* handler) {
    return create_environment("loader", user_data, handler);
}

// Takes other leading arguments than the loader's entry but behaves the same. The word "installed"
// in the log shows which of the two the backend called.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL, int, LPCWSTR user_data, IUnknown*, wv2::EnvironmentCompletedHandler* handler) {
    return create_environment("installed", user_data, handler);
}
