// The pages in WebView2: one environment per process (its user-data folder in
// the data folder), one controller per window. Each page gets a transparent
// default background, the window's client area as bounds, no context menu,
// dev tools, zoom or status bar, and stays on the bridge's origin: other
// origins, new windows, downloads and permission requests are refused, and
// dropped files never reach the web view (the window takes them).
#include "shell/win32/win32_backend.hpp"  // windows.h first

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include "shell/win32/webview2_api.hpp"

namespace orvane::shell::win32b {

namespace {

// Hosts each window's page in WebView2, whose creation steps finish later through callbacks.
// Wv2Host loads the runtime on the first page and asks for one shared environment; pages asked for
// before it arrives wait in a list and are created when it does. A Page then asks for its
// controller, applies the bounds and visibility stored meanwhile, installs its settings and
// refusals, and only then navigates. The window owns a PageHandle, whose destruction closes the
// Page, while the creation callbacks hold weak references, so a late answer cannot revive a closed
// page. ComRef and Handler carry the COM reference counts.
template <class T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    // Takes over the reference the caller already holds, without AddRef. A pointer lent by a
    // callback therefore needs its own AddRef first, while one returned through an out parameter
    // is passed as it is.
    void reset(T* q = nullptr) {
        if (p) p->Release();
        p = q;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A handler object: IUnknown + Invoke, calling a function.
template <class Interface, const GUID& Iid, class A, class B>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(A, B)> fn) : fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // The object answers for IUnknown and its own handler interface; each successful answer
        // counts as a new reference the asker must release.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_ ? fn_(a, b) : S_OK; }

private:
    // Starts at 1 for the code that made the object with new. That code calls Release once it has
    // handed the handler over, so the handler lives as long as WebView2 keeps it, and is freed at
    // once when the call took no reference.
    std::atomic<ULONG> refs_{1};
    std::function<HRESULT(A, B)> fn_;
};

using EnvironmentDone = Handler<wv2::EnvironmentCompletedHandler, wv2::IID_EnvironmentCompletedHandler, HRESULT, wv2::Environment*>;
using ControllerDone = Handler<wv2::ControllerCompletedHandler, wv2::IID_ControllerCompletedHandler, HRESULT, wv2::Controller*>;
using NavigationStarting = Handler<wv2::NavigationStartingHandler, wv2::IID_NavigationStartingHandler, wv2::WebView*, wv2::NavigationStartingArgs*>;
using NewWindowRequested = Handler<wv2::NewWindowRequestedHandler, wv2::IID_NewWindowRequestedHandler, wv2::WebView*, wv2::NewWindowRequestedArgs*>;
using PermissionRequested = Handler<wv2::PermissionRequestedHandler, wv2::IID_PermissionRequestedHandler, wv2::WebView*, wv2::PermissionRequestedArgs*>;
using DownloadStarting = Handler<wv2::DownloadStartingHandler, wv2::IID_DownloadStartingHandler, wv2::WebView*, wv2::DownloadStartingArgs*>;

using Failure = std::function<void(std::uint32_t)>;

void log_failure(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "orvane: %s (HRESULT 0x%08lx)\n", what.c_str(), static_cast<unsigned long>(hr));
    std::fflush(stderr);
}

// A failure that leaves a window without its page: logged, then handed on.
void fail(const Failure& failure, const std::string& what, HRESULT hr) {
    log_failure(what, hr);
    if (failure) failure(static_cast<std::uint32_t>(hr));
}

// Takes ownership: WebView2 allocates the strings it returns with the COM allocator, and the
// caller has to free them. A null pointer gives an empty string.
std::string take_string(LPWSTR s) {
    if (!s) return {};
    std::string out = narrow(s);
    ::CoTaskMemFree(s);
    return out;
}

// One window's web view, from the controller's creation to its close.
class Page : public std::enable_shared_from_this<Page> {
public:
    Page(HWND parent, const WindowDefinition& def, std::string url, bool developer_tools, Failure failure)
        : parent_(parent), def_(def), url_(std::move(url)), origin_(url_origin(url_)), dev_(developer_tools),
          failure_(std::move(failure)) {}

    ~Page() { close(); }

    // Called with the shared environment, either at once or when it arrives. Both the request and
    // its answer can fail, and each is reported in its own place: here for a request that was
    // refused, in on_controller for one that ended badly.
    void create(wv2::Environment* env) {
        if (closed_) return;
        // The callback may come after the window is gone; a weak reference lets it find nothing
        // then, where a strong one would keep the Page alive.
        std::weak_ptr<Page> weak = weak_from_this();
        auto* done = new ControllerDone([weak](HRESULT hr, wv2::Controller* controller) -> HRESULT {
            if (auto self = weak.lock()) self->on_controller(hr, controller);
            return S_OK;
        });
        const HRESULT hr = env->CreateCoreWebView2Controller(parent_, done);
        done->Release();
        if (FAILED(hr)) fail(failure_, "cannot create the web view of `" + def_.label + "`", hr);
    }

