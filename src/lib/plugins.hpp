// The plug-in commands that reach the program once admitted: the file-system
// read and the URL opener, each checked against its scope.
#pragma once

#include <functional>
#include <string>

#include "context/permissions.hpp"
#include "lib/app.hpp"
#include "lib/invocation.hpp"

namespace korvale {

// Answers a "plugin:..." call; names it does not serve get "Command {name} not found".
void answer_plugin_command(App& app, const context::PermissionAuthority& authority, Invocation inv);

// The scope check of the file-system plug-in: the path itself when allowed,
// "forbidden path: {path}" otherwise.
Result<std::string> check_fs_scope(const context::ScopeLists& scope, const std::string& path);
// The scope check of the URL opener: "Not allowed to open url {url}" when refused.
Status check_url_scope(const context::ScopeLists& scope, const std::string& url);

}  // namespace korvale
