// The web view of a window: one WebKitWebView per window, loading the page
// from the bridge and held to the bridge's origin.
#include <algorithm>
#include <cctype>

#include "shell/gtk/gtk_backend.hpp"

namespace orvane::shell::gtkb {

namespace {

// The origin that navigations are checked against. It is fixed when the view is made and owned by
// the view.
struct ViewData {
    std::string origin;
};

// TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default
// handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* view = static_cast<ViewData*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request without a URI is ignored like one outside the origin.
            if (uri && navigation_allowed(uri, view->origin)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Covers links that ask for a new window, whatever their address, even one within the
        // origin.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// No new windows, whatever asks for one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// TRUE keeps WebKit from showing its context menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

// Looks the feature up by its identifier at run time. An identifier this WebKit does not list
// changes nothing and raises no error.
void enable_feature(WebKitSettings* settings, WebKitFeatureList* features, std::string_view id) {
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* f = webkit_feature_list_get(features, i);
        if (id == webkit_feature_get_identifier(f)) {
            webkit_settings_set_feature_enabled(settings, f, TRUE);
            return;
        }
    }
}

}  // namespace

// Builds the view without loading anything; the window connects its own handlers first and then
// starts the load. The widget comes back with a floating reference, which the container it is
// added to takes over.
GtkWidget* make_web_view(EngineState& state, const WindowDefinition& def, const std::string& url) {
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings,
                 "enable-javascript", def.scripts ? TRUE : FALSE,
                 "media-playback-requires-user-gesture", FALSE,
                 "enable-media", TRUE,
                 "enable-mediasource", TRUE,
                 "enable-webaudio", TRUE,
                 "enable-webgl", TRUE,
                 "enable-developer-extras", state.options.developer_tools ? TRUE : FALSE,
                 "javascript-can-open-windows-automatically", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE,
                 "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE,
                 nullptr);
    // WebCodecs (H.264 through GStreamer's libav decoder) and WebGL, for the
    // phone's screen.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (std::string_view id : {"WebCodecsVideo", "WebCodecsAudio", "WebGL"}) enable_feature(settings, features, id);
    webkit_feature_list_unref(features);

    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The context and the policies can be given only at construction, so the view is made with
    // g_object_new instead of a plain constructor call.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context, "settings",
                                              settings, "website-policies", policies, nullptr));
    // The view holds its own references to both objects, so the ones from their creation are
    // released.
    g_object_unref(settings);
    g_object_unref(policies);

    // A web view paints an opaque background by default, which would hide the window's
    // transparency.
    if (def.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    auto* data = new ViewData{url_origin(url)};
    // Ties the data to the view, which frees it when it is finalised, so the decide-policy handler
    // can use the plain pointer.
    g_object_set_data_full(G_OBJECT(view), "orvane-view", data, [](gpointer p) { delete static_cast<ViewData*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return GTK_WIDGET(view);
}

}  // namespace orvane::shell::gtkb
