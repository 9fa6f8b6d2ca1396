// Window and platform commands, answered inline on the event-loop thread.
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {
namespace {

constexpr const char* kMainWindow = "main";

// Turns a result without a value into an answer: null on success, the error text otherwise.
Answer status_answer(const Status& s) {
    if (!s) return err(s.error());
    return null_answer();
}

// The window is looked up on each call and a missing one becomes an error, so callers can use the
// pointer without a null check.
Result<std::shared_ptr<platform::Window>> main_window(App& app) {
    auto w = app.shell().window(kMainWindow);
    if (!w) return err("Main window not found");
    return w;
}

Answer get_current_platform(App&, const Invocation&) { return Answer(Json("windows")); }

Answer minimize_window(App& app, const Invocation&) {
    KV_TRY(w, main_window(app));
    return status_answer(w->minimize());
}

Answer toggle_maximize(App& app, const Invocation&) {
    // The state is read first, and if that fails the command answers the error and leaves the
    // window as it was.
    KV_TRY(w, main_window(app));
    KV_TRY(maximized, w->is_maximized());
    return status_answer(maximized ? w->unmaximize() : w->maximize());
}

Answer close_window(App& app, const Invocation&) {
    KV_TRY(w, main_window(app));
    return status_answer(w->close());
}

Answer set_window_decorations(App& app, const Invocation& inv) {
    // Acts on the window the call came from, not on the main one. The window is checked before the
    // argument, so an unknown window is reported even if decorations is missing too.
    auto w = app.shell().window(inv.webview);
    if (!w) return err("window not found");
    KV_TRY(decorations, arg<bool>(inv, "decorations"));
    return status_answer(w->set_decorations(decorations));
}

}  // namespace

void add_shell_commands(CommandTable& t) {
    t.add_inline("get_current_platform", get_current_platform);
    // A second name for the same body; both answer "windows".
    t.add_inline("get_platform_info", get_current_platform);
    t.add_inline("minimize_window", minimize_window);
    t.add_inline("toggle_maximize", toggle_maximize);
    t.add_inline("close_window", close_window);
    t.add_inline("set_window_decorations", set_window_decorations);
}

}  // namespace korvale
