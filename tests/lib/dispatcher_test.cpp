/*
 * Tests how a named command is found, how its arguments are extracted, and how its answer or error
 * returns to the caller. Most argument and error cases use a small table of test handlers passed
 * to AppFixture::call, while the name, window and concurrency tests use the application's own
 * commands. Window changes can land after the answer, so those tests sync the shell before reading
 * window state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/command_args.hpp"
#include "support/app_fixture.hpp"

using namespace korvale;
using korvale::testing::AppFixture;

namespace {

struct Req {
    std::string name;
    // The 16-bit type sets the accepted range: 70000 is above 65535 and is refused during
    // extraction, not truncated.
    uint16_t port = 0;
};

}  // namespace

// Maps JSON keys to members for arg<Req>. It has to stand outside the anonymous namespace, because
// a specialization must be declared in a scope enclosing its template, and before the first
// handler that extracts a Req.
template <>
struct korvale::record::Traits<Req> {
    static constexpr const char* name = "Req";
    static constexpr auto fields = std::make_tuple(field("name", &Req::name), field("port", &Req::port));
};

namespace {

// No test registers this type as state, which makes the lookup in needs_state fail.
struct Unregistered {};

// A test-only table: parameter order state, then required, then optional.
Task<Answer> echo(App& app, Invocation inv) {
    // Each KV_CO_TRY leaves the handler with its error on failure, so the order of these lines
    // decides which error a caller sees when several things are wrong.
    KV_CO_TRY(s, state<SetupState>(app, inv));
    (void)s;
    KV_CO_TRY(request, arg<Req>(inv, "request"));
    KV_CO_TRY(force, optional_arg<bool>(inv, "force"));
    // An absent "force" and an explicit null both arrive as an empty optional and are answered as
    // null.
    co_return Answer(Json{{"name", request.name}, {"port", request.port}, {"force", force ? Json(*force) : Json()}});
}
// The test calls this without an id, so getting the state error shows that state is resolved
// before arguments.
Task<Answer> needs_state(App& app, Invocation inv) {
    KV_CO_TRY(s, state<Unregistered>(app, inv));
    (void)s;
    KV_CO_TRY(id, arg<std::string>(inv, "id"));
    co_return Answer(Json(id));
}
Task<Answer> throws(App&, Invocation) {
    throw std::runtime_error("boom");
    // Never reached, but its presence makes the function a coroutine. Without it the throw would
    // leave a plain function before any Task existed.
    co_return null_answer();
}
Answer on_loop_thread(App& app, const Invocation&) { return Answer(Json(app.shell().is_event_loop_thread())); }

const CommandTable& test_table() {
    // Built once on first use and kept until exit, so the pointers handed to call stay valid.
    static const CommandTable t = [] {
        CommandTable t;
        t.add_task("echo", echo);
        t.add_task("needs_state", needs_state);
        // The third argument is the phrase put before the exception text, giving "Task join error:
        // boom".
        t.add_task("throws", throws, "Task join error: ");
        t.add_inline("on_loop_thread", on_loop_thread);
        return t;
    }();
    return t;
}

}  // namespace

TEST(Dispatch, MatchesNamesExactly) {
    AppFixture f;
    // Near misses in case, trailing space, naming style and length show that names are neither
    // trimmed nor folded.
    for (const char* name : {"Get_all_photos", "get_current_platform ", "getCurrentPlatform", "", "get_current_platfor"}) {
        auto r = f.call(name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text(), std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(f.call("get_current_platform").json, "\"windows\"");
    EXPECT_EQ(f.call("get_platform_info").json, "\"windows\"");
}

TEST(Dispatch, ExtractsArgumentsWithTheShellTexts) {
    AppFixture f;
    const auto* t = &test_table();
    // ok selects what answer is compared with: the JSON on success, the error text on failure.
    struct Case {
        Json args;
        bool bytes;
        bool ok;
        std::string answer;
    };
    // Keys are case-sensitive, so "Request" counts as missing. An empty object gives two different
    // errors depending on bytes, because a bytes payload has no keys to look up. A JSON array is
    // treated as having no keys either.
    const Case cases[] = {
        {{{"request", {{"name", "a"}, {"port", 80}}}}, false, true, R"({"name":"a","port":80,"force":null})"},
        {{{"request", {{"name", "a"}, {"port", 80}}}, {"force", nullptr}}, false, true,
         R"({"name":"a","port":80,"force":null})"},
        {{{"request", {{"name", "a"}, {"port", 80}}}, {"force", true}}, false, true,
         R"({"name":"a","port":80,"force":true})"},
        {Json::object(), false, false, "command echo missing required key request"},
        {{{"Request", {{"name", "a"}, {"port", 80}}}}, false, false, "command echo missing required key request"},
        {Json::object(), true, false,
         "command echo expected a value for key request but the IPC call used a bytes payload"},
        {{{"request", {{"name", "a"}, {"port", 70000}}}}, false, false,
         "invalid args `request` for command `echo`: invalid value: integer `70000`, expected u16"},
        {{{"request", {{"name", "a"}}}}, false, false, "invalid args `request` for command `echo`: missing field `port`"},
        {{{"request", {{"name", "a"}, {"port", 80}}}, {"force", "yes"}}, false, false,
         "invalid args `force` for command `echo`: invalid type: string \"yes\", expected a boolean"},
        {Json::array(), false, false, "command echo missing required key request"},
    };
    for (const auto& c : cases) {
        auto r = f.call("echo", c.args, "main", c.bytes, t);
        EXPECT_EQ(r.ok, c.ok) << c.args.dump();
        // Success is compared as serialized text, so the key order name, port, force matters as
        // well.
        EXPECT_EQ(r.ok ? r.json : r.text(), c.answer) << c.args.dump();
    }
    auto r = f.call("needs_state", Json::object(), "main", false, t);
    EXPECT_EQ(r.text(),
              "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using "
              "this command");
}

TEST(Dispatch, AnswersEscapedExceptionsWithThePhraseAndRunsInlineOnTheLoop) {
    AppFixture f;
    auto r = f.call("throws", Json::object(), "main", false, &test_table());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text(), "Task join error: boom");
    // The call starts on the test's thread, so "true" means the dispatcher moved the inline
    // handler to the event loop.
    EXPECT_EQ(f.call("on_loop_thread", Json::object(), "main", false, &test_table()).json, "true");
}

TEST(Dispatch, ManyConcurrentCallsAreEachAnsweredOnce) {
    AppFixture f;
    std::vector<std::thread> threads;
    // Atomic because eight threads increment it. They all repeat the same task, so completing a
    // finished task must still answer null.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j)
                if (f.call("set_complete", {{"task", "backend"}}).json == "null") ++ok;
        });
    for (auto& t : threads) t.join();
    // 8 threads times 50 calls: a lost or failed answer would leave the count short.
    EXPECT_EQ(ok.load(), 400);
}

TEST(WindowCommands, ActOnTheMainWindow) {
    AppFixture f;
    // No window has been added yet, so each command must report the missing window.
    for (const char* cmd : {"minimize_window", "toggle_maximize", "close_window"})
        EXPECT_EQ(f.call(cmd).text(), "Main window not found") << cmd;

    auto main = f.shell->add_window("main");
    auto splash = f.shell->add_window("splashscreen", true);
    EXPECT_EQ(f.call("minimize_window").json, "null");
    EXPECT_EQ(f.call("toggle_maximize").json, "null");
    // Lets the pending window work finish; reading maximized straight after the answer could see
    // the old value.
    f.shell->sync();
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(f.call("toggle_maximize").json, "null");
    f.shell->sync();
    EXPECT_FALSE(main->maximized);

    // The toggle has to ask for the current state before it can flip it, and a failure of that
    // query is passed on with its text unchanged.
    f.shell->fail_next("main", "is_maximized", "window is gone");
    EXPECT_EQ(f.call("toggle_maximize").text(), "window is gone");

    // Decorations act on the calling window.
    EXPECT_EQ(f.call("set_window_decorations", {{"decorations", true}}, "splashscreen").json, "null");
    f.shell->sync();
    // The call came from the splash screen, so its window changes although "main" exists too.
    EXPECT_TRUE(splash->decorated);
    EXPECT_EQ(f.call("set_window_decorations", {{"decorations", "no"}}, "main").text(),
              "invalid args `decorations` for command `set_window_decorations`: invalid type: string \"no\", expected "
              "a boolean");

    // close_window answers before the window has gone.
    EXPECT_EQ(f.call("close_window").json, "null");
    f.shell->sync();
    EXPECT_EQ(f.shell->window("main"), nullptr);
    EXPECT_EQ(f.call("minimize_window").text(), "Main window not found");
}

TEST(CommandTable, HoldsEachRegisteredCommandOnce) {
    const auto names = command_table().names();
    std::set<std::string> unique(names.begin(), names.end());
    // The set drops repeats, so a name registered twice makes the sizes differ. The list below is
    // only a required subset, and adding commands does not break it.
    EXPECT_EQ(unique.size(), names.size());
    for (const char* n : {"get_current_platform", "get_platform_info", "minimize_window", "toggle_maximize",
                          "close_window", "set_window_decorations", "set_complete", "get_debug_info",
                          "open_external_url"})
        EXPECT_TRUE(unique.count(n)) << n;
}
