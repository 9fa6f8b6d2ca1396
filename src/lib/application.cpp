/*
 * Assembles the desktop program and runs its window loop until the process ends. start_application
 * goes from platform services through managed states, context and the single-instance check to the
 * shell's options, then creates the windows and posts the setup hook. The shell's callbacks
 * capture the raw `app` and `ctx` pointers, which are never deleted, so they stay valid as long as
 * the process. An IPC request enters through `o.invoke`, goes to the plug-in handler or the
 * command dispatcher, and is answered through ReplyResponder.
 */
#include "lib/application.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/fatal.hpp"
#include "common/identity.hpp"
#include "common/log.hpp"
#include "common/os_error.hpp"
#include "context/context.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/plugins.hpp"
#include "lib/setup.hpp"
#include "platform/cups/cups_spooler.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace korvale {
namespace fs = std::filesystem;
namespace {

// Start options for tests only; the program itself takes nothing from its
// command line.
struct TestOptions {
    bool automation = false;       // --automation: WebKit's WebDriver may drive the web views
    std::optional<fs::path> asset_dir;  // --asset-dir DIR: pages from a folder instead of the built-in assets
};

// An unknown argument is skipped, and so is `--asset-dir` in last place, because no folder follows
// it. If the option is given twice, the later folder wins.
TestOptions read_test_options(int argc, char** argv) {
    TestOptions t;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--automation")
            t.automation = true;
        else if (a == "--asset-dir" && i + 1 < argc)
            t.asset_dir = fs::path(argv[++i]);
    }
    return t;
}

std::string user_agent() {
    return std::string("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                       "Version/18.0 Safari/605.1.15 Korvale/") +
           kVersion;
}

class ReplyResponder final : public Responder {
public:
    explicit ReplyResponder(std::function<void(bool, std::string)> reply) : reply_(std::move(reply)) {}

protected:
    void send(bool ok, std::string json_text) override { reply_(ok, std::move(json_text)); }

private:
    std::function<void(bool, std::string)> reply_;
};

platform::gtk::Asset to_asset(context::ServedAsset served) {
    return {std::move(served.bytes), std::string(served.type.mime), served.type.text};
}

// The same lookup as the built-in table, over files on disk (tests only).
std::optional<platform::gtk::Asset> asset_from_dir(const fs::path& dir, std::string_view request_path) {
    std::string_view rest = request_path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // All leading slashes are dropped and a single one put back: "about", "/about" and "//about"
    // become "/about", and an empty path becomes "/".
    const std::string path = "/" + std::string(rest);
    // The order matters. "/about" tries about, about.html and about/index.html, and only then the
    // top index.html, so an unknown path gets the start page when there is one.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        // The leading slash has to go: joining `dir` with an absolute path would discard `dir`.
        const fs::path file = dir / candidate.substr(1);
        // A candidate with a ".." component is passed over, while a name such as "a..b" is kept
        // because whole components are compared. The last candidate has no such component, so the
        // start page can still be served.
        bool inside = true;
        for (const auto& part : fs::path(candidate).relative_path())
            if (part == "..") inside = false;
        // With an error code, a failed file query just moves on to the next candidate instead of
        // throwing.
        std::error_code ec;
        if (!inside || !fs::is_regular_file(file, ec)) continue;
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const auto type = context::content_type_for(candidate);
        return platform::gtk::Asset{std::move(bytes), std::string(type.mime), type.text};
    }
    return std::nullopt;
}

// Why `dir` can neither be used nor created, judged by it or by its nearest
// existing parent; nothing when it can. Changes nothing on disk.
std::optional<std::string> unusable_folder(const fs::path& dir) {
    // Climbs to the nearest existing ancestor. If only /home/u exists and /home/u/a/b is asked
    // for, b and a both give ENOENT and /home/u is the folder judged.
    for (fs::path p = dir;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) {
            // Only "does not exist" climbs; another error, such as a parent that may not be
            // searched, is itself the reason. The has_relative_path test ends the climb at the
            // root or at an empty path, which are their own parents and would loop forever.
            if (errno == ENOENT && p.has_relative_path()) continue;
            return last_os_error_text();
        }
        // Matches what creating the folder would report: EEXIST when a non-folder stands at `dir`
        // itself, ENOTDIR when it stands higher up.
        if (!S_ISDIR(st.st_mode)) return os_error_text(p == dir ? EEXIST : ENOTDIR);
        // Adding an entry to a folder needs both write and search permission on it.
        if (::access(p.c_str(), W_OK | X_OK) != 0) return last_os_error_text();
        return std::nullopt;
    }
}

void on_second_instance(App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
    auto main = app.shell().window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->set_focus();
}

