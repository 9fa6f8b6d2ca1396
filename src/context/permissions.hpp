// Which shell and plug-in commands a page may call, and the scopes that the
// file-system and URL-opening plug-ins enforce. Fixed data, built at start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvale::context {

struct ExecutionContext {
    bool remote = false;
    std::string url_pattern;  // remote only
};

struct CommandGrant {
    std::optional<uint64_t> scope_id;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over webview labels
    ExecutionContext context;
};

struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// The page that makes a call.
struct CallOrigin {
    bool remote = false;
    std::string url;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

class PermissionAuthority {
public:
    CommandTable allowed;
    CommandTable denied;
    std::map<uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
    // When set, the application's own commands need a grant too.
    bool app_permission = false;

    // The grants that let this caller make the call, or nothing.
    std::optional<std::vector<CommandGrant>> resolve(std::string_view call, std::string_view window,
                                                     std::string_view webview, const CallOrigin& origin) const;
    // Admission by the IPC entry: the matching grants (none for an ungated
    // application command), or the refusal text.
    Result<std::vector<CommandGrant>> admit(std::string_view call, std::string_view window, std::string_view webview,
                                            const CallOrigin& origin) const;
    const ScopeLists* global_scope(std::string_view plugin) const;
    const ScopeLists* command_scope(uint64_t id) const;
};

// The authority of this program: the main window's capability only.
PermissionAuthority build_permission_authority();

// "Command {call} not allowed by ACL"
std::string not_allowed_text(std::string_view call);

// The file-system plug-in's check: the resolved path when the scope allows
// it, "forbidden path: {path}" otherwise (relative paths and ".." included);
// a path the scope allows that cannot be resolved fails with the system's text.
// Path variables ("$APPDATA", ...) stand for the application's folders.
Result<std::string> check_fs_scope(const ScopeLists& scope, const std::string& path);
// The URL opener's check: the address to open, its scheme in lower case
// (schemes ignore case), or "Not allowed to open url {url}" when refused.
Result<std::string> check_url_scope(const ScopeLists& scope, const std::string& url);

// Whole-text glob, case-sensitive: "*" any run of characters, "?" one.
bool glob_match(std::string_view pattern, std::string_view text);
// Path glob: "*" and "?" stay within one path segment, "**" spans segments.
bool path_glob_match(std::string_view pattern, std::string_view path);

}  // namespace korvale::context
