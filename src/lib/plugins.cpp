#include "lib/plugins.hpp"

#include <fstream>
#include <iterator>

#include "lib/command_args.hpp"
#include "lib/dispatcher.hpp"
#include "platform/paths.hpp"

namespace korvale {
namespace fs = std::filesystem;
namespace {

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
            if (pattern && context::path_glob_match(*pattern, text)) return true;
        } else if (context::glob_match(entry[key].get<std::string>(), text)) {
            return true;
        }
    }
    return false;
}

Task<Answer> fs_read_file(App& app, Invocation inv, context::ScopeLists scope) {
    KV_CO_TRY(path, arg<std::string>(inv, "path"));
    KV_CO_TRY(allowed, check_fs_scope(scope, path));
    KV_BLOCKING(bytes, app.runtime(), "Task join error: ", [allowed]() -> Result<std::string> {
        std::ifstream in(allowed, std::ios::binary);
        if (!in) return err("failed to open file at path: " + allowed);
        return std::string(std::istreambuf_iterator<char>(in), {});
    });
    if (!bytes) co_return err(bytes.error());
    if (!*bytes) co_return err(bytes->error());
    Json out = Json::array();
    for (unsigned char c : bytes->value()) out.push_back(c);
    co_return Answer(std::move(out));
}

Task<void> run_fs_read_file(App& app, Invocation inv, context::ScopeLists scope) {
    auto responder = inv.responder;
    auto answer = co_await fs_read_file(app, std::move(inv), std::move(scope));
    if (answer)
        responder->resolve(*answer);
    else
        responder->reject(answer.error());
}

}  // namespace

Result<std::string> check_fs_scope(const context::ScopeLists& scope, const std::string& path) {
    const fs::path p(path);
    bool traversal = false;
    for (const auto& part : p)
        if (part == "..") traversal = true;
    if (!p.is_absolute() || traversal) return err("forbidden path: " + path);
    const std::string resolved = fs::weakly_canonical(p).string();
    if (!any_matches(scope.allow, "path", resolved, true) || any_matches(scope.deny, "path", resolved, true))
        return err("forbidden path: " + path);
    return resolved;
}

Status check_url_scope(const context::ScopeLists& scope, const std::string& url) {
    if (!any_matches(scope.allow, "url", url, false) || any_matches(scope.deny, "url", url, false))
        return err("Not allowed to open url " + url);
    return {};
}

void answer_plugin_command(App& app, const context::PermissionAuthority& authority, Invocation inv) {
    static const context::ScopeLists kNone;
    if (inv.cmd == "plugin:fs|read_file") {
        const auto* scope = authority.global_scope("fs");
        auto responder = inv.responder;
        app.runtime().spawn(run_fs_read_file(app, std::move(inv), scope ? *scope : kNone),
                            [responder](std::exception_ptr e) { responder->reject(describe_exception(e)); });
        return;
    }
    if (inv.cmd == "plugin:opener|open_url") {
        auto url = arg<std::string>(inv, "url");
        if (!url) return inv.responder->reject(url.error());
        const auto* scope = authority.global_scope("opener");
        if (auto s = check_url_scope(scope ? *scope : kNone, *url); !s) return inv.responder->reject(s.error());
        if (auto s = app.launcher().open_url(*url); !s) return inv.responder->reject(s.error());
        return inv.responder->resolve(nullptr);
    }
    inv.responder->reject(command_not_found_text(inv.cmd));
}

}  // namespace korvale
