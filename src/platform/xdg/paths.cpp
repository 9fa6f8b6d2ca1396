/*
 * Finds the folders for the app's data, cache, logs and runtime files from the XDG variables, with
 * fallbacks under HOME or /tmp. The data, config, cache and log functions build on xdg(), append
 * kIdentifier and pass its error up unchanged; they create nothing on disk. runtime_dir() stands
 * apart: it needs no HOME, checks who can write to the folder, and makes its fallback folder
 * itself.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/identity.hpp"
#include "common/os_error.hpp"

namespace korvale::platform::paths {
namespace fs = std::filesystem;
namespace {

Result<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0' || h[0] != '/') return err("The home folder is not set (HOME)");
    return fs::path(h);
}

Result<fs::path> xdg(const char* variable, const char* fallback_under_home) {
    const char* v = std::getenv(variable);
    // A relative or empty value counts as unset, so the fallback is used.
    if (v != nullptr && v[0] == '/') return fs::path(v);
    auto h = home();
    if (!h) return err(std::move(h).error());
    return *h / fallback_under_home;
}

}  // namespace

Result<fs::path> roaming_app_data() { return xdg("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> local_app_data() { return xdg("XDG_STATE_HOME", ".local/state"); }

Result<fs::path> app_data_dir() {
    auto r = roaming_app_data();
    if (!r) return r;
    return *r / kIdentifier;
}
Result<fs::path> app_config_dir() { return app_data_dir(); }
Result<fs::path> app_cache_dir() {
    auto r = local_app_data();
    if (!r) return r;
    return *r / kIdentifier;
}
Result<fs::path> app_log_dir() {
    auto r = app_cache_dir();
    if (!r) return r;
    return *r / "logs";
}

namespace {

// A folder only this user can change: a directory (not a link) owned by the
// user that neither group nor others may write to.
bool private_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

Result<fs::path> runtime_dir() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v != nullptr && v[0] == '/') {
        struct stat st {};
        if (::stat(v, &st) == 0 && private_folder(st)) return fs::path(v);
    }
    fs::path dir = fs::path("/tmp") / ("korvale-" + std::to_string(::geteuid()));
    // A folder that already exists is accepted here; the checks below decide whether it is used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error_text());
    struct stat st {};
    // lstat describes a link itself, so private_folder refuses a link here even if it leads to a
    // directory.
    if (::lstat(dir.c_str(), &st) != 0) return err(last_os_error_text());
    // Stricter than private_folder: mode 0755 passes there but is refused here.
    if (!private_folder(st) || (st.st_mode & 077) != 0) return err("Unsafe runtime folder " + dir.string());
    return dir;
}

}  // namespace korvale::platform::paths