    // Stored first because the controller may not exist yet; on_controller applies the last value.
    void set_bounds(const RECT& r) {
        bounds_ = r;
        if (controller_) controller_->put_Bounds(r);
    }
    void set_visible(bool v) {
        visible_ = v;
        if (controller_) controller_->put_IsVisible(v ? TRUE : FALSE);
    }
    void parent_moved() {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }
    void focus() {
        if (controller_) controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
    }
    // Goes back to the page's first address, not to wherever it has navigated since. Before the
    // web view exists there is nothing to do, as on_controller navigates anyway.
    void reload() {
        if (web_) web_->Navigate(widen(url_).c_str());
    }
    // Runs from the handle's destructor and again from the Page's own, so the second call has to
    // do nothing. The web view is released before its controller is closed, and closed_ is set
    // first so a controller still under way is refused.
    void close() {
        if (closed_) return;
        closed_ = true;
        web_.reset();
        if (controller_) controller_->Close();
        controller_.reset();
    }

private:
    void on_controller(HRESULT hr, wv2::Controller* controller) {
        // A controller that arrives after close() is shut at once, or it would stay in the parent
        // window without an owner.
        if (closed_) {
            if (SUCCEEDED(hr) && controller) controller->Close();
            return;
        }
        if (FAILED(hr) || !controller) {
            // A success code without a controller is turned into E_FAIL, so that the failure
            // callback is not handed a success value.
            fail(failure_, "the web view of `" + def_.label + "` was not created", FAILED(hr) ? hr : E_FAIL);
            return;
        }
        // The pointer is only lent for the length of the callback; this reference is the one
        // controller_ releases.
        controller->AddRef();
        controller_.reset(controller);

        // The window shows through where the page paints nothing.
        wv2::Controller2* c2 = nullptr;
        if (SUCCEEDED(controller->QueryInterface(wv2::IID_Controller2, reinterpret_cast<void**>(&c2))) && c2) {
            c2->put_DefaultBackgroundColor(wv2::Color{0, 0, 0, 0});
            c2->Release();
        }
        // A dropped file would otherwise open in the web view; the window's
        // WM_DROPFILES takes it instead.
        wv2::Controller4* c4 = nullptr;
        if (SUCCEEDED(controller->QueryInterface(wv2::IID_Controller4, reinterpret_cast<void**>(&c4))) && c4) {
            c4->put_AllowExternalDrop(FALSE);
            c4->Release();
        }
        controller->put_ZoomFactor(1.0);
        controller->put_Bounds(bounds_);
        controller->put_IsVisible(visible_ ? TRUE : FALSE);

        wv2::WebView* web = nullptr;
        if (FAILED(controller->get_CoreWebView2(&web)) || !web) {
            fail(failure_, "the web view of `" + def_.label + "` has no page", E_FAIL);
            return;
        }
        // get_CoreWebView2 has already counted this reference, so unlike the controller it needs
        // no AddRef.
        web_.reset(web);
        // Has to come before the first Navigate, so that the settings and the navigation check
        // apply to it too.
        configure();
        web_->Navigate(widen(url_).c_str());
    }

    void configure() {
        wv2::Settings* settings = nullptr;
        if (SUCCEEDED(web_->get_Settings(&settings)) && settings) {
            settings->put_IsScriptEnabled(def_.scripts ? TRUE : FALSE);
            settings->put_AreDefaultContextMenusEnabled(dev_ ? TRUE : FALSE);
            settings->put_AreDevToolsEnabled(dev_ ? TRUE : FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_AreHostObjectsAllowed(FALSE);
            settings->Release();
        }
        // One token serves for all registrations, each overwriting the last: the handlers are not
        // removed one by one but go with the web view.
        wv2::EventRegistrationToken token{};
        const std::string origin = origin_;
        auto* nav = new NavigationStarting([origin](wv2::WebView*, wv2::NavigationStartingArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            if (!navigation_allowed(take_string(uri), origin)) args->put_Cancel(TRUE);
            return S_OK;
        });
        web_->add_NavigationStarting(nav, &token);
        nav->Release();
        auto* windows = new NewWindowRequested([](wv2::WebView*, wv2::NewWindowRequestedArgs* args) -> HRESULT {
            // Handled without a new web view: nothing opens.
            args->put_Handled(TRUE);
            return S_OK;
        });
        web_->add_NewWindowRequested(windows, &token);
        windows->Release();
        // The pages ask for no permission (sound plays without one).
        auto* permissions = new PermissionRequested([](wv2::WebView*, wv2::PermissionRequestedArgs* args) -> HRESULT {
            args->put_State(wv2::kPermissionDeny);
            return S_OK;
        });
        web_->add_PermissionRequested(permissions, &token);
        permissions->Release();
        wv2::WebView_4* web4 = nullptr;
        if (SUCCEEDED(web_->QueryInterface(wv2::IID_WebView_4, reinterpret_cast<void**>(&web4))) && web4) {
            auto* downloads = new DownloadStarting([](wv2::WebView*, wv2::DownloadStartingArgs* args) -> HRESULT {
                args->put_Cancel(TRUE);
                args->put_Handled(TRUE);
                return S_OK;
            });
            web4->add_DownloadStarting(downloads, &token);
            downloads->Release();
            web4->Release();
        }
    }

    HWND parent_;
    WindowDefinition def_;
    std::string url_;
    std::string origin_;
    bool dev_;
    Failure failure_;
    RECT bounds_{};
    bool visible_ = false;
    bool closed_ = false;
    ComRef<wv2::Controller> controller_;
    ComRef<wv2::WebView> web_;
};

class PageHandle final : public PageView {
public:
    explicit PageHandle(std::shared_ptr<Page> page) : page_(std::move(page)) {}
    ~PageHandle() override { page_->close(); }
    void set_bounds(const RECT& client) override { page_->set_bounds(client); }
    void set_visible(bool visible) override { page_->set_visible(visible); }
    void parent_moved() override { page_->parent_moved(); }
    void focus() override { page_->focus(); }
    void reload() override { page_->reload(); }

private:
    std::shared_ptr<Page> page_;
};

// Must be owned by a shared_ptr, as make() arranges: weak_from_this() would otherwise be empty and
// the environment's answer would be dropped.
class Wv2Host final : public WebViewHost, public std::enable_shared_from_this<Wv2Host> {
public:
    explicit Wv2Host(Win32EngineOptions options) : options_(std::move(options)) {}
    ~Wv2Host() override {
        env_.reset();
        // The library stays loaded: the runtime's threads may still be in it.
    }

