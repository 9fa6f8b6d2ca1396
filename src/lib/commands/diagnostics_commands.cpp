// get_debug_info and open_external_url.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/utf8.hpp"
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "photo_db/photo_files.hpp"
#include "platform/paths.hpp"

namespace korvale {

using namespace photo_db;

namespace {

namespace fs = std::filesystem;

// stat follows symbolic links, so a dangling link counts as absent. So does a path that can't be
// examined, for example for lack of search permission on a parent.
bool path_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

// Has external linkage, unlike the commands below, so other code can build the report without an
// invocation. A folder that doesn't resolve loses its whole group of lines instead of showing an
// error.
std::string build_debug_report() {
    std::string report;
    auto line = [&](const std::string& label, const std::string& value) { report += label + ": " + value + "\n"; };
    if (auto dir = platform::paths::app_data_dir()) {
        line("App Data Dir", utf8::path_text(*dir));
        line("App Data Dir exists", flag(path_exists(*dir)));
        static constexpr std::uint8_t kProbe[] = {'t', 'e', 's', 't'};
        // Writability is found by really writing four bytes, and only for the data folder. The
        // existence line comes first, so it describes the folder before this write.
        line("App Data Dir writable", flag(write_whole_file(*dir / ".test", kProbe).ok()));
    }
    if (auto dir = platform::paths::app_config_dir()) {
        line("App Config Dir", utf8::path_text(*dir));
        line("App Config Dir exists", flag(path_exists(*dir)));
    }
    if (auto dir = platform::paths::app_cache_dir()) {
        line("App Cache Dir", utf8::path_text(*dir));
        line("App Cache Dir exists", flag(path_exists(*dir)));
    }
    if (auto dir = platform::paths::app_log_dir()) {
        line("App Log Dir", utf8::path_text(*dir));
        line("App Log Dir exists", flag(path_exists(*dir)));
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // The line is left out when the working folder can't be read, for example after it was
    // deleted.
    if (!ec) line("Current Dir", utf8::path_text(cwd));
    line("OS", "windows");
    line("Arch", "x86_64");
    return report;
}

namespace {

// The answer is one JSON string with a line break after each entry, not an object.
Task<Answer> get_debug_info(App&, Invocation) { co_return Answer(Json(build_debug_report())); }

Task<Answer> open_external_url(App& app, Invocation inv) {
    KV_CO_TRY(url, arg<std::string>(inv, "url"));
    const bool http = url.size() >= 7 && url.compare(0, 7, "http://") == 0;
    const bool https = url.size() >= 8 && url.compare(0, 8, "https://") == 0;
    if (!http && !https) co_return err("URL must start with http:// or https://");
    auto opened = app.launcher().open_url(url);
    if (!opened) co_return err("Failed to open URL: " + opened.error());
    co_return null_answer();
}

}  // namespace

// Both commands are registered as tasks because they are coroutines, although neither of them
// waits for anything.
void add_diagnostics_commands(CommandTable& t) {
    t.add_task("get_debug_info", get_debug_info);
    t.add_task("open_external_url", open_external_url);
}

}  // namespace korvale
