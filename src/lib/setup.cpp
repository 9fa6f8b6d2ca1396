/*
 * Moves the user from the splash window to the main window once both the front end and the back
 * end have reported. The flags live in SetupState under its mutex. setup_application, the
 * set_complete command and the fallback timer can each start the move, and whichever sets
 * splash_close_started first is the one that does. Control then runs through
 * schedule_splash_close, a delay if the splash has been up too briefly, close_splash_screen and
 * the fade-out task. register_startup_states has to come first, since setup_application stops
 * early when it finds no SetupState.
 */
#include "lib/setup.hpp"

#include "http_server/running_server.hpp"

#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"

namespace korvale {

const char* const DISABLE_CONTEXT_MENU_SCRIPT =
    "(function () {\n"
    "  // Right-click menus and the start of a text selection are suppressed;\n"
    "  // text fields keep their own selection (select-all, typing over).\n"
    "  document.addEventListener('contextmenu', function (event) {\n"
    "    event.preventDefault();\n"
    "    return false;\n"
    "  }, { capture: true });\n"
    "  document.addEventListener('selectstart', function (event) {\n"
    "    var node = event.target;\n"
    "    var element = node instanceof Element ? node : node && node.parentElement;\n"
    "    if (element && element.closest('input, textarea, [contenteditable]:not([contenteditable=\"false\"])')) return true;\n"
    "    event.preventDefault();\n"
    "    return false;\n"
    "  }, { capture: true });\n"
    "})();\n";

const char* const SPLASH_FADE_OUT_SCRIPT = "document.documentElement.classList.add('korvale-splash-fade-out');";

namespace {

constexpr const char* kMain = "main";
constexpr const char* kSplash = "splashscreen";

std::shared_ptr<SetupState> setup_state(App& app) { return app.states().get<SetupState>(); }

}  // namespace

void register_startup_states(App& app, SplashTimings timings) {
    auto setup = std::make_shared<SetupState>();
    setup->timings = timings;
    // The minimum splash time is counted from here, not from the moment a window appears.
    setup->started_at = std::chrono::steady_clock::now();
    app.states().manage_at_assembly(std::move(setup));
    app.states().manage_at_assembly(std::make_shared<http_server::ServerSlot>());
}

void setup_application(App& app) {
    if (auto splash = app.shell().window(kSplash)) {
        (void)splash->show();
        (void)splash->set_focus();
    }
    // DISABLE_CONTEXT_MENU_SCRIPT runs in every page of "main" at document
    // start (a script of the window's definition), so nothing is evaluated here.
    if (auto main = app.shell().window(kMain)) (void)main->hide();
    auto state = setup_state(app);
    if (!state) return;
    bool start = false;
    std::chrono::steady_clock::time_point started_at;
    {
        // The lock covers just the decision. The window calls and the spawning happen after it is
        // released, so they never run with the state locked.
        std::lock_guard lock(state->mutex);
        state->backend_complete = true;
        // Reaching this hook counts as the back end being ready. The front end may have reported
        // before it, and then the close has to start here.
        if (!state->splash_close_started && state->frontend_complete) {
            state->splash_close_started = true;
            started_at = state->started_at;
            start = true;
        }
    }
    if (start) schedule_splash_close(app, started_at);
    // Spawned even when the close has just been scheduled; the timer then finds
    // splash_close_started set and ends without doing anything.
    app.runtime().spawn(splash_fallback_timer(app));
}

void schedule_splash_close(App& app, std::chrono::steady_clock::time_point started_at) {
    auto state = setup_state(app);
    // With the default two seconds, a call 0.5 s after the start waits another 1.5 s, while a call
    // after 3 s closes at once.
    const auto min = state ? state->timings.min_duration : SplashTimings{}.min_duration;
    const auto elapsed = std::chrono::steady_clock::now() - started_at;
    if (elapsed >= min) {
        close_splash_screen(app);
        return;
    }
    app.runtime().spawn(delayed_splash_close(app, min - elapsed));
}

Task<void> delayed_splash_close(App& app, std::chrono::steady_clock::duration remaining) {
    co_await app.runtime().sleep(remaining);
    close_splash_screen(app);
}

void close_splash_screen(App& app) {
    // The main window is shown before the splash starts to fade, so the screen is not left without
    // a window in between. Without a splash window the hand-off ends here.
    if (auto main = app.shell().window(kMain)) {
        (void)main->show();
        (void)main->set_focus();
    }
    auto splash = app.shell().window(kSplash);
    if (!splash) return;
    (void)splash->eval(SPLASH_FADE_OUT_SCRIPT);
    app.runtime().spawn(fade_out_splash(app));
}

Task<void> fade_out_splash(App& app) {
    const auto state = setup_state(app);
    const SplashTimings timings = state ? state->timings : SplashTimings{};
    co_await app.runtime().sleep(timings.fade_duration);
    // The window is looked up again after each sleep, because it may have gone while the task was
    // suspended.
    if (auto splash = app.shell().window(kSplash)) (void)splash->hide();
    co_await app.runtime().sleep(timings.close_delay);
    if (auto splash = app.shell().window(kSplash)) (void)splash->close();
}

// The way out when the front end never reports: after fallback_delay it claims the close whatever
// the two flags say. By default 15 s have then passed, more than the minimum, so the splash closes
// without further delay.
Task<void> splash_fallback_timer(App& app) {
    auto state = setup_state(app);
    if (!state) co_return;
    co_await app.runtime().sleep(state->timings.fallback_delay);
    std::chrono::steady_clock::time_point started_at;
    {
        // Taken after the sleep, because a std::mutex must not be held across a suspension: the
        // other users would block, and the task might resume on another thread.
        std::lock_guard lock(state->mutex);
        if (state->splash_close_started) co_return;
        state->splash_close_started = true;
        started_at = state->started_at;
    }
    schedule_splash_close(app, started_at);
}

namespace {

Task<Answer> set_complete(App& app, Invocation inv) {
    KV_CO_TRY(state, korvale::state<SetupState>(app, inv));
    KV_CO_TRY(task, arg<std::string>(inv, "task"));
    bool start = false;
    std::chrono::steady_clock::time_point started_at;
    {
        std::lock_guard lock(state->mutex);
        // The flags are only ever set, so a repeated report changes nothing. An unknown task name
        // leaves the state as it was and answers with an error.
        if (task == "backend")
            state->backend_complete = true;
        else if (task == "frontend")
            state->frontend_complete = true;
        else
            co_return err("Invalid task: " + task);
        if (!state->splash_close_started && state->frontend_complete && state->backend_complete) {
            state->splash_close_started = true;
            started_at = state->started_at;
            start = true;
        }
    }
    if (start) schedule_splash_close(app, started_at);
    co_return null_answer();
}

}  // namespace

void add_setup_commands(CommandTable& t) { t.add_task("set_complete", set_complete); }

}  // namespace korvale
