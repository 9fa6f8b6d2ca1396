/*
 * Builds the application context with build_context_on_own_thread() and compares it with fixed
 * values: identity, the two windows, packed assets and icon. Further checks cover the functions
 * that put a year into page text. The last test ties both together: the texts of the splash
 * artwork must be those of the splash page once its year is filled in. The tests share no state,
 * and each one that needs a context builds its own.
 */
#include <gtest/gtest.h>

#include "context/context.hpp"

using namespace korvale::context;

TEST(ApplicationContext, IdentityWindowsAndPackage) {
    const auto ctx = build_context_on_own_thread();
    EXPECT_EQ(ctx.config.product_name, "Korvale");
    EXPECT_EQ(ctx.config.version, "1.2.1");
    EXPECT_EQ(ctx.config.identifier, "com.korvale.app");
    EXPECT_EQ(ctx.package.version.major, 1u);
    EXPECT_EQ(ctx.package.version.minor, 2u);
    EXPECT_EQ(ctx.package.version.patch, 1u);
    EXPECT_EQ(ctx.package.executable, "korvale");
    EXPECT_FALSE(ctx.config.security.global_script_interface);
    EXPECT_TRUE(ctx.plugin_global_scripts.empty());

    // Fatal, because windows[0] and windows[1] are read below. The order counts too: main first,
    // splash second.
    ASSERT_EQ(ctx.config.windows.size(), 2u);
    const auto& main = ctx.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.title, "Korvale");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.min_width, 1200);
    EXPECT_EQ(main.min_height, 800);
    EXPECT_TRUE(main.center && main.resizable && main.focus && main.drag_drop);
    EXPECT_FALSE(main.decorations || main.visible || main.always_on_top || main.skip_taskbar || main.zoom_hotkeys);

    const auto& splash = ctx.config.windows[1];
    EXPECT_EQ(splash.label, "splashscreen");
    EXPECT_EQ(splash.page, "/splashscreen.html");
    EXPECT_EQ(splash.title, "Korvale");
    EXPECT_EQ(splash.width, 540);
    EXPECT_EQ(splash.height, 360);
    EXPECT_FALSE(splash.min_width);
    EXPECT_TRUE(splash.center && splash.visible && splash.always_on_top && splash.skip_taskbar && splash.focus);
    EXPECT_FALSE(splash.resizable || splash.decorations);

    // Both pages are in the packed assets; the splash shows the program's version.
    auto page = ctx.assets.get("/splashscreen.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Version 1.2.1"), std::string::npos);
    EXPECT_EQ(page->find("<script"), std::string::npos);
    EXPECT_TRUE(ctx.assets.get("/index.html"));
    EXPECT_TRUE(ctx.assets.get("/logo.png"));
    EXPECT_EQ(ctx.default_icon.width, 256);
    // Four bytes for each pixel: 256 * 256 * 4 = 262144.
    EXPECT_EQ(ctx.default_icon.rgba.size(), 256u * 256u * 4u);
}

TEST(ApplicationContext, PagesShowTheYearOfTheClock) {
    const struct {
        const char* page;
        const char* served;
    } cases[] = {
        {"<p>&copy; <time class=\"year\"></time> Korvale.</p>", "<p>&copy; <time class=\"year\">2031</time> Korvale.</p>"},
        {"<p>no year here</p>", "<p>no year here</p>"},
        {"<time class=\"year\">1999</time>", "<time class=\"year\">1999</time>"},  // only the empty element is filled
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(with_year(c.page, 2031), c.served) << c.page;
    EXPECT_EQ(copyright_notice(2031), "\u00a9 2031 Korvale. All rights reserved.");
    // A lower bound only, so the check keeps holding as the years pass.
    EXPECT_GE(clock_year(), 2025);
}

// The splash window draws the page's artwork until the page has drawn itself:
// the same logo and, once the page is served with the year, the same texts.
TEST(ApplicationContext, SplashArtworkIsThePagesOwn) {
    const auto ctx = build_context_on_own_thread();
    const auto& splash = ctx.config.windows[1];
    ASSERT_TRUE(splash.splash_artwork);
    EXPECT_FALSE(ctx.config.windows[0].splash_artwork);
    const auto& art = *splash.splash_artwork;
    EXPECT_EQ(art.logo, "/logo.png");
    EXPECT_TRUE(ctx.assets.get(art.logo));
    EXPECT_EQ(art.notice, copyright_notice(clock_year()));

    auto page = ctx.assets.get("/splashscreen.html");
    ASSERT_TRUE(page);
    std::string shown = with_year(*page, clock_year());
    // The page spells the sign as an entity, the notice holds the character itself. Each round
    // searches from the front again, and the loop ends because the replacement does not contain
    // the entity.
    for (size_t at; (at = shown.find("&copy;")) != std::string::npos;) shown.replace(at, 6, "\u00a9");
    // Taking out the 19 characters of the opening tag, then the 7 of the closing one, leaves the
    // year as plain text between its neighbours, so the notice can be found as one unbroken run.
    for (size_t at; (at = shown.find("<time class=\"year\">")) != std::string::npos;) shown.erase(at, 19);
    for (size_t at; (at = shown.find("</time>")) != std::string::npos;) shown.erase(at, 7);
    EXPECT_NE(page->find("src=\"/logo.png\""), std::string::npos);
    // The ">" and "<" around the text require it to fill an element exactly; a longer sentence
    // that merely contains it does not count.
    for (const auto& text : {art.title, art.version, art.tagline, art.notice})
        EXPECT_NE(shown.find(">" + text + "<"), std::string::npos) << text;
}
