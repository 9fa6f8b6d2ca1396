// An App over headless doubles, and a way to call commands as the shell does.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/invocation.hpp"
#include "lib/setup.hpp"
#include "platform/headless/headless_shell.hpp"

namespace korvale::testing {

struct Reply {
    bool ok = false;
    std::string json;  // the value, or the JSON string of the error
    std::string text() const { return json::parse(json)->get<std::string>(); }  // error text or string value
};

class FutureResponder final : public Responder {
public:
    std::future<Reply> future() { return promise_.get_future(); }

protected:
    void send(bool ok, std::string json_text) override { promise_.set_value({ok, std::move(json_text)}); }

private:
    std::promise<Reply> promise_;
};

class AppFixture {
public:
    explicit AppFixture(SplashTimings timings = {}, unsigned workers = 4,
                        std::shared_ptr<platform::print::Spooler> print = nullptr)
        : shell(std::make_shared<platform::HeadlessShell>()),
          launch_log(std::filesystem::temp_directory_path() /
                     ("korvale-launch-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".log")) {
        Services s;
        s.shell = shell;
        s.launcher = platform::make_recording_launcher(launch_log.string());
        s.dialogs = platform::make_scripted_dialogs("");
        s.print = print ? std::move(print) : platform::print::make_file_print_spooler("");
        app = std::make_unique<App>(s, workers);
        register_startup_states(*app, timings);
    }
    ~AppFixture() {
        // The event loop may still be inside a dispatch that started a task; let
        // it finish before the run-time goes.
        shell->sync();
        app.reset();
        std::filesystem::remove(launch_log);
    }

    // Calls a command through the given table (the program's table by default).
    Reply call(const std::string& cmd, Json args = Json::object(), const std::string& webview = "main",
               bool bytes = false, const CommandTable* table = nullptr) {
        auto responder = std::make_shared<FutureResponder>();
        auto f = responder->future();
        Invocation inv;
        inv.cmd = cmd;
        inv.args = std::move(args);
        inv.webview = webview;
        inv.bytes_payload = bytes;
        inv.responder = responder;
        shell->post([this, inv = std::move(inv), table]() mutable {
            if (table) {
                auto r = inv.responder;
                std::string name = inv.cmd;
                if (!dispatch_command(*app, *table, std::move(inv))) r->reject(command_not_found_text(name));
            } else {
                invoke_handler_entry(*app, std::move(inv));
            }
        });
        if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "\"no answer\""};
        return f.get();
    }

    std::shared_ptr<platform::HeadlessShell> shell;
    std::filesystem::path launch_log;
    std::unique_ptr<App> app;

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
};

}  // namespace korvale::testing
