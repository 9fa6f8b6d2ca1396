#include "context/permissions.hpp"

#include <filesystem>

#include "common/os_error.hpp"
#include "platform/paths.hpp"

namespace korvale::context {
namespace fs = std::filesystem;
namespace {

const char* const kPluginPrefix = "plugin:";

bool matches_context(const CommandGrant& g, const CallOrigin& origin) {
    if (g.context.remote != origin.remote) return false;
    return !origin.remote || glob_match(g.context.url_pattern, origin.url);
}

bool matches_caller(const CommandGrant& g, std::string_view window, std::string_view webview) {
    for (const auto& p : g.webviews)
        if (glob_match(p, webview)) return true;
    for (const auto& p : g.windows)
        if (glob_match(p, window)) return true;
    return false;
}

// Glob matching by backtracking over the last star. `segment` keeps "*" and
// "?" inside one path segment and lets "**" cross segments.
bool glob(std::string_view pattern, std::string_view text, bool segment) {
    size_t p = 0, t = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    bool star_crosses = false;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_crosses = !segment || (p + 1 < pattern.size() && pattern[p + 1] == '*');
            while (p < pattern.size() && pattern[p] == '*') ++p;
            star_p = p;
            star_t = t;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == text[t] || (pattern[p] == '?' && !(segment && text[t] == '/')))) {
            ++p;
            ++t;
            continue;
        }
        if (star_p != std::string_view::npos && (star_crosses || text[star_t] != '/')) {
            p = star_p;
            t = ++star_t;
            continue;
        }
        return false;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The folder a path variable stands for.
std::optional<fs::path> variable_folder(std::string_view name) {
    Result<fs::path> r = err("");
    if (name == "$APPDATA" || name == "$APPCONFIG")
        r = platform::paths::app_data_dir();
    else if (name == "$APPLOCALDATA" || name == "$APPCACHE")
        r = platform::paths::app_cache_dir();
    else if (name == "$APPLOG")
        r = platform::paths::app_log_dir();
    else
        return std::nullopt;
    if (!r) return std::nullopt;
    return fs::weakly_canonical(*r);
}

// "$APPDATA/**" -> "/home/u/.local/share/com.korvale.app/**"; nothing when the
// variable cannot be resolved.
std::optional<std::string> expand(const std::string& pattern) {
    if (pattern.empty() || pattern[0] != '$') return pattern;
    const auto slash = pattern.find('/');
    auto folder = variable_folder(std::string_view(pattern).substr(0, slash));
    if (!folder) return std::nullopt;
    return folder->string() + (slash == std::string::npos ? "" : pattern.substr(slash));
}

bool any_matches(const std::vector<Json>& list, const char* key, const std::string& text, bool path) {
    for (const auto& entry : list) {
        if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) continue;
        if (path) {
            auto pattern = expand(entry[key].get<std::string>());
            if (pattern && path_glob_match(*pattern, text)) return true;
        } else if (glob_match(entry[key].get<std::string>(), text)) {
            return true;
        }
    }
    return false;
}

CommandGrant main_window_grant() {
    CommandGrant g;
    g.windows = {"main"};
    return g;
}

}  // namespace

Result<std::string> check_fs_scope(const context::ScopeLists& scope, const std::string& path) {
    const fs::path p(path);
    bool traversal = false;
    for (const auto& part : p)
        if (part == "..") traversal = true;
    if (!p.is_absolute() || traversal) return err("forbidden path: " + path);
    // A path that cannot be resolved (a symlink loop, say) is judged as written.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(p, ec);
    const std::string resolved = ec ? p.lexically_normal().string() : canonical.string();
    if (!any_matches(scope.allow, "path", resolved, true) || any_matches(scope.deny, "path", resolved, true))
        return err("forbidden path: " + path);
    if (ec) return err("failed to open file at path: " + resolved + ": " + os_error_text(ec.value()));
    return resolved;
}