    std::unique_ptr<PageView> create_page(HWND parent, const WindowDefinition& def, const std::string& url) override {
        auto page = std::make_shared<Page>(parent, def, url, options_.developer_tools, options_.on_runtime_failure);
        if (env_) {
            page->create(env_.p);
        } else {
            // Queued before start(), so the page is in the list whenever the answer comes.
            waiting_.push_back(page);
            start();
        }
        return std::make_unique<PageHandle>(page);
    }

private:
    void start() {
        if (started_) return;
        // Set before the attempt: the runtime is asked once per host, and a failure is not tried
        // again for later pages.
        started_ = true;
        // Needs a runtime: a host made with options that have none must not reach this point.
        const WebView2Runtime& rt = *options_.runtime;
        HMODULE lib = ::LoadLibraryW(rt.library.wstring().c_str());
        if (!lib) {
            fail(options_.on_runtime_failure, "cannot load " + narrow(rt.library.wstring()),
                 HRESULT_FROM_WIN32(::GetLastError()));
            return;
        }
        std::weak_ptr<Wv2Host> weak = weak_from_this();
        auto* done = new EnvironmentDone([weak](HRESULT hr, wv2::Environment* env) -> HRESULT {
            if (auto self = weak.lock()) self->on_environment(hr, env);
            return S_OK;
        });
        const std::wstring data = widen(options_.user_data_dir);
        const wchar_t* data_arg = data.empty() ? nullptr : data.c_str();
        // Stays as it is when the library lacks the expected entry point, so that case is reported
        // as a failure as well.
        HRESULT hr = E_NOINTERFACE;
        if (rt.kind == WebView2Runtime::Kind::loader) {
            auto create = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
                reinterpret_cast<void*>(::GetProcAddress(lib, "CreateCoreWebView2EnvironmentWithOptions")));
            if (create) hr = create(nullptr, data_arg, nullptr, done);
        } else {
            auto create = reinterpret_cast<wv2::CreateEnvironmentInternal>(
                reinterpret_cast<void*>(::GetProcAddress(lib, "CreateWebViewEnvironmentWithOptionsInternal")));
            if (create) hr = create(TRUE, 0, data_arg, nullptr, done);
        }
        done->Release();
        if (FAILED(hr)) fail(options_.on_runtime_failure, "cannot create the WebView2 environment", hr);
    }

    void on_environment(HRESULT hr, wv2::Environment* env) {
        if (FAILED(hr) || !env) {
            fail(options_.on_runtime_failure, "the WebView2 environment was not created", FAILED(hr) ? hr : E_FAIL);
            return;
        }
        env->AddRef();
        env_.reset(env);
        // The list is emptied before the loop, and env_ is already set, so a create_page call
        // during it goes straight to the environment and does not change the list being walked.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& weak : waiting) {
            if (auto page = weak.lock()) page->create(env_.p);
        }
    }

    Win32EngineOptions options_;
    ComRef<wv2::Environment> env_;
    std::vector<std::weak_ptr<Page>> waiting_;
    bool started_ = false;
};

}  // namespace

// WebView2 reads the variable when an environment is created, so it is set before the host can ask
// for one. A value already present is kept, even an empty one: with a zero-length buffer the query
// returns the size needed, which is 1 for an empty value and 0 when the variable is absent.
std::shared_ptr<WebViewHost> WebViewHost::make(const Win32EngineOptions& options) {
    // Chromium's autoplay rule would keep the phone's sound silent until a click.
    if (!::GetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr, 0)) {
        ::SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--autoplay-policy=no-user-gesture-required");
    }
    return std::make_shared<Wv2Host>(options);
}

}  // namespace orvane::shell::win32b
