/*
 * Checks the permission authority from build_permission_authority() at three levels: its tables,
 * the decisions of admit(), and the plugin scopes that limit file paths and URLs. The table test
 * pins the exact counts, so a change of the granted capabilities shows here first. The admission
 * and scope tests then run lists of cases against a freshly built authority, and the glob test
 * covers the two matchers by themselves. Refusals are compared by their full text as well as by
 * the fact.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "context/permissions.hpp"
#include "support/temp_home.hpp"

using namespace korvale::context;

TEST(Permissions, AuthorityHoldsTheMainWindowCapabilityOnly) {
    const auto a = build_permission_authority();
    size_t grants = 0;
    for (const auto& [call, list] : a.allowed) {
        // rfind with start position 0 can match at the front only, so this is a prefix test: the
        // allowed table holds plugin calls and no application commands.
        EXPECT_EQ(call.rfind("plugin:", 0), 0u) << call;
        for (const auto& g : list) {
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << call;
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_id);
            EXPECT_FALSE(g.context.remote);
        }
        grants += list.size();
    }
    EXPECT_EQ(a.allowed.size(), 114u);
    // Several grants can stand behind one call: 152 grants over 114 calls, for example three for
    // plugin:fs|read_file and two for plugin:path|join.
    EXPECT_EQ(grants, 152u);
    EXPECT_TRUE(a.denied.empty());
    EXPECT_TRUE(a.command_scopes.empty());
    EXPECT_FALSE(a.app_permission);
    EXPECT_EQ(a.allowed.at("plugin:path|join").size(), 2u);
    EXPECT_EQ(a.allowed.at("plugin:fs|read_file").size(), 3u);
    EXPECT_EQ(a.allowed.at("plugin:fs|stat").size(), 2u);
    EXPECT_EQ(a.allowed.at("plugin:window|is_maximized").size(), 1u);
    for (const char* refused : {"plugin:window|set_size", "plugin:window|start_dragging", "plugin:window|close",
                                "plugin:dialog|confirm", "plugin:dialog|open"})
        EXPECT_EQ(a.allowed.count(refused), 0u) << refused;

    const auto* fs = a.global_scope("fs");
    ASSERT_NE(fs, nullptr);
    // Fatal, since entries up to index 23 are read next. The positions are checked as well, so the
    // order of the entries matters, and the same path may occur twice: entries 13 and 23 are
    // equal.
    ASSERT_EQ(fs->allow.size(), 24u);
    EXPECT_EQ(fs->allow[0], (korvale::Json{{"path", "$APPDATA"}}));
    EXPECT_EQ(fs->allow[3], (korvale::Json{{"path", "$APPDATA/**"}}));
    EXPECT_EQ(fs->allow[4], (korvale::Json{{"path", "$APPCONFIG"}}));
    EXPECT_EQ(fs->allow[13], (korvale::Json{{"path", "$APPLOG/**"}}));
    EXPECT_EQ(fs->allow[23], (korvale::Json{{"path", "$APPLOG/**"}}));
    EXPECT_TRUE(fs->deny.empty());
    const auto* opener = a.global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->allow.size(), 4u);
    EXPECT_EQ(opener->allow[0], (korvale::Json{{"url", "mailto:*"}}));
    // A name without a scope gives a null pointer, so callers have to test the result before they
    // use it.
    EXPECT_EQ(a.global_scope("__app-acl__"), nullptr);
}

TEST(Permissions, AdmissionByCallWindowAndOrigin) {
    const auto a = build_permission_authority();
    const CallOrigin local{}, remote{true, "https://example.com/"};
    const struct {
        const char* call;
        const char* window;
        CallOrigin origin;
        size_t grants;  // admitted with this many grants
        bool refused;
    } cases[] = {
        {"plugin:window|is_maximized", "main", local, 1, false},
        {"plugin:window|is_maximized", "splashscreen", local, 0, true},
        {"plugin:event|listen", "main", local, 1, false},
        {"plugin:event|listen", "splashscreen", local, 0, true},
        {"plugin:fs|read_file", "main", local, 3, false},  // admitted once, with all its grants
        {"plugin:window|set_size", "main", local, 0, true},
        {"plugin:window|start_dragging", "main", local, 0, true},
        {"plugin:dialog|confirm", "main", local, 0, true},
        {"plugin:window|is_maximized", "main", remote, 0, true},  // another origin in "main"
        {"plugin:window|is_maximized", "main2", local, 0, true},  // only the whole label matches
        {"plugin:window|is_maximized", "mainwindow", local, 0, true},
        {"plugin:window|is_maximized", "Main", local, 0, true},
        {"get_all_photos", "main", local, 0, false},  // application commands pass ungated
        {"set_complete", "splashscreen", local, 0, false},
        {"no_such_cmd", "splashscreen", local, 0, false},  // left to the dispatcher
    };
    // The window label also serves as the webview label. An ungated application command is
    // admitted with an empty grant list, so success with zero grants differs from a refusal, which
    // carries the error text.
    for (const auto& c : cases) {
        auto r = a.admit(c.call, c.window, c.window, c.origin);
        if (c.refused) {
            ASSERT_FALSE(r) << c.call << " " << c.window;
            EXPECT_EQ(r.error(), std::string("Command ") + c.call + " not allowed by ACL");
        } else {
            ASSERT_TRUE(r) << c.call << " " << c.window;
            EXPECT_EQ(r->size(), c.grants) << c.call;
        }
    }
}

TEST(Permissions, DeniedTableAndApplicationFlagWin) {
    auto a = build_permission_authority();
    // The allowed table still holds this call, and the same arguments are admitted in the test
    // above. One default grant in the denied table is enough to turn the answer round.
    a.denied["plugin:window|is_maximized"].push_back(CommandGrant{});
    EXPECT_FALSE(a.admit("plugin:window|is_maximized", "main", "main", {}));
    // With the flag set, application commands need a grant like plugin calls do. get_all_photos
    // has none, so it is now refused.
    a.app_permission = true;
    auto r = a.admit("get_all_photos", "main", "main", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command get_all_photos not allowed by ACL");
}

TEST(Permissions, GlobPatterns) {
    const struct {
        const char* pattern;
        const char* text;
        bool whole;  // glob_match
        bool path;   // path_glob_match
    } cases[] = {
        {"main", "main", true, true},
        {"main", "main2", false, false},
        {"main", "Main", false, false},
        {"m*", "main", true, true},
        {"m?in", "main", true, true},
        {"*", "", true, true},
        {"https://*", "https://example.com/a/b", true, false},
        {"mailto:*", "mailto:a@b.c", true, true},
        {"/data/app", "/data/app", true, true},
        {"/data/app/**", "/data/app/photos/a.jpg", true, true},
        {"/data/app/**", "/data/app", false, false},
        {"/data/app/*", "/data/app/photos/a.jpg", true, false},  // one segment only
        {"/data/app/*", "/data/app/a.jpg", true, true},
        {"/data/app/**", "/data/application/x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.whole) << c.pattern << " " << c.text;
        EXPECT_EQ(path_glob_match(c.pattern, c.text), c.path) << c.pattern << " " << c.text;
    }
}

TEST(PluginScopes, FileSystemReadsStayInTheApplicationFolders) {
    korvale::testing::TempHome home;
    // Only the folders are made. The photo and the log file named below do not exist, so a path is
    // judged without its file having to be there.
    std::filesystem::create_directories(home.root / "data/com.korvale.app/photos");
    std::filesystem::create_directories(home.root / "state/com.korvale.app/logs");
    const auto a = build_permission_authority();
    const auto& scope = *a.global_scope("fs");
    const std::string photo = home.path("data/com.korvale.app/photos/a.jpg");
    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {photo, true},
        {home.path("data/com.korvale.app"), true},
        {home.path("state/com.korvale.app/logs/x.log"), true},
        {home.path("data/other-app/a.jpg"), false},
        {home.path("data/com.korvale.app/../other-app/a.jpg"), false},  // no way out through ".."
        {home.path("data/com.korvale.application/a.jpg"), false},
        {"/etc/passwd", false},
        {"photos/a.jpg", false},  // relative
    };
    for (const auto& c : cases) {
        auto r = check_fs_scope(scope, c.path);
        EXPECT_EQ(static_cast<bool>(r), c.allowed) << c.path;
        if (!r) {
            EXPECT_EQ(r.error(), "forbidden path: " + c.path);
        }
    }
    // A link inside the folder that points outside is judged by its target.
    std::filesystem::create_symlink("/etc", home.path("data/com.korvale.app/etc-link"));
    // The path as written lies inside the data folder; its target /etc/passwd does not, and the
    // target decides.
    EXPECT_FALSE(check_fs_scope(scope, home.path("data/com.korvale.app/etc-link/passwd")));
    // A symlink loop is no exception: the system's text inside the folders, refused outside them.
    const std::string loop = home.path("data/com.korvale.app/loop"), outside = home.path("loop");
    // The link names itself as its target, so resolving it cannot end and the system reports error
    // 40, "Too many levels of symbolic links".
    std::filesystem::create_symlink(loop, loop);
    std::filesystem::create_symlink(outside, outside);
    for (const std::string& path : {loop, loop + "/a.jpg"})
        EXPECT_EQ(check_fs_scope(scope, path).error(),
                  "failed to open file at path: " + path + ": Too many levels of symbolic links (os error 40)");
    // Outside the folders the answer is the plain refusal, without the system's error text.
    EXPECT_EQ(check_fs_scope(scope, outside).error(), "forbidden path: " + outside);
}

TEST(PluginScopes, UrlOpenerAllowsWebMailAndPhoneAddressesOnly) {
    const auto a = build_permission_authority();
    const auto& scope = *a.global_scope("opener");
    const struct {
        const char* url;
        const char* opened;
    } allowed[] = {
        {"https://example.com/a?b", "https://example.com/a?b"},
        {"http://localhost:9181/", "http://localhost:9181/"},
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"tel:+123", "tel:+123"},
        {"HTTPS://example.org/Path", "https://example.org/Path"},  // schemes ignore case
        {"Mailto:A@B.c", "mailto:A@B.c"},
    };
    for (const auto& c : allowed) {
        auto r = check_url_scope(scope, c.url);
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(*r, c.opened);
    }
    // Beside the schemes that are not granted, these are near misses: one slash instead of two, a
    // leading space, and a scheme that starts with a digit. The error repeats the address just as
    // it was given.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "FILE:///etc/passwd", "HTTPS:/x",
                            " https://x", "1http://x"}) {
        auto r = check_url_scope(scope, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + bad);
    }
}
