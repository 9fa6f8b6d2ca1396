#include "context/context.hpp"

#include <pthread.h>

#include <charconv>
#include <ctime>
#include <optional>

#include "common/fatal.hpp"
#include "common/identity.hpp"

namespace korvale::context {
namespace {

std::optional<SemanticVersion> parse_version(std::string_view text) {
    SemanticVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        if (ec != std::errc() || next == p) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return v;
}

constexpr std::string_view kYearElement = "<time class=\"year\"></time>";

std::vector<platform::WindowSpec> window_definitions() {
    platform::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.title = kProductName;
    main.width = 1200;
    main.height = 800;
    main.min_width = 1200;
    main.min_height = 800;
    main.resizable = true;
    main.decorations = false;  // the page draws its own title bar
    main.visible = false;
    main.focus = true;

    platform::WindowSpec splash;
    splash.label = "splashscreen";
    splash.page = "/splashscreen.html";
    splash.title = kProductName;
    splash.width = 540;
    splash.height = 360;
    splash.resizable = false;
    splash.decorations = false;
    splash.always_on_top = true;
    splash.skip_taskbar = true;
    splash.visible = true;
    splash.focus = true;
    splash.splash_artwork = platform::SplashArtwork{"/logo.png", kProductName, std::string("Version ") + kVersion,
                                                    "Preparing your workspace...", copyright_notice(clock_year())};
    return {main, splash};
}

struct ThreadResult {
    std::optional<ApplicationContext> context;
};

void* context_thread_main(void* arg) {
    static_cast<ThreadResult*>(arg)->context.emplace(generate_application_context());
    return nullptr;
}

}  // namespace

int clock_year() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return 1970;
    return local.tm_year + 1900;
}

std::string copyright_notice(int year) {
    return "\u00a9 " + std::to_string(year) + " " + kProductName + ". All rights reserved.";
}

std::string with_year(std::string page, int year) {
    const auto at = page.find(kYearElement);
    if (at == std::string::npos) return page;
    page.insert(at + kYearElement.find("</time>"), std::to_string(year));
    return page;
}

ApplicationContext generate_application_context() {
    auto version = parse_version(kVersion);
    if (!version) fatal(std::string("the version is not a semantic version: ") + kVersion);

    AppConfig config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = kIdentifier;
    config.windows = window_definitions();
    config.dev_url = "http://localhost:1420";
    config.frontend_dist = "../dist";

    PackageInfo package;
    package.name = kProductName;
    package.version = *version;
    package.authors = "Korvale";
    package.description =
        "Transform your digital photos into stunning prints with Korvale - Print Omberl. Professional photo printing "
        "solution.";
    package.executable = "korvale";

    const auto icon = embedded_icon_rgba();
    if (icon.size() != size_t(kIconSize) * kIconSize * 4) fatal("the embedded window icon has the wrong size");

    return ApplicationContext{std::move(config), AssetProvider(embedded_asset_table()),
                              Icon{kIconSize, kIconSize, icon}, std::move(package), build_permission_authority(), {}};
}

ApplicationContext build_context_on_own_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStackBytes) != 0)
        fatal("unable to create thread with 8MiB stack");
    ThreadResult result;
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, context_thread_main, &result);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "korvale-context");
    pthread_join(thread, nullptr);
    if (!result.context) fatal("the generated application context failed during its creation");
    return std::move(*result.context);
}

}  // namespace korvale::context
