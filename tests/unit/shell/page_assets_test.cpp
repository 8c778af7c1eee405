// Page lookup, content types, placing the page API and the policy header.
#include <cstring>

#include <gtest/gtest.h>

#include "shell/app_context.hpp"

using namespace orvane::shell;

namespace {

// Checks how a requested path becomes a page from the built-in table and what is served with it. A
// path is resolved to a table key, the key's extension gives the content type, a script tag for
// the page API is placed in the HTML, and a policy header is built from the configuration, the
// socket origin and the script hashes. The functions are tested separately with small tables,
// whose entries carry a key and no content.
PageAssets table(std::initializer_list<std::string_view> keys) {
    PageAssets a;
    for (auto k : keys) a.entries.push_back(PageEntry{k, {}, 0});
    return a;
}

TEST(PageLookup, FollowsTheRetriesAndFindsNothingElse) {
    // Has no index page, so a path that matches nothing gives an empty result instead of a
    // fallback.
    auto eight = table({"/navigation.css", "/phone.css", "/phone.html", "/settings.css", "/settings.js",
                        "/settings.html", "/phone.js", "/license.txt"});
    struct Case {
        const char* path;
        const char* key;  // null: nothing
    };
    // A missing leading slash is added, a query is dropped and `.html` is tried after the bare
    // path. Case matters, and a trailing slash or `..` is not tidied away.
    const Case cases[] = {
        {"/phone.html", "/phone.html"},  {"/phone", "/phone.html"},     {"phone.css", "/phone.css"},
        {"/license.txt", "/license.txt"}, {"/phone.html?x=1", "/phone.html"}, {"/", nullptr},
        {"", nullptr},                    {"/index.html", nullptr},     {"/phone.htm", nullptr},
        {"/Phone.html", nullptr},         {"/phone.html/", nullptr},    {"/../phone.html", nullptr},
    };
    for (const auto& c : cases) {
        auto key = resolve_page_key(eight, c.path);
        if (c.key) EXPECT_EQ(key, std::optional<std::string>(c.key)) << c.path;
        else EXPECT_EQ(key, std::nullopt) << c.path;
    }
    auto with_index = table({"/index.html", "/docs/index.html", "/a.html"});
    EXPECT_EQ(resolve_page_key(with_index, "/"), "/index.html");
    // The table has neither `/docs` nor `/docs.html`, so the directory's own index is found before
    // the top-level one is used.
    EXPECT_EQ(resolve_page_key(with_index, "/docs"), "/docs/index.html");
    EXPECT_EQ(resolve_page_key(with_index, "/a"), "/a.html");
    EXPECT_EQ(resolve_page_key(with_index, "/elsewhere"), "/index.html");  // last, as "index.html"
}

TEST(PageLookup, ContentTypesFollowTheExtension) {
    EXPECT_EQ(content_type_for("/phone.html"), "text/html");
    EXPECT_EQ(content_type_for("/phone.css"), "text/css");
    EXPECT_EQ(content_type_for("/phone.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/license.txt"), "text/plain");
    EXPECT_EQ(content_type_for("/icon.png"), "application/octet-stream");
    // The name ends in `html` but has no dot, so it has no extension to go by.
    EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

TEST(PageApiPlacement, GoesFirstInTheHead) {
    const std::string tag = "<script src=\"/__orvane__/page-api.js\"></script>";
    struct Case {
        const char* html;
        const char* expected_prefix;  // text before the tag
    };
    // The tag goes after the opening head tag, whatever its case or attributes. Without a head it
    // follows the html tag, then the doctype, and otherwise it comes first. `<header>` must not be
    // taken for a head.
    const Case cases[] = {
        {"<!DOCTYPE html><html><head><script src=\"a.js\"></script></head></html>", "<!DOCTYPE html><html><head>"},
        {"<html lang=\"zh\"><HEAD class=\"x\"><meta charset=\"utf-8\"></HEAD></html>", "<html lang=\"zh\"><HEAD class=\"x\">"},
        {"<html><header></header><body></body></html>", "<html>"},
        {"<!doctype html><p>no head</p>", "<!doctype html>"},
        {"<p>fragment</p>", ""},
    };
    for (const auto& c : cases) {
        std::string out = inject_page_api(c.html);
        // The prefix is the start of the input, so its length is the insertion point; the rest of
        // the page must follow the tag unchanged.
        EXPECT_EQ(out, std::string(c.expected_prefix) + tag + std::string(c.html).substr(std::strlen(c.expected_prefix)))
            << c.html;
    }
}

TEST(Policy, DirectivesInOrderWithTheIpcOriginAndTheScriptHashes) {
    auto ctx = build_app_context(PageAssets{});
    const std::string ipc = "ws://127.0.0.1:41234";
    // The socket origin is added to both default-src and connect-src, next to `ipc:`; the other
    // directives stay as configured.
    EXPECT_EQ(csp_header(ctx.config.csp, ipc, ctx.assets, "/phone.html"),
              "default-src 'self' ipc: ws://127.0.0.1:41234; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: ws://127.0.0.1:41234");
    PageAssets hashed;
    hashed.global_script_hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    hashed.page_script_hashes["/settings.html"] = {"'sha256-CCC='"};
    // The closing semicolon in the searched text matters: it shows that the hash belonging to the
    // settings page is not added for the phone page.
    EXPECT_NE(csp_header(ctx.config.csp, ipc, hashed, "/phone.html").find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=';"),
              std::string::npos);
    EXPECT_NE(csp_header(ctx.config.csp, ipc, hashed, "/settings.html")
                  .find("script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC=';"),
              std::string::npos);
}

}  // namespace
