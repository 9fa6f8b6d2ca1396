/*
 * Answers the two plugin calls the web view can make here, reading a file and opening a URL, and
 * rejects other names as not found. Each call takes its argument, has it checked against the
 * plugin's global scope, and acts on the value that check returned. The read runs as a task on the
 * run-time with its file access on the blocking pool, while the URL is opened directly in the
 * caller's thread.
 */
#include "lib/plugins.hpp"

#include <cstdint>
#include <vector>

#include "common/regular_file.hpp"
#include "lib/command_args.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {
namespace {

Task<Answer> fs_read_file(App& app, Invocation inv, context::ScopeLists scope) {
    KV_CO_TRY(path, arg<std::string>(inv, "path"));
    KV_CO_TRY(allowed, context::check_fs_scope(scope, path));
    // The body reads the path returned by the scope check, not the one the caller sent, so what
    // was checked is what is opened.
    KV_BLOCKING(bytes, app.runtime(), "Task join error: ", [allowed]() -> Result<std::vector<std::uint8_t>> {
        auto read = read_regular_file(allowed);
        if (read) return std::move(read).value();
        return err("failed to open file at path: " + allowed + ": " + read.error().text);
    });
    if (!bytes) co_return err(bytes.error());
    if (!*bytes) co_return err(bytes->error());
    Json out = Json::array();
    // Bytes go out as a JSON array of numbers: the bytes FF 00 become [255,0].
    for (std::uint8_t c : bytes->value()) out.push_back(c);
    co_return Answer(std::move(out));
}

Task<void> run_fs_read_file(App& app, Invocation inv, context::ScopeLists scope) {
    // Kept aside because inv is moved into the read below.
    auto responder = inv.responder;
    auto answer = co_await fs_read_file(app, std::move(inv), std::move(scope));
    if (answer)
        responder->resolve(*answer);
    else
        responder->reject(answer.error());
}

}  // namespace

void answer_plugin_command(App& app, const context::PermissionAuthority& authority, Invocation inv) {
    // Stands in when the authority has no global scope for a plugin, so the check still runs,
    // against empty lists.
    static const context::ScopeLists kNone;
    if (inv.cmd == "plugin:fs|read_file") {
        const auto* scope = authority.global_scope("fs");
        auto responder = inv.responder;
        // The scope is copied into the task, which therefore does not depend on the authority
        // after this function returns.
        app.runtime().spawn(run_fs_read_file(app, std::move(inv), scope ? *scope : kNone),
                            [responder](std::exception_ptr e) { responder->reject(describe_exception(e)); });
        return;
    }
    if (inv.cmd == "plugin:opener|open_url") {
        auto url = arg<std::string>(inv, "url");
        if (!url) return inv.responder->reject(url.error());
        const auto* scope = authority.global_scope("opener");
        // The check must pass before the launcher is called; each failure on the way rejects the
        // call and returns, so it is answered once.
        auto allowed = context::check_url_scope(scope ? *scope : kNone, *url);
        if (!allowed) return inv.responder->reject(allowed.error());
        if (auto s = app.launcher().open_url(*allowed); !s) return inv.responder->reject(s.error());
        return inv.responder->resolve(nullptr);
    }
    inv.responder->reject(command_not_found_text(inv.cmd));
}

}  // namespace korvale
