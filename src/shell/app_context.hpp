// The application context: the constant description from which the shell
// builds the application (configuration, product information, default window
// icon, embedded pages, page API script). Made once at start-up by
// build_app_context and read-only from then on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/geometry.hpp"
#include "shell/page_assets.hpp"

namespace orvane::shell {

// RGBA, 8 bits a channel, rows from the top; pixels referenced in place.
struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool empty() const { return rgba.empty(); }
};

enum class Theme { system, light, dark };

// One window of the configuration (sizes in logical pixels).
struct WindowDefinition {
    std::string label;
    std::string page;   // page path relative to the page origin ("phone.html")
    std::string title;
    LogicalSize size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    std::optional<LogicalPosition> position;  // none: placed by the window system or centred
    bool create_with_app = true;  // created when the event loop is ready, before the setup hook
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    Theme theme = Theme::system;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool incognito = false;
    bool browser_extensions = false;
    bool scripts = true;
    Icon icon;  // empty: the default window icon
};

// One policy directive; `ipc_sources` appends the IPC scheme and the bridge's
// own origin after `sources`.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
    bool ipc_sources = false;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;
    std::vector<CspDirective> csp;
    bool global_page_api = true;
    std::string frontend_dir;               // build time only
    std::vector<std::string> bundle_icons;  // build time only
};

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    std::string text() const;
};

struct ProductInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // lower-case package name
};

struct AppContext {
    ShellConfig config;
    ProductInfo product;
    Icon default_window_icon;
    PageAssets assets;
    std::string_view page_api_script;
};

// The phone window: label "phone", page "phone.html", 342 x 672, at least
// 180 x 150, centred, frameless, transparent, not maximisable.
WindowDefinition phone_window_definition();

// Takes the page table the program carries and returns the complete context.
// Reads nothing and has no side effects.
AppContext build_app_context(PageAssets assets);

// Body of the start-up thread: the context from the asset set moved into it.
AppContext context_thread_entry(PageAssets assets);

// The Content-Security-Policy header text: the directives in order, the IPC
// scheme and `ipc_origin` where a directive asks for them, and script-src
// extended with the global script hashes and the page's own list.
std::string csp_header(const std::vector<CspDirective>& policy, std::string_view ipc_origin,
                       const PageAssets& assets, std::string_view page_key);

// The default window icon: the 16-pixel image of the application icon.
Icon default_window_icon();

// The page API script the bridge places into every page.
std::string_view page_api_script();

inline constexpr std::string_view kIpcScheme = "ipc:";

}  // namespace orvane::shell
