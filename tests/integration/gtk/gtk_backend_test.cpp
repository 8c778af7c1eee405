// The GTK backend's pure decisions: which navigations a web view may make,
// which dropped URIs become file paths and where pages are painted.
#include <gtest/gtest.h>

#include "shell/gtk/gtk_backend.hpp"

using namespace orvane::shell::gtkb;

TEST(GtkWebView, NavigationStaysInsideThePageOrigin) {
    const std::string origin = "http://127.0.0.1:41234";
    const struct {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:41234/phone.html#k=abc", true},
        {"http://127.0.0.1:41234/settings.html", true},
        {"http://127.0.0.1:41234", true},
        {"http://127.0.0.1:41234?x=1", true},
        {"HTTP://127.0.0.1:41234/phone.html", true},
        {"http://127.0.0.1:41235/phone.html", false},   // another port
        {"http://127.0.0.1/phone.html", false},         // default port
        {"https://127.0.0.1:41234/phone.html", false},  // another scheme
        {"http://localhost:41234/phone.html", false},
        {"http://127.0.0.1:41234@evil.example/", false},
        {"http://127.0.0.1:412345/", false},
        {"file:///tmp/app.apk", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri, origin), c.allowed) << c.uri;
    EXPECT_FALSE(navigation_allowed("http://127.0.0.1:41234/phone.html", ""));
    EXPECT_EQ(url_origin("http://127.0.0.1:41234/phone.html#k=1"), origin);
    EXPECT_EQ(url_origin("phone.html"), "");
}

TEST(GtkEngine, PagesArePaintedOnTheCpuWithoutAGpuRenderNode) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, true},                              // no /dev/dri at all
        {{"card0", "by-path"}, true},            // display only, no render node
        {{"by-path", "card0", "renderD128"}, false},
        {{"renderD129"}, false},
    };
    for (const auto& [entries, cpu] : cases) EXPECT_EQ(paint_on_cpu(entries), cpu) << entries.size();
}

TEST(GtkDrops, LocalPathsFromAnUriList) {
    const struct {
        const char* list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a.apk\r\n", {"/tmp/a.apk"}},
        {"file:///tmp/a.apk\r\nfile:///tmp/b%20c.apk\r\n", {"/tmp/a.apk", "/tmp/b c.apk"}},
        {"file:///tmp/%E4%B8%80.apk\n", {"/tmp/一.apk"}},
        {"# a comment\r\nfile:///tmp/a.apk", {"/tmp/a.apk"}},
        {"http://example.invalid/a.apk\r\nfile:///tmp/a.apk\r\n", {"/tmp/a.apk"}},
        {"file://remotehost/tmp/a.apk\r\n", {}},
        {"", {}},
        {"\r\n\r\n", {}},
        {"not a uri\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}