Result<std::string> check_url_scope(const context::ScopeLists& scope, const std::string& url) {
    // A scheme is a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string normal = url;
    const size_t colon = url.find(':');
    bool scheme = colon != std::string::npos && colon > 0 && alpha(url[0]);
    for (size_t i = 0; scheme && i < colon; ++i)
        scheme = alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' || url[i] == '-' || url[i] == '.';
    for (size_t i = 0; scheme && i < colon; ++i)
        if (url[i] >= 'A' && url[i] <= 'Z') normal[i] = static_cast<char>(url[i] - 'A' + 'a');
    if (!any_matches(scope.allow, "url", normal, false) || any_matches(scope.deny, "url", normal, false))
        return err("Not allowed to open url " + url);
    return normal;
}

bool glob_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, false); }
bool path_glob_match(std::string_view pattern, std::string_view path) { return glob(pattern, path, true); }

std::string not_allowed_text(std::string_view call) { return "Command " + std::string(call) + " not allowed by ACL"; }

std::optional<std::vector<CommandGrant>> PermissionAuthority::resolve(std::string_view call, std::string_view window,
                                                                      std::string_view webview,
                                                                      const CallOrigin& origin) const {
    if (auto d = denied.find(call); d != denied.end())
        for (const auto& g : d->second)
            if (matches_context(g, origin)) return std::nullopt;
    auto a = allowed.find(call);
    if (a == allowed.end()) return std::nullopt;
    std::vector<CommandGrant> kept;
    for (const auto& g : a->second)
        if (matches_context(g, origin) && matches_caller(g, window, webview)) kept.push_back(g);
    if (kept.empty()) return std::nullopt;
    return kept;
}

Result<std::vector<CommandGrant>> PermissionAuthority::admit(std::string_view call, std::string_view window,
                                                             std::string_view webview, const CallOrigin& origin) const {
    auto grants = resolve(call, window, webview, origin);
    const bool plugin_call = call.substr(0, 7) == kPluginPrefix;
    if (!grants) {
        if (plugin_call || app_permission) return err(not_allowed_text(call));
        return std::vector<CommandGrant>{};
    }
    return std::move(*grants);
}

const ScopeLists* PermissionAuthority::global_scope(std::string_view plugin) const {
    auto it = global_scopes.find(plugin);
    return it == global_scopes.end() ? nullptr : &it->second;
}

const ScopeLists* PermissionAuthority::command_scope(uint64_t id) const {
    auto it = command_scopes.find(id);
    return it == command_scopes.end() ? nullptr : &it->second;
}

PermissionAuthority build_permission_authority() {
    PermissionAuthority a;
    auto grant = [&a](const std::string& plugin, std::initializer_list<const char*> commands, int times = 1) {
        for (const char* c : commands) {
            auto& grants = a.allowed[std::string(kPluginPrefix) + plugin + "|" + c];
            for (int i = 0; i < times; ++i) grants.push_back(main_window_grant());
        }
    };
    grant("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
                  "shell_version"});
    grant("event", {"emit", "emit_to", "listen", "unlisten"});
    grant("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    grant("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                   "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                   "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                   "set_text", "text"});
    // The path part's default set is granted twice.
    grant("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
          2);
    grant("resources", {"close"});
    grant("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                   "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    grant("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    grant("window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                     "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                     "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                     "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                     "primary_monitor", "scale_factor", "theme", "title"});
    // File system: the read and write sets grant each command twice; the single
    // permissions add a third grant to six of them.
    grant("fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "read", "read_dir", "read_text_file",
                 "read_text_file_lines", "read_text_file_lines_next", "rename", "seek", "stat", "truncate", "unwatch",
                 "watch", "write_text_file"},
          2);
    grant("fs", {"mkdir", "open", "read_file", "remove", "write", "write_file"}, 3);
    grant("opener", {"open_url", "reveal_item_in_dir"});

    ScopeLists fs;
    auto path = [&fs](const char* p) { fs.allow.push_back(Json{{"path", p}}); };
    for (int i = 0; i < 2; ++i) {
        path("$APPDATA");
        path("$APPDATA/**");
    }
    for (int i = 0; i < 2; ++i) {
        for (const char* folder : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
            path(folder);
            path((std::string(folder) + "/**").c_str());
        }
    }
    a.global_scopes["fs"] = std::move(fs);
    ScopeLists opener;
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back(Json{{"url", url}});
    a.global_scopes["opener"] = std::move(opener);
    return a;
}

}  // namespace korvale::context