[[noreturn]] void exit_now(int code) {
    // _Exit runs no destructors or exit handlers and need not write out buffered stdio output, so
    // the streams are flushed first.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int start_application(int argc, char** argv) {
    const TestOptions test = read_test_options(argc, argv);

    // Plug-ins: the URL opener, the file dialogs and the shell (with its invoke key).
    platform::gtk::GtkShellOptions shell_options;
    shell_options.user_agent = user_agent();
    shell_options.launcher = platform::make_gio_launcher();
    shell_options.automation = test.automation;
#ifndef NDEBUG
    shell_options.developer_tools = true;
#endif
    auto shell = platform::gtk::make_gtk_shell(shell_options);
    Services services;
    services.shell = shell;
    // The shell and the commands share this one launcher object.
    services.launcher = shell_options.launcher;
    // A variable that is set but empty counts as unset, so the real dialogs are used.
    if (const char* script = std::getenv("KORVALE_DIALOG_SCRIPT"); script && *script)
        services.dialogs = platform::make_scripted_dialogs(script);
    else
        services.dialogs = platform::gtk::make_gtk_dialogs(shell);
    services.print = platform::print::make_cups_spooler();

    // Managed states, the setup hook and the dispatcher (installed below).
    auto* app = new App(services);  // lives until the process ends
    register_startup_states(*app);

    // The application context, on a thread of its own.
    auto* ctx = new context::ApplicationContext(context::build_context_on_own_thread());

    // Single instance: a later start hands over its arguments and ends here.
    std::unique_ptr<platform::InstanceGuard> guard;
    {
        platform::SecondStart self;
        std::error_code ec;
        // If the working folder can't be read, cwd stays empty and the start goes on.
        self.cwd = fs::current_path(ec).string();
        for (int i = 0; i < argc; ++i) self.args.emplace_back(argv[i]);
        auto dir = platform::paths::runtime_dir();
        if (!dir) {
            log::err("Warning: no folder for the single-instance guard: " + dir.error());
        } else {
            // The callback only posts to the shell and leaves the window work to the posted task.
            // It is registered before any window exists, which is harmless because
            // on_second_instance returns when it finds no "main" window. A failed check is logged
            // and the program runs without a guard; only a forwarded start ends here.
            auto check = platform::check_single_instance(*dir, kIdentifier, self, [app, shell](platform::SecondStart s) {
                shell->post([app, s = std::move(s)] { on_second_instance(*app, s.args, s.cwd); });
            });
            if (!check)
                log::err("Warning: single-instance guard unavailable: " + check.error());
            else if (check->forwarded)
                exit_now(0);
            else
                guard = std::move(check->guard);
        }
    }

    // Build the shell from the context.
    auto& o = shell->options();
    // `o` refers to the shell's own options, so these assignments must come before init() and
    // create_windows() below.
    o.windows = ctx->config.windows;
    for (auto& w : o.windows)
        if (w.label == "main") w.init_scripts.push_back(DISABLE_CONTEXT_MENU_SCRIPT);
    std::function<std::optional<platform::gtk::Asset>(std::string_view)> lookup;
    if (test.asset_dir) {
        lookup = [dir = *test.asset_dir](std::string_view path) { return asset_from_dir(dir, path); };
    } else {
        lookup = [ctx](std::string_view path) -> std::optional<platform::gtk::Asset> {
            auto served = ctx->assets.serve(path);
            if (!served) return std::nullopt;
            return to_asset(std::move(*served));
        };
    }
    // Pages show the year of the clock (the splash's copyright line).
    o.assets = [lookup = std::move(lookup)](std::string_view path) {
        // The year is read on each lookup, so a program left running over New Year serves the new
        // one. Only a type of exactly "text/html" is changed; one with a charset suffix would pass
        // through as it is.
        auto asset = lookup(path);
        if (asset && asset->mime == "text/html")
            asset->bytes = context::with_year(std::move(asset->bytes), context::clock_year());
        return asset;
    };
    // The result is the reason for refusal, so an empty optional means the call is admitted. The
    // origin's flag is the opposite of the caller's `local`.
    o.admit = [ctx](const platform::gtk::Caller& c) -> std::optional<std::string> {
        auto admitted = ctx->authority.admit(c.call, c.window, c.webview, context::CallOrigin{!c.local, std::string(c.url)});
        if (!admitted) return admitted.error();
        return std::nullopt;
    };
    o.invoke = [app, ctx](platform::gtk::IpcRequest request) {
        Invocation inv;
        inv.cmd = std::move(request.cmd);
        inv.args = std::move(request.args);
        inv.bytes_payload = request.bytes_payload;
        inv.webview = std::move(request.window);
        inv.responder = std::make_shared<ReplyResponder>(std::move(request.reply));
        // rfind from position 0 can match only at the start, which makes this a prefix test:
        // "plugin:x" goes to the plug-in handler, "my_plugin:x" to the dispatcher. Only the
        // plug-in route is given the authority.
        if (inv.cmd.rfind("plugin:", 0) == 0)
            answer_plugin_command(*app, ctx->authority, std::move(inv));
        else
            invoke_handler_entry(*app, std::move(inv));
    };
    o.icon_rgba = ctx->default_icon.rgba;
    o.icon_size = ctx->default_icon.width;
    if (auto data = platform::paths::app_data_dir()) {
        o.data_dir = *data / "webview";
        // A cache folder that can't be resolved is not reported; cache_dir just keeps its default.
        if (auto cache = platform::paths::app_cache_dir()) o.cache_dir = *cache / "webview";
        // The engine fails silently where it cannot write: say so once.
        if (auto why = unusable_folder(o.data_dir))
            log::err("Warning: web-view data is not kept: " + o.data_dir.string() + ": " + *why);
    } else {
        log::err("Warning: web-view data is not kept: " + data.error());
    }

    // A failure in either step is fatal, unlike the guard and data-folder problems above, which
    // only warn.
    if (auto s = shell->init(); !s) fatal("Failed to setup app: " + s.error());
    if (auto s = shell->create_windows(); !s) fatal("Failed to setup app: " + s.error());
    ctx->assets.setup();
    // Posted after the windows are created and before the loop starts, so the hook can look them
    // up.
    shell->post([app] { setup_application(*app); });

    const int code = shell->run();
    // The loop's result becomes the exit status. The App destructor does not run on this path, so
    // the worker threads are not shut down through it.
    exit_now(code);
}

}  // namespace korvale
