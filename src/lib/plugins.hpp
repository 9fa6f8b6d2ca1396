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


}  // namespace korvale
