// Per-user folders. "Roaming" data lives in $XDG_DATA_HOME (default
// ~/.local/share), "local" data in $XDG_STATE_HOME (default ~/.local/state).
// Relative XDG values are ignored, as the XDG rules say.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace korvale::platform::paths {

Result<std::filesystem::path> roaming_app_data();
Result<std::filesystem::path> local_app_data();

// The application's folders, derived from the identifier.
Result<std::filesystem::path> app_data_dir();    // roaming / identifier
Result<std::filesystem::path> app_config_dir();  // same as app_data_dir
Result<std::filesystem::path> app_cache_dir();   // local / identifier
Result<std::filesystem::path> app_log_dir();     // cache / "logs"

// Folder for the single-instance lock and socket: $XDG_RUNTIME_DIR when it is
// the user's own and writable by nobody else, else a private 0700 folder
// under /tmp.
Result<std::filesystem::path> runtime_dir();

}  // namespace korvale::platform::paths
