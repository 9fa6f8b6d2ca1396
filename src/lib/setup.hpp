// Start-up state and the splash hand-off.
#pragma once

#include <chrono>
#include <mutex>

#include "common/runtime.hpp"
#include "lib/app.hpp"

namespace korvale {

struct SplashTimings {
    std::chrono::steady_clock::duration min_duration = std::chrono::seconds(2);
    std::chrono::steady_clock::duration fallback_delay = std::chrono::seconds(15);
    std::chrono::steady_clock::duration fade_duration = std::chrono::milliseconds(250);
    std::chrono::steady_clock::duration close_delay = std::chrono::milliseconds(50);
};

struct SetupState {
    std::mutex mutex;
    std::chrono::steady_clock::time_point started_at;
    bool frontend_complete = false;
    bool backend_complete = false;
    bool splash_close_started = false;  // set once, never cleared
    SplashTimings timings;              // the product's values; tests shorten them
};

// Installed by the shell as a document-start script of every page of "main".
extern const char* const DISABLE_CONTEXT_MENU_SCRIPT;
extern const char* const SPLASH_FADE_OUT_SCRIPT;

// Registers the setup state (started now) and the other start-up states.
void register_startup_states(App& app, SplashTimings timings = {});

// The setup hook: runs once on the event-loop thread after the windows exist.
void setup_application(App& app);

void schedule_splash_close(App& app, std::chrono::steady_clock::time_point started_at);
Task<void> delayed_splash_close(App& app, std::chrono::steady_clock::duration remaining);
void close_splash_screen(App& app);
Task<void> fade_out_splash(App& app);
Task<void> splash_fallback_timer(App& app);

}  // namespace korvale
