/*
 * Tests the start-up hand-off from a splash window to the main window, using a headless shell that
 * records window operations with their times. Splash builds an app with the short timings and both
 * windows; a test then runs setup(), reports finished tasks through the set_complete command and
 * waits for the recorded splash close. Because the close comes last in a normal hand-off, the
 * operations before it can be read once wait_closed() has returned true. Assertions compare how
 * often an operation was recorded and the least time between two of them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/app_fixture.hpp"

using namespace korvale;
using namespace std::chrono_literals;
using korvale::testing::AppFixture;

namespace {

// Shortened hand-off: minimum 300 ms, fallback 1200 ms, fade 100 ms, close 40 ms.
SplashTimings short_timings() { return {300ms, 1200ms, 100ms, 40ms}; }

// The constructor body and setup() both use f. As the first member it is also destroyed last,
// after the two window pointers have been released.
struct Splash {
    AppFixture f{short_timings()};
    std::shared_ptr<platform::HeadlessWindow> main, splash;
    // Copied from SetupState, so the 300 ms minimum is measured from the application's own
    // starting point and not from a later moment in the test.
    std::chrono::steady_clock::time_point started;

    Splash() {
        started = f.app->states().get<SetupState>()->started_at;
        main = f.shell->add_window("main", false);
        splash = f.shell->add_window("splashscreen", true);
    }
    // Runs the setup as a shell task and waits in sync(), so tests can read the operations it
    // recorded as soon as this returns.
    void setup() {
        f.shell->post([this] { setup_application(*f.app); });
        f.shell->sync();
    }
    // Returns copies in recorded order. An empty result means the operation has not been recorded
    // so far, which the waiting loops rely on.
    std::vector<platform::WindowOp> ops(const std::string& label, const std::string& op) {
        std::vector<platform::WindowOp> out;
        for (auto& o : f.shell->ops())
            if (o.label == label && o.op == op) out.push_back(o);
        return out;
    }
    // Waits until the splash window has been closed (or a deadline passes).
    bool wait_closed(std::chrono::milliseconds limit = 10s) {
        // The deadline turns a hand-off that never ends into a failed assertion instead of a hung
        // test. The slowest path here needs about 1340 ms: 1200 fallback, 100 fade and 40 close.
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!ops("splashscreen", "close").empty()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

}  // namespace

TEST(SplashHandOff, SetupShowsSplashAndHidesMain) {
    Splash s;
    s.setup();
    EXPECT_EQ(s.ops("splashscreen", "show").size(), 1u);
    EXPECT_EQ(s.ops("splashscreen", "set_focus").size(), 1u);
    EXPECT_EQ(s.ops("main", "hide").size(), 1u);
    // The menu script is a document-start script of "main", not a one-off evaluation.
    EXPECT_TRUE(s.ops("main", "eval").empty());
    EXPECT_NE(std::string(DISABLE_CONTEXT_MENU_SCRIPT).find("contextmenu"), std::string::npos);
    EXPECT_NE(std::string(DISABLE_CONTEXT_MENU_SCRIPT).find("selectstart"), std::string::npos);
    // No test call reported the backend, so setup itself marks it complete and the frontend report
    // is the one still awaited.
    EXPECT_TRUE(s.f.app->states().get<SetupState>()->backend_complete);
}

TEST(SplashHandOff, EarlyReportWaitsForTheMinimumThenFadesHidesAndCloses) {
    Splash s;
    s.setup();
    EXPECT_EQ(s.f.call("set_complete", {{"task", "frontend"}}).json, "null");
    EXPECT_EQ(s.f.call("set_complete", {{"task", "frontend"}}).json, "null");  // repeated: nothing new
    ASSERT_TRUE(s.wait_closed());
    auto shown = s.ops("main", "show");
    ASSERT_EQ(shown.size(), 1u);
    // Times are checked as lower bounds, because a busy machine may delay a step but must not
    // shorten it.
    EXPECT_GE(shown[0].at - s.started, 300ms);
    auto fade = s.ops("splashscreen", "eval");
    ASSERT_EQ(fade.size(), 1u);
    EXPECT_EQ(fade[0].arg, "document.documentElement.classList.add('korvale-splash-fade-out');");
    auto hidden = s.ops("splashscreen", "hide"), closed = s.ops("splashscreen", "close");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_GE(hidden[0].at - fade[0].at, 100ms);
    EXPECT_GE(closed[0].at - hidden[0].at, 40ms);
    EXPECT_EQ(s.ops("main", "set_focus").size(), 1u);
    // The fallback timer firing later starts nothing.
    std::this_thread::sleep_for(1300ms);
    // The sleep is longer than the whole 1200 ms fallback delay, so a second show would have been
    // recorded by now.
    EXPECT_EQ(s.ops("main", "show").size(), 1u);
}

TEST(SplashHandOff, WithoutAReportTheFallbackHandsOffAfterItsDelay) {
    Splash s;
    // Taken before setup() so that it precedes the start of the fallback delay; a later reading
    // could make a correct delay look shorter than 1200 ms.
    const auto setup_at = std::chrono::steady_clock::now();
    s.setup();
    ASSERT_TRUE(s.wait_closed());
    auto shown = s.ops("main", "show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_GE(shown[0].at - setup_at, 1200ms);
    // The fallback starts the hand-off without pretending that the frontend has reported.
    EXPECT_FALSE(s.f.app->states().get<SetupState>()->frontend_complete);
}

TEST(SplashHandOff, InvalidTasksChangeNothing) {
    Splash s;
    // Task names match exactly: different case, a trailing space and an empty name are refused,
    // and the answer repeats the given text unchanged.
    for (const char* task : {"Frontend", "frontend ", "FRONTEND", ""}) {
        auto r = s.f.call("set_complete", {{"task", task}});
        EXPECT_EQ(r.text(), std::string("Invalid task: ") + task);
    }
    EXPECT_EQ(s.f.call("set_complete").text(), "command set_complete missing required key task");
    EXPECT_EQ(s.f.call("set_complete", {{"task", 5}}).text(),
              "invalid args `task` for command `set_complete`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(s.f.call("set_complete", Json::object(), "main", true).text(),
              "command set_complete expected a value for key task but the IPC call used a bytes payload");
    auto state = s.f.app->states().get<SetupState>();
    // setup() is not run in this test, so even backend_complete must still be false.
    EXPECT_FALSE(state->frontend_complete || state->backend_complete || state->splash_close_started);
}

TEST(SplashHandOff, RacingReportersStartOneHandOff) {
    for (int round = 0; round < 5; ++round) {
        Splash s;
        std::vector<std::thread> reporters;
        // Even numbers report the backend and odd ones the frontend, three threads for each. They
        // start before setup() so that their reports can overlap with it.
        for (int i = 0; i < 6; ++i)
            reporters.emplace_back([&s, i] { s.f.call("set_complete", {{"task", i % 2 ? "frontend" : "backend"}}); });
        s.setup();
        for (auto& t : reporters) t.join();
        ASSERT_TRUE(s.wait_closed());
        // Leaves time for a second hand-off close behind the first to record its operations before
        // they are counted.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.ops("main", "show").size(), 1u);
        EXPECT_EQ(s.ops("splashscreen", "close").size(), 1u);
    }
}

TEST(SplashHandOff, ClosedSplashStillShowsMain) {
    Splash s;
    s.setup();
    ASSERT_TRUE(s.splash->close());
    s.f.shell->sync();
    std::this_thread::sleep_for(350ms);  // past the minimum
    EXPECT_EQ(s.f.call("set_complete", {{"task", "frontend"}}).json, "null");
    s.f.shell->sync();
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the main window's show, since the splash was closed by the test itself and its
    // close says nothing about the hand-off.
    while (s.ops("main", "show").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.ops("main", "show").size(), 1u);
    EXPECT_TRUE(s.ops("splashscreen", "eval").empty());
}
