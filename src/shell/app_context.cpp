/*
 * Fills in the fixed description the shell starts from and renders its content policy as header
 * text. build_app_context gathers the window definition, default policy, icon, page API script and
 * the caller's page assets into one value. The policy stays a structured list in config.csp, and
 * csp_header turns such a list into a string for one page, so hashes and the IPC origin enter only
 * at that point.
 */
#include "shell/app_context.hpp"

namespace orvane::shell {

// The pre-release part goes before the build part, and an empty part drops its sign too: {1, 2, 3,
// "rc.1", "5"} gives "1.2.3-rc.1+5", while {0, 2, 0} gives "0.2.0".
std::string SemVer::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

WindowDefinition phone_window_definition() {
    WindowDefinition w;
    w.label = "phone";
    w.page = "phone.html";
    w.title = "奥凡";
    w.size = {342, 672};
    w.min_size = LogicalSize{180, 150};
    w.create_with_app = true;
    w.center = true;
    w.resizable = true;
    w.maximizable = false;
    w.minimizable = true;
    w.closable = true;
    w.fullscreen = false;
    w.maximized = false;
    w.focus = true;
    w.visible = true;
    w.transparent = true;
    w.decorations = false;
    w.shadow = false;
    w.always_on_top = false;
    w.skip_taskbar = false;
    w.content_protected = false;
    w.theme = Theme::dark;
    w.drag_drop = true;
    w.zoom_hotkeys = false;
    w.incognito = false;
    w.browser_extensions = false;
    w.scripts = true;
    return w;
}

namespace {
// The flag is set on default-src and connect-src only, so csp_header adds the IPC sources to those
// two and leaves the image, style and script lists without them.
std::vector<CspDirective> default_policy() {
    return {
        {"default-src", {"'self'"}, true},
        {"img-src", {"'self'", "data:"}, false},
        {"style-src", {"'self'", "'unsafe-inline'"}, false},
        {"script-src", {"'self'"}, false},
        {"connect-src", {"'self'"}, true},
    };
}
}  // namespace

AppContext build_app_context(PageAssets assets) {
    AppContext ctx;
    ctx.config.product_name = "奥凡";
    ctx.config.version = "0.2.0";
    ctx.config.identifier = "app.orvane.desktop";
    ctx.config.windows = {phone_window_definition()};
    ctx.config.csp = default_policy();
    ctx.config.global_page_api = true;
    ctx.config.frontend_dir = "ui";
    ctx.config.bundle_icons = {"icons/icon.png", "icons/icon.ico"};

    ctx.product.name = "奥凡";
    // Holds the same version as the config.version string above; nothing derives one from the
    // other, so change both together.
    ctx.product.version = SemVer{0, 2, 0, {}, {}};
    ctx.product.crate_name = "orvane";

    ctx.default_window_icon = default_window_icon();
    ctx.assets = std::move(assets);
    ctx.page_api_script = page_api_script();
    return ctx;
}

AppContext context_thread_entry(PageAssets assets) { return build_app_context(std::move(assets)); }

std::string csp_header(const std::vector<CspDirective>& policy, std::string_view ipc_origin,
                       const PageAssets& assets, std::string_view page_key) {
    std::string out;
    for (const auto& d : policy) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
        if (d.ipc_sources) {
            out += " ";
            out += kIpcScheme;
            out += " ";
            out += ipc_origin;
        }
        // Matched by exact name: a policy without a script-src directive carries no hashes, even
        // when the assets hold some.
        if (d.name == "script-src") {
            for (const auto& h : assets.global_script_hashes) out += " " + h;
            // A page key with no entry adds nothing, leaving just the global hashes.
            if (auto it = assets.page_script_hashes.find(page_key); it != assets.page_script_hashes.end()) {
                for (const auto& h : it->second) out += " " + h;
            }
        }
    }
    return out;
}

}  // namespace orvane::shell
