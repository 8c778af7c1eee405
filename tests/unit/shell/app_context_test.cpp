// The application context: the phone window, product information, policy,
// default icon and page API script.
#include <gtest/gtest.h>

#include "shell/app_context.hpp"

using namespace orvane::shell;

namespace {

TEST(AppContext, ConfigurationAndProduct) {
    PageAssets assets;
    // The context keeps a pointer to these bytes, so they must outlive it; static storage sees to
    // that.
    static const std::uint8_t stored[] = {1, 2, 3};
    assets.entries.push_back({"/phone.html", stored, 9});
    auto ctx = build_app_context(assets);
    EXPECT_EQ(ctx.config.product_name, "奥凡");
    EXPECT_EQ(ctx.config.version, "0.2.0");
    EXPECT_EQ(ctx.config.identifier, "app.orvane.desktop");
    EXPECT_TRUE(ctx.config.global_page_api);
    EXPECT_EQ(ctx.config.frontend_dir, "ui");
    EXPECT_EQ(ctx.config.bundle_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
    EXPECT_EQ(ctx.product.name, "奥凡");
    // The product holds its version as an object and the configuration as plain text; both must
    // give the same string.
    EXPECT_EQ(ctx.product.version.text(), "0.2.0");
    EXPECT_EQ(ctx.product.crate_name, "orvane");
    EXPECT_TRUE(ctx.product.authors.empty());
    EXPECT_TRUE(ctx.product.description.empty());
    ASSERT_EQ(ctx.assets.entries.size(), 1u);
    EXPECT_EQ(ctx.assets.entries[0].compressed.data(), stored);  // referenced, not copied
    // Asserted, not just expected, because the next line indexes the first window.
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    EXPECT_EQ(ctx.config.windows[0].label, "phone");
}

TEST(AppContext, PhoneWindowDefinition) {
    auto w = phone_window_definition();
    EXPECT_EQ(w.label, "phone");
    EXPECT_EQ(w.page, "phone.html");
    EXPECT_EQ(w.title, "奥凡");
    EXPECT_EQ(w.size, (LogicalSize{342, 672}));
    EXPECT_EQ(w.min_size, (LogicalSize{180, 150}));
    // Neither a largest size nor a fixed position is set; the window is centred instead, as the
    // next check shows.
    EXPECT_FALSE(w.max_size);
    EXPECT_FALSE(w.position);
    // Flags are grouped by expected value: those joined with && must all be true, those joined
    // with || must all be false. A new flag belongs in the group that matches its default.
    EXPECT_TRUE(w.create_with_app && w.center && w.resizable && w.minimizable && w.closable);
    EXPECT_FALSE(w.maximizable || w.fullscreen || w.maximized);
    EXPECT_TRUE(w.focus && w.visible && w.transparent);
    EXPECT_FALSE(w.decorations || w.shadow || w.always_on_top || w.skip_taskbar || w.content_protected);
    EXPECT_EQ(w.theme, Theme::dark);
    EXPECT_TRUE(w.drag_drop && w.scripts);
    EXPECT_FALSE(w.zoom_hotkeys || w.incognito || w.browser_extensions);
    EXPECT_TRUE(w.icon.empty());
}

TEST(AppContext, DefaultWindowIconIsTheSixteenPixelImage) {
    // The icon does not depend on the pages, so an empty asset list is enough.
    auto icon = build_app_context({}).default_window_icon;
    ASSERT_EQ(icon.width, 16u);
    ASSERT_EQ(icon.height, 16u);
    // 16 x 16 pixels of 4 bytes each make 1024. The asserts come first because px indexes without
    // a check of its own.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // Rows are stored one after another, 4 bytes a pixel: px(1, 8) starts at (8 * 16 + 1) * 4 =
    // 516. Byte 0 is red and byte 3 alpha.
    auto px = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)]; };
    // Near-black square, light grey panel in the middle, opaque.
    EXPECT_LT(px(1, 8)[0], 40);
    EXPECT_EQ(px(1, 8)[3], 255);
    EXPECT_GT(px(8, 8)[0], 180);
    EXPECT_EQ(px(8, 8)[3], 255);
}

// Only searches the script's text and does not run it, so renaming one of these in the script
// fails here.
TEST(AppContext, PageApiScriptDefinesTheGlobalObject) {
    auto script = build_app_context({}).page_api_script;
    EXPECT_NE(script.find("'__ORVANE__'"), std::string_view::npos);
    for (auto name : {"invoke", "listen", "Channel", "onDragDropEvent", "__CHANNEL__:"}) {
        EXPECT_NE(script.find(name), std::string_view::npos) << name;
    }
}

}  // namespace
