// The application context: the fixed description of the program that the
// shell runs (identity, windows, assets, icon, permissions). Built once at
// start on a thread of its own; read-only afterwards.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/permissions.hpp"
#include "platform/window_spec.hpp"

namespace korvale::context {

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string executable;
};

struct SecuritySettings {
    bool content_security_policy = false;  // none: pages are served without one
    bool freeze_prototype = false;
    bool global_script_interface = false;  // no public global object in the pages
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowSpec> windows;  // created in this order
    std::string dev_url;       // the front end's development server
    std::string frontend_dist; // its build output, relative to the back end's folder
    SecuritySettings security;
};

struct Icon {
    int width = 0, height = 0;
    std::span<const unsigned char> rgba;  // straight alpha, rows top to bottom
};

struct ApplicationContext {
    AppConfig config;
    AssetProvider assets;
    Icon default_icon;
    PackageInfo package;
    PermissionAuthority authority;
    std::vector<std::string> plugin_global_scripts;  // none
};

// The year of the clock in local time, as the pages' own clock reads it.
int clock_year();
// The owner's copyright line that the splash shows (the About dialog says the same).
std::string copyright_notice(int year);
// A page as served: its empty year element, <time class="year"></time>, holds
// `year`. The splash page carries no script, so the year is filled in here.
std::string with_year(std::string page, int year);

// Builds the whole context. A broken fixed value is a fatal error.
ApplicationContext generate_application_context();

// Runs generate_application_context on a thread with an 8 MiB stack and waits
// for it. Fatal when the thread cannot be created.
ApplicationContext build_context_on_own_thread();

inline constexpr size_t kContextThreadStackBytes = 8 * 1024 * 1024;

}  // namespace korvale::context
